// The zlib stream and CRC-32 by libdeflate.

#include <libdeflate.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "picture/zlib_stream.h"

namespace varnosk {
namespace {

// A picture is mostly flat areas and rows repeated, which the fastest
// levels already compress well; higher levels cost more time than the bytes
// they save are worth (see docs/performance.md).
constexpr int kCompressionLevel = 1;

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

std::size_t ZlibStreamBound(std::size_t size) {
  // With no compressor given, the bound holds for every level.
  return libdeflate_zlib_compress_bound(nullptr, size);
}

std::size_t WriteZlibStream(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  // The compressor's tables are allocated with malloc, which says "no" by
  // returning null.
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  // libdeflate writes at most the room it is given, and reports 0 when the
  // stream does not fit, which the bound rules out.
  const std::size_t written =
      libdeflate_zlib_compress(compressor.get(), data, size, out, ZlibStreamBound(size));
  if (written == 0) throw std::runtime_error("Error: the picture's data did not fit its buffer");
  return written;
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace varnosk
