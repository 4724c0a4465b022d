// RunSettings, the one record that holds a run's state: what the command
// line asked for and what the later steps found. Filled by ResetSettings and
// ParseArguments, read and completed by CollectTypes and ProcessTemplate.
// Beside it the new type list it carries, and the rules every part of the
// tool keeps for its texts: how long a text may be, and how letters are
// matched without regard to case. It lies below every module and needs
// nothing but the standard library, so any of them can read it without
// reaching into another.

#ifndef VARNOSK_RUN_SETTINGS_H_
#define VARNOSK_RUN_SETTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnosk {

// What the run is to do, or how it failed.
using RunMode = std::int32_t;

inline constexpr RunMode kModeNone = 0;
inline constexpr RunMode kModeFromTemplate = 1;   // -f: types from another template
inline constexpr RunMode kModeFromText = 2;       // -t: types from the type text
inline constexpr RunMode kModeForceMultiple = 3;  // -1: make a 1x1 template with multiple entries
inline constexpr RunMode kModeInfoOnly = 4;       // no types chosen: the target is only reported on
inline constexpr RunMode kModeSourceRejected = 5;
inline constexpr RunMode kModeFailed = -1;

// An illegal option letter c (lower-cased, code 1 to 255) is recorded as
// -(256 + c), so every such mode lies below -256.
inline constexpr RunMode kIllegalOptionBase = -256;
inline constexpr RunMode IllegalOptionMode(unsigned char letter) { return kIllegalOptionBase - letter; }

// The new terrain type bytes in cell order. Only the first `count` entries
// have meaning; the ones behind them may be left over from an earlier fill.
struct TypeList {
  static constexpr std::int32_t kCapacity = 256;

  std::array<std::uint8_t, kCapacity> entries{};
  std::int32_t count = 0;  // 0 to kCapacity
};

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
  bool pictureAsked = false;    // -p was given
  std::string pictureName;      // the value of -p: where the picture goes
  bool paletteAsked = false;    // -c was given
  std::string paletteName;      // the value of -c: the palette of the picture
  std::vector<std::uint8_t> paletteBytes;  // the palette file's content, once checked
};

// Every text the tool keeps (an argument, a name, a composed message line)
// is held in at most this many single-byte characters; a longer message line
// is cut.
inline constexpr std::size_t kMaxTextLength = 255;

inline std::string LimitText(std::string_view text) {
  return std::string(text.substr(0, kMaxTextLength));
}

// The line on the error stream that gives the cause of a refusal whose
// line in the run's output names none ("Error opening ..."): the program,
// the name and the cause, such as
//   varnosk: "hill01.tem": another program has it open
// It is not cut: the cause comes last and must be there for a script.
inline std::string CauseLine(std::string_view name, std::string_view cause) {
  std::string line = "varnosk: \"";
  line.append(name);
  line += "\": ";
  line.append(cause);
  return line;
}

// Case folding that touches only the ASCII letters, whatever the locale:
// option letters, modifiers, commands and type codes are matched this way.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace varnosk

#endif  // VARNOSK_RUN_SETTINGS_H_
