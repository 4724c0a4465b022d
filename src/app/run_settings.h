// RunSettings, the one record that holds a run's state: what the command
// line asked for and what the later steps found. Filled by ResetSettings and
// ParseArguments, read and completed by CollectTypes and ProcessTemplate.

#ifndef VARNOSK_APP_RUN_SETTINGS_H_
#define VARNOSK_APP_RUN_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "terrain/type_list.h"

namespace varnosk {

// What the run is to do, or how it failed.
using RunMode = std::int32_t;

inline constexpr RunMode kModeNone = 0;
inline constexpr RunMode kModeFromTemplate = 1;   // -f: types from another template
inline constexpr RunMode kModeFromText = 2;       // -t: types from the type text
inline constexpr RunMode kModeForceMultiple = 3;  // -1: make a 1x1 template with multiple entries
inline constexpr RunMode kModeInfoOnly = 4;       // only the target's name was given
inline constexpr RunMode kModeSourceRejected = 5;
inline constexpr RunMode kModeFailed = -1;

// An illegal option letter c (lower-cased, code 1 to 255) is recorded as
// -(256 + c), so every such mode lies below -256.
inline constexpr RunMode kIllegalOptionBase = -256;
inline constexpr RunMode IllegalOptionMode(unsigned char letter) { return kIllegalOptionBase - letter; }

struct RunSettings {
  RunMode mode = kModeNone;
  std::string targetName;       // argument 1
  bool padFlag = false;         // '!' of -f and -t: pad a short list
  std::uint8_t defaultValue = 3;  // fills a padded list; Clear unless -d gave another
  bool convertFlag = false;     // turn the target into a 1x1 template with multiple entries
  std::string sourceName;       // the value of -f
  TypeList typeList;
  std::string typeText;         // the value of -t, or the one character of -1
  bool typeTextHex = false;     // 'x' of -t and -1
  char defaultChar = '\0';      // the value of -d; '\0' when none was given
  bool defaultHex = false;      // 'x' of -d
  std::string pictureName;      // the value of -p: where the picture goes; empty for none
  std::string paletteName;      // the value of -c: the palette of the picture; empty for none
  std::vector<std::uint8_t> paletteBytes;  // the palette file's content, once checked
};

// The program's arguments, argument 0 (the program's own file) first.
using ArgumentList = std::vector<std::string>;

// The number of arguments after argument 0.
inline std::size_t ArgumentCount(const ArgumentList& arguments) {
  return arguments.empty() ? 0 : arguments.size() - 1;
}

// Argument i, cut to the longest text the tool keeps; empty past the count.
inline std::string Argument(const ArgumentList& arguments, std::size_t i) {
  return i < arguments.size() ? LimitText(arguments[i]) : std::string();
}

}  // namespace varnosk

#endif  // VARNOSK_APP_RUN_SETTINGS_H_
