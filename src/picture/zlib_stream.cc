// The deflate data, Adler-32 and CRC-32 by zlib (Debian: zlib1g-dev, and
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
// Raw deflate data (a negative window) with a window of 16 KiB and a hash
// table of 8 KiB (memory level 5): about 80 KiB a stream in all, a third of
// zlib's defaults, for files as small and compressed faster; a window of
// 8 KiB, which zlib slides more often, was slower (docs/performance.md).
constexpr int kWindowBits = -14;
constexpr int kMemoryLevel = 5;

// zlib counts in unsigned int, 32 bits everywhere the tool runs; a larger
// run of bytes goes in parts.
uInt Piece(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

// A zlib check value (adler32, crc32) carried over data of any size, in the
// pieces that zlib's uInt lengths take.
template <class Check>
std::uint32_t CheckInPieces(Check check, std::uint32_t value, const std::uint8_t* data,
                            std::size_t size) {
  while (size > 0) {
    const uInt piece = Piece(size);
    value = static_cast<std::uint32_t>(check(value, data, piece));
    data += piece;
    size -= piece;
  }
  return value;
}

}  // namespace

struct DeflateStream {
  z_stream z{};
};

void DeflateStreamEnd::operator()(DeflateStream* stream) const {
  (void)deflateEnd(&stream->z);
  delete stream;
}

DeflateStreamHandle StartDeflateStream() {
  auto stream = std::make_unique<DeflateStream>();
  const int result = deflateInit2(&stream->z, kCompressionLevel, Z_DEFLATED, kWindowBits,
                                  kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::logic_error("zlib refused its own settings");
  return DeflateStreamHandle(stream.release());
}

std::size_t DeflateBound(std::size_t size) {
  // zlib's bound for a whole zlib stream, whose header and checksum a part
  // lacks, and room for the empty block that ends a part on a byte.
  return size + size / 4096 + size / 16384 + size / 33554432 + 13 + 16;
}

std::size_t AddToDeflateStream(DeflateStream& stream, const std::uint8_t* data, std::size_t size,
                               DeflateEnd end, std::uint8_t* out, std::size_t room) {
  z_stream& z = stream.z;
  std::size_t written = 0;
  do {
    const uInt piece = Piece(size);
    z.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const; it only reads
    z.avail_in = piece;
    data += piece;
    size -= piece;
    const bool ends = size == 0 && end != DeflateEnd::kMore;
    const int flush = !ends ? Z_NO_FLUSH : end == DeflateEnd::kEndOfWhole ? Z_FINISH : Z_SYNC_FLUSH;
    int result = Z_OK;
    // Until the compressor has taken all the input and, at an end, given
    // out all it holds: it leaves room in the output only then.
    do {
      if (written == room) throw std::length_error("a picture's part outgrew its room");
      const uInt given = Piece(room - written);
      z.next_out = out + written;
      z.avail_out = given;
      result = deflate(&z, flush);
      written += given - z.avail_out;
      if (result == Z_STREAM_ERROR) throw std::logic_error("zlib's stream is broken");
    } while (flush == Z_FINISH ? result != Z_STREAM_END : z.avail_out == 0);
  } while (size > 0);
  if (end != DeflateEnd::kMore && deflateReset(&z) != Z_OK) {
    throw std::logic_error("zlib's stream is broken");
  }
  return written;
}

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  return CheckInPieces(adler32, adler, data, size);
}

std::uint32_t Adler32Joined(std::uint32_t first, std::uint32_t second, std::size_t secondSize) {
  // Only the size modulo 65521 counts; zlib takes it as a z_off_t, which
  // may be 32 bits.
  return static_cast<std::uint32_t>(
      adler32_combine(first, second, static_cast<z_off_t>(secondSize % 65521)));
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return CheckInPieces(crc32, crc, data, size);
}

}  // namespace varnosk
