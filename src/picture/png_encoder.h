// The PNG file of a picture in memory: 8-bit indexed, with a palette of at
// most 256 colours, or 8-bit RGB. The rows, unfiltered, are compressed as
// one zlib stream (zlib_stream.h) in one IDAT chunk.

#ifndef VARNOSK_PICTURE_PNG_ENCODER_H_
#define VARNOSK_PICTURE_PNG_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnosk {

// The most colours an indexed picture has.
inline constexpr std::size_t kPngPaletteColours = 256;

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 1: each pixel is an index into `palette`; 3: its red, green and blue.
  std::uint32_t bytesPerPixel = 1;
  // Red, green and blue of each colour of an indexed picture, 1 to 256 of
  // them; empty for an RGB one.
  std::vector<std::uint8_t> palette;
  // `height` rows of PngRowBytes(), top row first: a byte the encoder fills
  // in, then the row's pixels from the left.
  std::vector<std::uint8_t> rows;

  std::size_t PngRowBytes() const { return 1 + std::size_t{width} * bytesPerPixel; }
};

// The PNG file bytes of the picture; it sets the first byte of each row
// (the row's filter: none). Empty when the picture has no pixels, when
// `rows` is not height * PngRowBytes() long, or when the palette does not
// fit its bytes per pixel. Equal pictures give equal bytes. Throws
// std::bad_alloc when memory runs out.
std::vector<std::uint8_t> EncodePng(PngPicture& picture);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PNG_ENCODER_H_
