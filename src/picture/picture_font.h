// The letters of the picture: a glyph of 5x8 pixels for each printable ASCII
// character, ' ' to '~', capitals and digits 7 high, and an eighth row for
// the tails of small letters; and for the accented letters of Latin-1 that
// file names in western languages use (a small letter's accent above its
// x-height, a capital's in its top row over the letter made one row lower).
// Texts are UTF-8.

#ifndef VARNOSK_PICTURE_PICTURE_FONT_H_
#define VARNOSK_PICTURE_PICTURE_FONT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnosk {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 8;

// The rows of a glyph from the top; bit 4 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of a character (a Unicode code point); that of '?' for one the
// font does not have.
Glyph GlyphOf(char32_t c);

// Whether the font has a glyph of its own for the character.
bool FontHas(char32_t c);

// The character of a UTF-8 text that begins at `at`, which is moved past it;
// a byte that does not begin a well-formed sequence is one character of its
// own, U+FFFD. `at` must lie within the text.
char32_t NextCharacter(std::string_view text, std::size_t& at);

// The characters of a UTF-8 text; a byte that does not begin a well-formed
// sequence is one character of its own, U+FFFD, which the font shows as '?'.
std::u32string DecodeUtf8(std::string_view text);

// The UTF-8 of the characters.
std::string EncodeUtf8(std::u32string_view text);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PICTURE_FONT_H_
