// The PNG file of a picture made a run of rows at a time: 8-bit indexed,
// with a palette of at most 256 colours, or 8-bit RGB. The rows are
// filtered "up" (each byte less the one above it) and compressed as they
// come. The picture's rows may be split into parts, runs of rows that are
// compressed on their own (each on a thread of its own, if the caller
// likes) and joined in order into one zlib stream, in IDAT chunks of about
// kPngChunkBytes. Only the compressed file is ever held whole.

#ifndef VARNOSK_PICTURE_PNG_ENCODER_H_
#define VARNOSK_PICTURE_PNG_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/zlib_stream.h"

namespace varnosk {

// The most colours an indexed picture has.
inline constexpr std::size_t kPngPaletteColours = 256;
// An IDAT chunk holds this much of the zlib stream, the last one the rest.
inline constexpr std::size_t kPngChunkBytes = 64 * 1024;

struct PngFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 1: each pixel is an index into `palette`; 3: its red, green and blue.
  std::uint32_t bytesPerPixel = 1;
  // Red, green and blue of each colour of an indexed picture, 1 to 256 of
  // them; empty for an RGB one.
  std::vector<std::uint8_t> palette;

  // The bytes of a row in the file: the row's filter, then its pixels from
  // the left.
  std::size_t PngRowBytes() const { return 1 + std::size_t{width} * bytesPerPixel; }
};

// Whether a picture of the format can be written: it has pixels, is no
// wider or taller than PNG allows, and its palette fits its bytes per pixel.
bool IsPngFormat(const PngFormat& format);

// A part of the rows, compressed into room that its maker is given.
struct PngPart {
  std::uint8_t* deflated = nullptr;
  std::size_t room = 0;  // DeflateBound of the part's rows
  std::size_t size = 0;  // bytes written
  std::uint32_t adler = 1;  // of its filtered rows
  std::size_t bytes = 0;    // its filtered rows' length
};

// What compresses parts, one after another; one for each thread, made
// before the thread starts (so that the thread itself takes no memory).
struct PngPartMaker {
  DeflateStreamHandle stream;
  std::vector<std::uint8_t> above;  // the row above the next rows, as it was given
  std::vector<std::uint8_t> next;
};

// A maker for rows of the format. Throws std::bad_alloc when memory runs
// out.
PngPartMaker MakePngPartMaker(const PngFormat& format);

// Readies the maker for a part; `above` holds the pixels of the row above
// the part (PngRowBytes() - 1 bytes), or is null for the top row's part.
void StartPngPart(PngPartMaker& maker, const std::uint8_t* above);

// Adds the part's next `count` rows, top row first, each PngRowBytes() long
// at `rows`: a byte the encoder fills in, then the row's pixels. The rows
// are filtered in place, so their pixels are lost. `end` says whether they
// end the part, and the whole picture.
void AddPngPartRows(PngPartMaker& maker, PngPart& part, std::uint8_t* rows, std::size_t count,
                    DeflateEnd end);

// The file of the picture whose rows are the parts', in order, the last one
// made with kEndOfWhole; empty when the format is not a PNG format. Equal
// pictures split into equal parts give equal bytes. Throws std::bad_alloc
// when memory runs out.
std::vector<std::uint8_t> PngFile(const PngFormat& format, const std::vector<PngPart>& parts);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PNG_ENCODER_H_
