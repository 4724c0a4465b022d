// The zlib stream and CRC-32 by zlib, for the Windows build: Debian ships
// zlib for mingw-w64 (libz-mingw-w64-dev), but no libdeflate.

#include <zlib.h>

#include <climits>
#include <new>
#include <stdexcept>

#include "picture/zlib_stream.h"

namespace varnosk {
namespace {

// As with libdeflate, the fastest level: a picture is mostly flat areas and
// rows repeated.
constexpr int kCompressionLevel = Z_BEST_SPEED;

// zlib counts in unsigned long, 32 bits on Windows; a picture never comes
// near that.
uLong ZlibSize(std::size_t size) {
  if (size > ULONG_MAX / 2) throw std::bad_alloc();
  return static_cast<uLong>(size);
}

}  // namespace

std::size_t ZlibStreamBound(std::size_t size) { return compressBound(ZlibSize(size)); }

std::size_t WriteZlibStream(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  uLongf written = compressBound(ZlibSize(size));
  const int result = compress2(out, &written, data, ZlibSize(size), kCompressionLevel);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::runtime_error("Error: the picture's data did not fit its buffer");
  return written;
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    crc = static_cast<std::uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

}  // namespace varnosk
