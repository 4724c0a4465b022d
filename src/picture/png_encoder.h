// The PNG file of a picture made row by row: 8-bit indexed, with a palette
// of at most 256 colours, or 8-bit RGB. The rows are filtered "up" (each
// byte less the one above it) and compressed as one zlib stream
// (zlib_stream.h) as they come, in IDAT chunks of about kPngChunkBytes, so
// that only the compressed file is held whole.

#ifndef VARNOSK_PICTURE_PNG_ENCODER_H_
#define VARNOSK_PICTURE_PNG_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/zlib_stream.h"

namespace varnosk {

// The most colours an indexed picture has.
inline constexpr std::size_t kPngPaletteColours = 256;
// An IDAT chunk is closed once it holds at least this much.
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

// A PNG file on its way.
struct PngWriter {
  PngFormat format;
  std::vector<std::uint8_t> file;  // the bytes so far
  ZlibStreamHandle stream;
  std::size_t chunkStart = 0;  // where the open IDAT chunk begins in `file`
  std::uint32_t rowsLeft = 0;
  std::vector<std::uint8_t> above;  // the last row given, as it was given
  std::vector<std::uint8_t> next;
};

// Starts the file of a picture of the format: its signature, header and
// palette. False, and nothing started, when the picture has no pixels, is
// wider or taller than PNG allows, or its palette does not fit its bytes
// per pixel. Throws std::bad_alloc when memory runs out.
bool StartPng(PngWriter& writer, const PngFormat& format);

// Adds the next `count` rows, top row first, each PngRowBytes() long at
// `rows`: a byte the encoder fills in, then the row's pixels. The rows are
// filtered in place, so their pixels are lost. Rows past the picture's
// height are left out. Throws std::bad_alloc when memory runs out.
void AddPngRows(PngWriter& writer, std::uint8_t* rows, std::size_t count);

// The file's bytes, once all `height` rows have been added; empty before.
// Equal pictures give equal bytes. Throws std::bad_alloc when memory runs
// out.
std::vector<std::uint8_t> FinishPng(PngWriter& writer);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PNG_ENCODER_H_
