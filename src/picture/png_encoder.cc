// EncodePng: the chunks of the file.

#include "picture/png_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture/zlib_stream.h"

namespace varnosk {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrameBytes = 12;  // length, type, CRC
constexpr std::size_t kHeaderDataBytes = 13;
constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kColourTypeIndexed = 3;
constexpr std::uint8_t kFilterNone = 0;
// PNG's limit for a width, a height and a chunk's length.
constexpr std::size_t kPngMaximum = 0x7FFFFFFF;

std::uint8_t* PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(value >> shift);
  return at;
}

// Writes the chunk whose `length` data bytes already lie 8 bytes after `at`
// (behind its length and type), and returns the end of the chunk.
std::uint8_t* FinishChunk(std::uint8_t* at, const char (&type)[5], std::size_t length) {
  PutBigEndian(at, static_cast<std::uint32_t>(length));
  std::memcpy(at + 4, type, 4);
  const std::uint32_t crc = Crc32(0, at + 4, 4 + length);
  return PutBigEndian(at + 8 + length, crc);
}

}  // namespace

std::vector<std::uint8_t> EncodePng(PngPicture& picture) {
  const bool indexed = picture.bytesPerPixel == 1;
  if (picture.width == 0 || picture.height == 0 || picture.width > kPngMaximum / 4 ||
      picture.height > kPngMaximum / 4 || (!indexed && picture.bytesPerPixel != 3) ||
      (indexed && (picture.palette.empty() || picture.palette.size() % 3 != 0 ||
                   picture.palette.size() > 3 * kPngPaletteColours)) ||
      (!indexed && !picture.palette.empty()) ||
      picture.rows.size() / picture.PngRowBytes() != picture.height ||
      picture.rows.size() % picture.PngRowBytes() != 0) {
    return {};
  }
  const std::size_t bound = ZlibStreamBound(picture.rows.size());
  if (bound > kPngMaximum) return {};
  // No filter: a picture is mostly its images at twice their size, whose
  // pairs of equal pixels and rows deflate finds as well unfiltered, and a
  // little faster (measured against "up" for the repeated rows: the same
  // size, a tenth more time).
  const std::size_t stride = picture.PngRowBytes();
  for (std::size_t at = 0; at < picture.rows.size(); at += stride) picture.rows[at] = kFilterNone;

  const std::size_t capacity = sizeof kSignature + kChunkFrameBytes + kHeaderDataBytes +
                               kChunkFrameBytes + picture.palette.size() + kChunkFrameBytes +
                               bound + kChunkFrameBytes;
  // Left uninitialized: only the pages the stream reaches are ever touched,
  // which keeps a run's memory near the size of the file, not of the bound.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
  std::uint8_t* at = std::copy(std::begin(kSignature), std::end(kSignature), buffer.get());

  std::uint8_t* data = at + 8;
  data = PutBigEndian(data, picture.width);
  data = PutBigEndian(data, picture.height);
  *data++ = 8;  // bits per sample or index
  *data++ = indexed ? kColourTypeIndexed : kColourTypeRgb;
  *data++ = 0;  // deflate
  *data++ = 0;  // the adaptive filters
  *data++ = 0;  // not interlaced
  at = FinishChunk(at, "IHDR", kHeaderDataBytes);

  if (indexed) {
    std::copy(picture.palette.begin(), picture.palette.end(), at + 8);
    at = FinishChunk(at, "PLTE", picture.palette.size());
  }

  const std::size_t stream = WriteZlibStream(picture.rows.data(), picture.rows.size(), at + 8);
  at = FinishChunk(at, "IDAT", stream);
  at = FinishChunk(at, "IEND", 0);
  return std::vector<std::uint8_t>(buffer.get(), at);
}

}  // namespace varnosk
