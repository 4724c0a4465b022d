// DecodePicture, and the one copy of stb_image's decoder in the tests.

#include "support/decoded_picture.h"

#include <algorithm>

#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace varnosk::testing {
namespace {

// The CRC-32 of PNG's chunks, bit by bit, apart from the product's own.
std::uint32_t ChunkCrc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t BigEndian(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

bool EveryChunkCrcIsRight(const std::vector<std::uint8_t>& png) {
  std::size_t at = 8;
  bool ended = false;
  while (!ended) {
    if (png.size() < at + 12) return false;
    const std::size_t length = BigEndian(&png[at]);
    if (png.size() - at - 12 < length) return false;
    if (ChunkCrc(&png[at + 4], length + 4) != BigEndian(&png[at + 8 + length])) return false;
    ended = std::equal(&png[at + 4], &png[at + 8], "IEND");
    at += 12 + length;
  }
  return at == png.size();
}

Picture DecodePicture(const std::vector<std::uint8_t>& png) {
  Picture picture;
  if (!EveryChunkCrcIsRight(png)) return picture;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &picture.width,
                                          &picture.height, &channels, 3);
  if (pixels == nullptr) return Picture{};
  picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(picture.width) *
                                          static_cast<std::size_t>(picture.height) * 3);
  stbi_image_free(pixels);
  // The header chunk's data follows the 8-byte signature and the chunk's
  // length and type; the colour type is its tenth byte.
  picture.colourType = png[25];
  return picture;
}

}  // namespace varnosk::testing
