// The zlib stream in stored deflate blocks, and a table-driven CRC-32: for
// the Windows cross build, which has no libdeflate to link. Its pictures are
// as large as their pixels (a few hundred KiB for the largest templates) and
// look the same as those of the other builds.

#include "picture/zlib_stream.h"

#include <algorithm>
#include <array>

namespace varnosk {
namespace {

// A stored block holds at most 65535 bytes behind its 5-byte head: the
// BFINAL bit and block type 00 in the first byte, then LEN and its
// complement NLEN, low byte first.
constexpr std::size_t kStoredBlockBytes = 65535;
constexpr std::size_t kStoredHeadBytes = 5;

// CMF 0x78 (deflate, 32 KiB window) and FLG 0x01, which makes 0x7801 a
// multiple of 31 and says "fastest".
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kBase = 65521;
  // 5552 bytes is the most that can be summed before the sums overflow.
  constexpr std::size_t kRun = 5552;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  while (size > 0) {
    const std::size_t run = std::min(size, kRun);
    for (std::size_t i = 0; i < run; ++i) {
      a += data[i];
      b += a;
    }
    a %= kBase;
    b %= kBase;
    data += run;
    size -= run;
  }
  return b << 16 | a;
}

}  // namespace

std::size_t ZlibStreamBound(std::size_t size) {
  const std::size_t blocks = std::max<std::size_t>(1, (size + kStoredBlockBytes - 1) / kStoredBlockBytes);
  return sizeof kZlibHeader + blocks * kStoredHeadBytes + size + 4;
}

std::size_t WriteZlibStream(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  std::uint8_t* at = std::copy(std::begin(kZlibHeader), std::end(kZlibHeader), out);
  std::size_t left = size;
  const std::uint8_t* from = data;
  do {
    const std::size_t length = std::min(left, kStoredBlockBytes);
    const bool last = length == left;
    *at++ = last ? 1 : 0;
    *at++ = static_cast<std::uint8_t>(length);
    *at++ = static_cast<std::uint8_t>(length >> 8);
    *at++ = static_cast<std::uint8_t>(~length);
    *at++ = static_cast<std::uint8_t>(~length >> 8);
    at = std::copy(from, from + length, at);
    from += length;
    left -= length;
  } while (left > 0);
  const std::uint32_t adler = Adler32(data, size);
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(adler >> shift);
  return static_cast<std::size_t>(at - out);
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

}  // namespace varnosk
