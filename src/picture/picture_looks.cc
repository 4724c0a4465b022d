// The looks of the terrain types, one for each entry of the terrain table
// in its order, and the colours of the drawing.

#include "picture/picture_looks.h"

#include <string_view>

#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

// Minimap colours of Red Alert's terrain in the map editors modders know
// (OpenRA's tilesets): Rock and Rough share one, and Water and River are
// close, which the patterns and the letters keep apart. Filler has none
// there; its purple is the tool's own.
constexpr Rgb kClear = {0x28, 0x44, 0x28};
constexpr Rgb kUnknown = {0xD0, 0x30, 0x30};

struct TypeLook {
  char code;  // the code letter of the terrain table's entry
  Rgb colour;
  TypePattern pattern;
  std::string_view text;  // of the legend
};

// One look per entry of TerrainTypeTable, in its order (checked below).
constexpr std::array<TypeLook, TerrainTypeTable.size()> kNamedLooks = {{
    {'X', {0xA0, 0x50, 0xA0}, TypePattern::kChecker, "Filler (byte 00): the game treats it as Clear"},
    {'C', kClear, TypePattern::kSolid, "Clear"},
    {'B', {0xB0, 0x9C, 0x78}, TypePattern::kDots, "Beach"},
    {'I', {0x44, 0x44, 0x3C}, TypePattern::kCrossHatch, "Rock"},
    {'R', {0x5E, 0x43, 0x0D}, TypePattern::kSquareGrid, "Road"},
    {'W', {0x5C, 0x74, 0xA4}, TypePattern::kHorizontal, "Water"},
    {'V', {0x5C, 0x8C, 0xB4}, TypePattern::kVertical, "River"},
    {'H', {0x44, 0x44, 0x3C}, TypePattern::kSlash, "Rough"},
}};

constexpr bool LooksFollowTheTable() {
  for (std::size_t i = 0; i < TerrainTypeTable.size(); ++i) {
    if (kNamedLooks[i].code != TerrainTypeTable[i].code) return false;
  }
  return true;
}
static_assert(LooksFollowTheTable(), "one look per terrain type, in the table's order");

// The looks of the types without an entry in the table, after the named ones.
constexpr TypeLook kNoNameLook = {'\0', kClear, TypePattern::kBackslash,
                                  "no name; the game treats it as Clear"};
constexpr TypeLook kBeyondLook = {'\0', kUnknown, TypePattern::kNone,
                                  "no name; beyond the game's 16 types"};
constexpr TypeLook kMissingLook = {'\0', kUnknown, TypePattern::kNone,
                                   "no type entry: the file ends before it"};
constexpr std::size_t kNoName = kNamedLooks.size();
constexpr std::size_t kBeyond = kNoName + 1;
constexpr std::size_t kMissing = kNoName + 2;

// The bytes the game's land table maps: 0 to 15.
constexpr std::uint8_t kGameTypeBytes = 16;

const TypeLook& Look(std::size_t look) {
  if (look < kNamedLooks.size()) return kNamedLooks[look];
  if (look == kNoName) return kNoNameLook;
  return look == kBeyond ? kBeyondLook : kMissingLook;
}

constexpr std::array<Rgb, kUiColourCount> kUiColours = {{
    {0x2E, 0x2E, 0x2E},  // background
    {0xDC, 0xDC, 0xDC},  // text
    {0xF0, 0xF0, 0xF0},  // the band behind the hatching
    {0x48, 0x48, 0x48},  // checker of an empty cell
    {0x78, 0x78, 0x78},
    {0xC8, 0x28, 0x28},  // stripes of a broken cell
    {0x1C, 0x1C, 0x1C},
    {0x00, 0x00, 0x00},  // the dark line of the grid, labels
    {0xFF, 0xFF, 0xFF},  // the light line of the grid, labels
}};

int Luma(Rgb colour) { return 299 * colour.r + 587 * colour.g + 114 * colour.b; }

}  // namespace

std::size_t LookOf(std::uint8_t type, bool missing) {
  if (missing) return kMissing;
  for (std::size_t i = 0; i < TerrainTypeTable.size(); ++i) {
    if (TerrainTypeTable[i].value == type) return i;
  }
  return type < kGameTypeBytes ? kNoName : kBeyond;
}

std::size_t LookCount() { return kMissing + 1; }

Rgb LookColour(std::size_t look) { return Look(look).colour; }

Rgb TypeColour(std::uint8_t type, bool missing) { return Look(LookOf(type, missing)).colour; }

TypePattern PatternOf(std::uint8_t type, bool missing) {
  return Look(LookOf(type, missing)).pattern;
}

std::string LabelOf(std::uint8_t type, bool missing) {
  if (missing) return "?";
  const std::size_t look = LookOf(type, false);
  if (look < kNamedLooks.size()) return std::string(1, kNamedLooks[look].code);
  return {HexDigitChar(static_cast<std::uint8_t>(type >> 4)), HexDigitChar(type)};
}

std::string LegendText(std::uint8_t type, bool missing) {
  const std::size_t look = LookOf(type, missing);
  if (look == kNoName || look == kBeyond) {
    return "byte " + LabelOf(type, false) + ": " + std::string(Look(look).text);
  }
  return std::string(Look(look).text);
}

bool PatternCovers(TypePattern pattern, int x, int y) {
  constexpr int p = 6;
  // Lines 2 wide, the horizontal ones from row 1, so a band's three lie
  // evenly between its two grid lines.
  const bool across = (y + p - 1) % p < 2;
  const bool down = (x + p - 1) % p < 2;
  const bool slash = (x + y) % p < 2;
  const bool backslash = ((x - y) % p + p) % p < 2;
  switch (pattern) {
    case TypePattern::kSolid:
      return true;
    case TypePattern::kDots:
      return (y + p - 1) % p < 3 && (x + p - 1) % p < 3;
    case TypePattern::kCrossHatch:
      return slash || backslash;
    case TypePattern::kSlash:
      return slash;
    case TypePattern::kSquareGrid:
      return across || down;
    case TypePattern::kHorizontal:
      return across;
    case TypePattern::kVertical:
      return down;
    case TypePattern::kChecker:
      return (x / 4 + y / 4) % 2 == 0;
    case TypePattern::kBackslash:
      return backslash;
    case TypePattern::kNone:
      return false;
  }
  return false;
}

Rgb UiRgb(UiColour colour) { return kUiColours[static_cast<std::size_t>(colour)]; }

UiColour LetterColourOn(Rgb background) { return Luma(background) >= 128000 ? kBlack : kWhite; }

}  // namespace varnosk
