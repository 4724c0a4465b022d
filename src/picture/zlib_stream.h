// The compression under the PNG encoder, by zlib: raw deflate data made
// piece by piece, so that a picture is compressed as it is painted and
// never lies whole in memory, and in parts that are compressed on their own
// and joined into one zlib stream (a two-byte header, the parts' deflate
// data in order, the Adler-32 of the whole input); and the CRC-32 that ends
// every PNG chunk.

#ifndef VARNOSK_PICTURE_ZLIB_STREAM_H_
#define VARNOSK_PICTURE_ZLIB_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace varnosk {

// The header of a zlib stream of the data DeflateStream makes: deflate
// with a 16 KiB window, compressed at the fastest level.
inline constexpr std::uint8_t kZlibHeader[2] = {0x68, 0x05};

// The compressor's state: zlib's, on the heap.
struct DeflateStream;
struct DeflateStreamEnd {
  void operator()(DeflateStream* stream) const;
};
using DeflateStreamHandle = std::unique_ptr<DeflateStream, DeflateStreamEnd>;

// A compressor at the fastest level: a picture is mostly flat areas and
// rows repeated, which it already finds (docs/performance.md). Throws
// std::bad_alloc when zlib cannot get its memory.
DeflateStreamHandle StartDeflateStream();

// How a piece of input ends its part of the data.
enum class DeflateEnd : std::uint8_t {
  kMore,        // more input follows
  kEndOfPart,   // the part ends, on a byte, without the final block
  kEndOfWhole,  // the part ends the whole data: its last block is final
};

// The most bytes a part of `size` bytes of input becomes.
std::size_t DeflateBound(std::size_t size);

// Compresses the `size` bytes at `data` as the part's next input and writes
// what the compressor gives out to `out`, which has room for `room` bytes;
// returns how many it wrote. After a part's end the stream starts the next
// part afresh: it refers to nothing before, so parts made on several
// streams at once join in order. Throws std::length_error when the room
// runs out, which a room of DeflateBound(the part's size) rules out.
std::size_t AddToDeflateStream(DeflateStream& stream, const std::uint8_t* data, std::size_t size,
                               DeflateEnd end, std::uint8_t* out, std::size_t room);

// The Adler-32 of the bytes, going on from `adler`, which is 1 for the
// first bytes; and that of two runs of bytes one after the other from each
// one's own, the second `secondSize` bytes long.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);
std::uint32_t Adler32Joined(std::uint32_t first, std::uint32_t second, std::size_t secondSize);

// The CRC-32 of PNG chunks (and of zlib's crc32) of the bytes, going on from
// `crc`, which is 0 for the first bytes.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_ZLIB_STREAM_H_
