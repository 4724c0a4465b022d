// EncodeRgbPng, and the one copy of stb_image_write's implementation. Its
// header comes from a system include directory (see CMakeLists.txt), so the
// project's warning options do not apply to it.

#include "picture/png_encoder.h"

#include <cstddef>

#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace varnosk {
namespace {

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size > 0) out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> EncodeRgbPng(const std::vector<std::uint8_t>& rgb, int width,
                                       int height) {
  std::vector<std::uint8_t> png;
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return png;
  }
  // stb keeps no time stamp or other varying data, so equal pictures give
  // equal bytes. Its quickest settings: a picture of large flat areas
  // compresses well without a filter search, which would take most of a
  // run's time (a 255-cell picture: 3.5 times the instructions, for a file a
  // quarter smaller).
  stbi_write_png_compression_level = 5;
  stbi_write_force_png_filter = 0;
  if (stbi_write_png_to_func(Append, &png, width, height, 3, rgb.data(), width * 3) == 0) {
    png.clear();
  }
  return png;
}

}  // namespace varnosk
