// The compression under the PNG encoder, by zlib: a zlib stream (a two-byte
// header, deflate data, the Adler-32 of the input) made piece by piece, so
// that a picture is compressed as it is drawn and never lies whole in
// memory; and the CRC-32 that ends every PNG chunk.

#ifndef VARNOSK_PICTURE_ZLIB_STREAM_H_
#define VARNOSK_PICTURE_ZLIB_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnosk {

// The compressor's state: zlib's, on the heap.
struct ZlibStream;
struct ZlibStreamEnd {
  void operator()(ZlibStream* stream) const;
};
using ZlibStreamHandle = std::unique_ptr<ZlibStream, ZlibStreamEnd>;

// A new stream at the fastest level: a picture is mostly flat areas and
// rows repeated, which it already finds (docs/performance.md). Throws
// std::bad_alloc when zlib cannot get its memory.
ZlibStreamHandle StartZlibStream();

// Compresses the `size` bytes at `data` as the stream's next input and
// appends what the compressor gives out to `out`; with `last`, the input
// ends there and the stream is completed (its checksum appended). Throws
// std::bad_alloc when memory runs out, std::logic_error on a stream
// already completed.
void AddToZlibStream(ZlibStream& stream, const std::uint8_t* data, std::size_t size, bool last,
                     std::vector<std::uint8_t>& out);

// The CRC-32 of PNG chunks (and of zlib's crc32) of the bytes, going on from
// `crc`, which is 0 for the first bytes.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_ZLIB_STREAM_H_
