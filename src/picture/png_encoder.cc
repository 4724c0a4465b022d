// The chunks of a PNG file, and the filter of its rows.

#include "picture/png_encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace varnosk {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkHeadBytes = 8;  // length, type
constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kColourTypeIndexed = 3;
constexpr std::uint8_t kFilterUp = 2;
// PNG's limit for a width, a height and a chunk's length.
constexpr std::size_t kPngMaximum = 0x7FFFFFFF;

void PutBigEndian(std::vector<std::uint8_t>& file, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Opens a chunk at the end of the file: room for its length, then its type.
std::size_t OpenChunk(std::vector<std::uint8_t>& file, const char (&type)[5]) {
  const std::size_t start = file.size();
  file.insert(file.end(), 4, 0);
  file.insert(file.end(), type, type + 4);
  return start;
}

// Ends the chunk that begins at `start` and runs to the end of the file: its
// length, and its CRC after it.
void CloseChunk(std::vector<std::uint8_t>& file, std::size_t start) {
  const std::size_t length = file.size() - start - kChunkHeadBytes;
  for (int k = 0; k < 4; ++k) {
    file[start + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
  }
  PutBigEndian(file, Crc32(0, file.data() + start + 4, 4 + length));
}

}  // namespace

bool StartPng(PngWriter& writer, const PngFormat& format) {
  const bool indexed = format.bytesPerPixel == 1;
  if (format.width == 0 || format.height == 0 || format.width > kPngMaximum / 4 ||
      format.height > kPngMaximum / 4 || (!indexed && format.bytesPerPixel != 3) ||
      (indexed && (format.palette.empty() || format.palette.size() % 3 != 0 ||
                   format.palette.size() > 3 * kPngPaletteColours)) ||
      (!indexed && !format.palette.empty())) {
    return false;
  }
  writer = PngWriter();
  writer.format = format;
  writer.rowsLeft = format.height;
  writer.stream = StartZlibStream();
  writer.above.assign(format.PngRowBytes(), 0);  // above the top row, PNG counts zeros
  writer.next.resize(format.PngRowBytes());

  std::vector<std::uint8_t>& file = writer.file;
  file.assign(std::begin(kSignature), std::end(kSignature));
  std::size_t chunk = OpenChunk(file, "IHDR");
  PutBigEndian(file, format.width);
  PutBigEndian(file, format.height);
  file.push_back(8);  // bits per sample or index
  file.push_back(indexed ? kColourTypeIndexed : kColourTypeRgb);
  file.push_back(0);  // deflate
  file.push_back(0);  // the adaptive filters
  file.push_back(0);  // not interlaced
  CloseChunk(file, chunk);
  if (indexed) {
    chunk = OpenChunk(file, "PLTE");
    file.insert(file.end(), format.palette.begin(), format.palette.end());
    CloseChunk(file, chunk);
  }
  writer.chunkStart = OpenChunk(file, "IDAT");
  return true;
}

void AddPngRows(PngWriter& writer, std::uint8_t* rows, std::size_t count) {
  if (!writer.stream) return;
  count = std::min<std::size_t>(count, writer.rowsLeft);
  if (count == 0) return;
  // "Up" for every row: each doubled row of an image becomes zeros, which
  // deflate takes in a few long matches; it gave files a tenth smaller
  // than no filter (a fifth for RGB) in the same time (docs/performance.md).
  // From the bottom up, so that each row is taken from the one above it
  // before that one changes; the last row as given is kept for the rows
  // that come next.
  const std::size_t stride = writer.format.PngRowBytes();
  std::memcpy(writer.next.data(), rows + (count - 1) * stride, stride);
  for (std::size_t row = count; row-- > 0;) {
    std::uint8_t* at = rows + row * stride;
    const std::uint8_t* above = row == 0 ? writer.above.data() : at - stride;
    for (std::size_t i = 1; i < stride; ++i) at[i] = static_cast<std::uint8_t>(at[i] - above[i]);
    at[0] = kFilterUp;
  }
  std::swap(writer.above, writer.next);
  writer.rowsLeft -= static_cast<std::uint32_t>(count);

  AddToZlibStream(*writer.stream, rows, count * stride, writer.rowsLeft == 0, writer.file);
  // A long stream goes in several chunks, each closed once it is big
  // enough, so that a chunk stays near kPngChunkBytes.
  if (writer.file.size() - writer.chunkStart - kChunkHeadBytes >= kPngChunkBytes &&
      writer.rowsLeft > 0) {
    CloseChunk(writer.file, writer.chunkStart);
    writer.chunkStart = OpenChunk(writer.file, "IDAT");
  }
}

std::vector<std::uint8_t> FinishPng(PngWriter& writer) {
  if (!writer.stream || writer.rowsLeft > 0) return {};
  writer.stream.reset();
  CloseChunk(writer.file, writer.chunkStart);
  CloseChunk(writer.file, OpenChunk(writer.file, "IEND"));
  std::vector<std::uint8_t> file = std::move(writer.file);
  writer = PngWriter();
  return file;
}

}  // namespace varnosk
