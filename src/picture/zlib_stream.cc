// The zlib stream and CRC-32 by zlib (Debian: zlib1g-dev, and
// libz-mingw-w64-dev for the Windows build).

#include "picture/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace varnosk {
namespace {

constexpr int kCompressionLevel = Z_BEST_SPEED;
// zlib's defaults: a 32 KiB window and its hash table of 64 KiB, which
// together with its buffers take about 256 KiB.
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
// How much room the output is given at a time.
constexpr std::size_t kOutputStep = 16 * 1024;

}  // namespace

struct ZlibStream {
  z_stream z{};
  bool finished = false;
};

void ZlibStreamEnd::operator()(ZlibStream* stream) const {
  (void)deflateEnd(&stream->z);
  delete stream;
}

ZlibStreamHandle StartZlibStream() {
  auto stream = std::make_unique<ZlibStream>();
  const int result = deflateInit2(&stream->z, kCompressionLevel, Z_DEFLATED, kWindowBits,
                                  kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::logic_error("zlib refused its own settings");
  return ZlibStreamHandle(stream.release());
}

void AddToZlibStream(ZlibStream& stream, const std::uint8_t* data, std::size_t size, bool last,
                     std::vector<std::uint8_t>& out) {
  if (stream.finished) throw std::logic_error("input after the end of a zlib stream");
  z_stream& z = stream.z;
  // zlib counts its input in unsigned int, 32 bits everywhere the tool
  // runs; a larger piece goes in parts.
  do {
    const std::size_t piece = std::min<std::size_t>(size, UINT_MAX);
    z.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const; it only reads
    z.avail_in = static_cast<uInt>(piece);
    data += piece;
    size -= piece;
    const int flush = last && size == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    // Until the compressor has taken all the input and, to finish, given
    // out all it holds: it leaves room in the output only then.
    do {
      const std::size_t before = out.size();
      out.resize(before + kOutputStep);
      z.next_out = out.data() + before;
      z.avail_out = static_cast<uInt>(kOutputStep);
      result = deflate(&z, flush);
      out.resize(out.size() - z.avail_out);
      if (result == Z_STREAM_ERROR) throw std::logic_error("zlib's stream is broken");
    } while (flush == Z_FINISH ? result != Z_STREAM_END : z.avail_out == 0);
  } while (size > 0);
  if (last) stream.finished = true;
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
