// PNG encoding of a picture in memory, by stb_image_write.

#ifndef VARNOSK_PICTURE_PNG_ENCODER_H_
#define VARNOSK_PICTURE_PNG_ENCODER_H_

#include <cstdint>
#include <vector>

namespace varnosk {

// The PNG file bytes of an 8-bit RGB picture, `rgb` holding width * height
// pixels row by row, top row first. Empty when the size is not positive or
// `rgb` does not hold that many pixels, or when the encoder runs out of
// memory.
std::vector<std::uint8_t> EncodeRgbPng(const std::vector<std::uint8_t>& rgb, int width, int height);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PNG_ENCODER_H_
