// The terrain type table's conversions and listing.

#include "terrain/terrain_types.h"

#include <string>

#include "run_settings.h"

namespace varnosk {

// Converts terrain type characters to bytes and back through one shared table, and prints that
// table. Hex input skips the table, so digit 1 parses without error, yet TypeCode shows that byte
// as '?'.
std::uint8_t HexDigitValue(char c, std::int32_t& error) {
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  error = 1;
  return 0;
}

char HexDigitChar(std::uint8_t value) {
  // Drops the high four bits: 0x1E gives 14, then 'E'.
  const int digit = value % 16;
  return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
}

std::uint8_t ParseTypeChar(char c, bool hex, std::int32_t& error) {
  // Folded before either path, because HexDigitValue rejects lower-case letters.
  const char upper = AsciiUpper(c);
  if (hex) return HexDigitValue(upper, error);
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (entry.code == upper) return entry.value;
  }
  error = 1;
  // 0 is also the byte of code X, so only `error` marks the failure.
  return 0;
}

char TypeCode(std::uint8_t value) {
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (entry.value == value) return entry.code;
  }
  return '?';
}

void WriteTypeCode(Platform& platform, std::uint8_t value) {
  const char code = TypeCode(value);
  platform.Write(std::string_view(&code, 1));
}

void ShowTypeListing(Platform& platform) {
  const std::string rule(79, '-');
  std::string text =
      "Terrain types listing:\n" + rule + "\n Code  Byte  Description\n" + rule + "\n";
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    text += "  ";
    text += entry.code;
    text += "     ";
    // One digit is enough: the table's values end at 14.
    text += HexDigitChar(entry.value);
    text += "    ";
    text += entry.description;
    text += '\n';
  }
  text += rule + "\n";
  platform.Write(text);
}

}  // namespace varnosk
