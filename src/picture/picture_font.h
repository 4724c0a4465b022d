// The letters of the picture: a glyph of 5x8 pixels for each printable ASCII
// character, ' ' to '~': capitals and digits 7 high, and an eighth row for
// the tails of small letters.

#ifndef VARNOSK_PICTURE_PICTURE_FONT_H_
#define VARNOSK_PICTURE_PICTURE_FONT_H_

#include <array>
#include <cstdint>

namespace varnosk {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 8;

// The rows of a glyph from the top; bit 4 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of a character; that of '?' for one outside ' ' to '~'.
const Glyph& GlyphOf(char c);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PICTURE_FONT_H_
