// Pictures as the tests look at them: a PNG whose chunks' CRCs are checked,
// decoded with stb_image into its RGB pixels, and the colour type its header
// gives.

#ifndef VARNOSK_TESTS_SUPPORT_DECODED_PICTURE_H_
#define VARNOSK_TESTS_SUPPORT_DECODED_PICTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/template_picture.h"

namespace varnosk::testing {

struct Picture {
  int width = 0;
  int height = 0;
  int colourType = -1;  // the PNG's: 3 indexed, 2 RGB
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel

  Rgb At(int x, int y) const {
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

// Whether every chunk, from the first after the signature to IEND, which
// ends the file, has the CRC-32 of its type and data.
bool EveryChunkCrcIsRight(const std::vector<std::uint8_t>& png);

// The decoded PNG; 0x0 when it does not decode or a chunk's CRC is wrong.
Picture DecodePicture(const std::vector<std::uint8_t>& png);

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_DECODED_PICTURE_H_
