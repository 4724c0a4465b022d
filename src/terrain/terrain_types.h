// The terrain types that a template's type table stores, one byte per cell,
// and the conversions between those bytes and the characters a user types:
// code letters (C for clear, I for rock, ...) or single hex digits.

#ifndef VARNOSK_TERRAIN_TERRAIN_TYPES_H_
#define VARNOSK_TERRAIN_TERRAIN_TYPES_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace varnosk {

struct TerrainTypeEntry {
  std::uint8_t value;            // the byte a type table stores for a cell
  char code;                     // its code letter, always upper case
  std::string_view description;  // at most 65 characters, shown in the listing
};

// The known terrain types, in listing order, which is also the search order
// of both lookups. Values and codes are all different.
inline constexpr std::array<TerrainTypeEntry, 8> TerrainTypeTable = {{
    {0, 'X', "Filler tile, or [Clear] terrain on 1x1 sets with multiple tiles."},
    {3, 'C', "[Clear] Normal clear terrain."},
    {6, 'B', "[Beach] Sandy beach. Can't be built on."},
    {8, 'I', "[Rock]  Impassable terrain."},
    {9, 'R', "[Road]  Units move faster on this terrain."},
    {10, 'W', "[Water] Ships can travel over this."},
    {11, 'V', "[River] Ships normally can't travel over this."},
    {14, 'H', "[Rough] Rough terrain. Can't be built on."},
}};

// The conversions below report a bad character by setting `error` to 1.
// They never clear it: the caller sets it to 0 first and tests it after each
// conversion. After a failure the result carries no meaning.

// '0'-'9' and 'A'-'F' (upper case only) give 0 to 15; anything else fails.
std::uint8_t HexDigitValue(char c, std::int32_t& error);

// The upper-case hex digit of the value's low four bits.
char HexDigitChar(std::uint8_t value);

// The terrain type byte of a character: its code letter in either case, or,
// with `hex`, its single hex digit in either case.
std::uint8_t ParseTypeChar(char c, bool hex, std::int32_t& error);

// The code letter of a terrain type byte, or '?' for a byte without one.
char TypeCode(std::uint8_t value);

// Writes TypeCode of the byte to the console, with no line end.
void WriteTypeCode(Platform& platform, std::uint8_t value);

// Prints the 13-line listing of the terrain types and their codes.
void ShowTypeListing(Platform& platform);

}  // namespace varnosk

#endif  // VARNOSK_TERRAIN_TERRAIN_TYPES_H_
