// DecodePicture, and the one copy of stb_image's decoder in the tests.

#include "support/decoded_picture.h"

#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace varnosk::testing {

Picture DecodePicture(const std::vector<std::uint8_t>& png) {
  Picture picture;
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
