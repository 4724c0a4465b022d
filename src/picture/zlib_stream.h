// The compression under the PNG encoder: the zlib stream of a buffer (a
// two-byte header, deflate data, the Adler-32 of the input), and the CRC-32
// that ends every PNG chunk.
//
// CMake compiles one implementation: zlib_stream_libdeflate.cc, which
// compresses with libdeflate, wherever the toolchain has it; and
// zlib_stream_zlib.cc, with zlib, for the Windows cross build, for which
// Debian ships no libdeflate. Both give streams that any PNG reader
// inflates.

#ifndef VARNOSK_PICTURE_ZLIB_STREAM_H_
#define VARNOSK_PICTURE_ZLIB_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace varnosk {

// The most bytes WriteZlibStream writes for `size` bytes of input.
std::size_t ZlibStreamBound(std::size_t size);

// Writes the zlib stream of the `size` bytes at `data` to `out`, which has
// room for ZlibStreamBound(size) bytes, and returns its length. Throws
// std::bad_alloc when the compressor cannot get its memory; nothing is
// written past ZlibStreamBound(size) bytes in any case.
std::size_t WriteZlibStream(const std::uint8_t* data, std::size_t size, std::uint8_t* out);

// The CRC-32 of PNG chunks (and of zlib's crc32) of the bytes, going on from
// `crc`, which is 0 for the first bytes.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_ZLIB_STREAM_H_
