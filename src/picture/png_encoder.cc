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
  for (int shift = 24; shift >= 0; shift -= 8) {
    file.push_back(static_cast<std::uint8_t>(value >> shift));
  }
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
  for (std::size_t k = 0; k < 4; ++k) {
    file[start + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
  }
  PutBigEndian(file, Crc32(0, file.data() + start + 4, 4 + length));
}

// Each byte of `row` less the byte of `above` at its place, eight at a time
// within a 64-bit word: no byte borrows from its neighbour.
void SubtractRow(std::uint8_t* row, const std::uint8_t* above, std::size_t size) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, row + i, 8);
    std::memcpy(&b, above + i, 8);
    const std::uint64_t difference = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(row + i, &difference, 8);
  }
  for (; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

}  // namespace

bool IsPngFormat(const PngFormat& format) {
  const bool indexed = format.bytesPerPixel == 1;
  return format.width > 0 && format.height > 0 && format.width <= kPngMaximum / 4 &&
         format.height <= kPngMaximum / 4 && (indexed || format.bytesPerPixel == 3) &&
         (indexed ? !format.palette.empty() && format.palette.size() % 3 == 0 &&
                        format.palette.size() <= 3 * kPngPaletteColours
                  : format.palette.empty());
}

PngPartMaker MakePngPartMaker(const PngFormat& format) {
  PngPartMaker maker;
  maker.stream = StartDeflateStream();
  maker.above.resize(format.PngRowBytes());
  maker.next.resize(format.PngRowBytes());
  return maker;
}

void StartPngPart(PngPartMaker& maker, const std::uint8_t* above) {
  // Above the top row PNG counts zeros.
  std::fill(maker.above.begin(), maker.above.end(), std::uint8_t{0});
  if (above != nullptr) std::memcpy(maker.above.data() + 1, above, maker.above.size() - 1);
}

void AddPngPartRows(PngPartMaker& maker, PngPart& part, std::uint8_t* rows, std::size_t count,
                    DeflateEnd end) {
  const std::size_t stride = maker.above.size();
  if (count > 0) {
    // "Up" for every row: each doubled row of an image becomes zeros,
    // which deflate takes in a few long matches; files a tenth smaller than
    // with no filter (a fifth for RGB), in the same time
    // (docs/performance.md). From the bottom up, so that each row is taken
    // from the one above it before that one changes; the last row as given
    // is kept for the rows that come next.
    std::memcpy(maker.next.data(), rows + (count - 1) * stride, stride);
    for (std::size_t row = count; row-- > 0;) {
      std::uint8_t* at = rows + row * stride;
      SubtractRow(at + 1, (row == 0 ? maker.above.data() : at - stride) + 1, stride - 1);
      at[0] = kFilterUp;
    }
    std::swap(maker.above, maker.next);
  }
  part.adler = Adler32(part.adler, rows, count * stride);
  part.bytes += count * stride;
  part.size += AddToDeflateStream(*maker.stream, rows, count * stride, end,
                                  part.deflated + part.size, part.room - part.size);
}

std::vector<std::uint8_t> PngFile(const PngFormat& format, const std::vector<PngPart>& parts) {
  if (!IsPngFormat(format)) return {};
  std::vector<std::uint8_t> file(std::begin(kSignature), std::end(kSignature));
  std::size_t chunk = OpenChunk(file, "IHDR");
  PutBigEndian(file, format.width);
  PutBigEndian(file, format.height);
  file.push_back(8);  // bits per sample or index
  file.push_back(format.bytesPerPixel == 1 ? kColourTypeIndexed : kColourTypeRgb);
  file.push_back(0);  // deflate
  file.push_back(0);  // the adaptive filters
  file.push_back(0);  // not interlaced
  CloseChunk(file, chunk);
  if (format.bytesPerPixel == 1) {
    chunk = OpenChunk(file, "PLTE");
    file.insert(file.end(), format.palette.begin(), format.palette.end());
    CloseChunk(file, chunk);
  }

  // The zlib stream: its header, the parts' data, the Adler-32 of them all;
  // in chunks of kPngChunkBytes, written straight into the file, which is
  // given its whole size first.
  std::size_t deflated = 0;
  std::uint32_t adler = 1;
  for (const PngPart& part : parts) {
    deflated += part.size;
    adler = Adler32Joined(adler, part.adler, part.bytes);
  }
  std::uint8_t trailer[4];
  for (std::size_t k = 0; k < 4; ++k) trailer[k] = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
  const std::size_t streamSize = sizeof kZlibHeader + deflated + sizeof trailer;
  const std::size_t chunks = (streamSize + kPngChunkBytes - 1) / kPngChunkBytes;
  file.reserve(file.size() + streamSize + (chunks + 1) * (kChunkHeadBytes + 4));
  // The stream's pieces in order, each cut where a chunk ends.
  std::size_t inChunk = 0;
  const auto put = [&](const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      if (inChunk == 0) chunk = OpenChunk(file, "IDAT");
      const std::size_t piece = std::min(size, kPngChunkBytes - inChunk);
      file.insert(file.end(), bytes, bytes + piece);
      bytes += piece;
      size -= piece;
      inChunk += piece;
      if (inChunk == kPngChunkBytes) {
        CloseChunk(file, chunk);
        inChunk = 0;
      }
    }
  };
  put(kZlibHeader, sizeof kZlibHeader);
  for (const PngPart& part : parts) put(part.deflated, part.size);
  put(trailer, sizeof trailer);
  if (inChunk > 0) CloseChunk(file, chunk);
  CloseChunk(file, OpenChunk(file, "IEND"));
  return file;
}

}  // namespace varnosk
