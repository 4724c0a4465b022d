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
// -o: types from an OpenRA tileset, which become the type text of -t
// before the types are collected.
inline constexpr RunMode kModeFromOpenRA = 6;

// Whether the mode rewrites the target's type table.
inline constexpr bool ModeEdits(RunMode mode) {
  return mode == kModeFromTemplate || mode == kModeFromText || mode == kModeForceMultiple ||
         mode == kModeFromOpenRA;
}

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

// One failure the run reported, for its line on the error stream.
struct RunFailure {
  bool namesFile = false;  // a file is at fault: `name`
  std::string name;
  std::string cause;       // in the system's words or the tool's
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
  std::string tilesetName;      // the value of -o: the OpenRA tileset of the types
  std::vector<std::uint8_t> paletteBytes;  // the palette file's content, once checked
  // Where no -c is given and the target is an entry of an archive that
  // holds its theater's palette: that palette's name ("SNOW.PAL"), whose
  // bytes are paletteBytes; else empty.
  std::string archivePaletteName;
  std::vector<RunFailure> failures;  // what the run refused, in order, for the error stream
};

// Records a failure of the run for its lines on the error stream, which the
// run writes once it ends: the file at fault and the cause, or the cause
// alone.
inline void NoteFailure(RunSettings& settings, std::string_view name, std::string_view cause) {
  settings.failures.push_back({true, std::string(name), std::string(cause)});
}
inline void NoteFailure(RunSettings& settings, std::string_view cause) {
  settings.failures.push_back({false, std::string(), std::string(cause)});
}

// Every text the tool keeps (an argument, a name, a composed message line)
// is held in at most this many characters; a longer message line is cut.
inline constexpr std::size_t kMaxTextLength = 255;

// The tool's texts are single bytes in the system's code page. Where the
// system passes text that its code page cannot hold in one byte (a Windows
// name in another script, or in a code page of two-byte characters such as
// Japanese 932 or UTF-8), each such character is kept as kWideMark followed
// by its code point in three bytes, high byte first: no argument or name can hold
// a NUL byte of its own, so the mark is never taken for anything else. Only
// the platform makes and reads such characters; the modules count them,
// cut texts between them and take them for no letter or code.
inline constexpr char kWideMark = '\0';
inline constexpr std::size_t kWideCharBytes = 4;

// The number of bytes of the character that starts at byte `at`: 1, or
// kWideCharBytes for a kept wide character (less where the text ends
// within it). 0 at or past the end.
inline std::size_t CharBytesAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] != kWideMark) return 1;
  const std::size_t left = text.size() - at;
  return left < kWideCharBytes ? left : kWideCharBytes;
}

// The length of the text in characters, as the user typed it.
inline std::size_t TextLength(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); at += CharBytesAt(text, at)) ++characters;
  return characters;
}

// The byte position of character number `index` (0 for the first), or the
// text's size when it has no more characters.
inline std::size_t CharPosition(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (; index > 0 && at < text.size(); --index) at += CharBytesAt(text, at);
  return at;
}

// The text cut to kMaxTextLength characters, never within one.
inline std::string LimitText(std::string_view text) {
  return std::string(text.substr(0, CharPosition(text, kMaxTextLength)));
}

// Character number `index` of the text as one byte, for matching letters
// and codes: '?' for a kept wide character, which is no letter or code of
// the tool's; '\0' past the end.
inline char CharAt(std::string_view text, std::size_t index) {
  const std::size_t at = CharPosition(text, index);
  if (at >= text.size()) return '\0';
  return text[at] == kWideMark ? '?' : text[at];
}

// The first character of the text as CharAt gives it.
inline char FirstChar(std::string_view text) { return CharAt(text, 0); }

// The first character of the text with all its bytes; empty for an empty
// text.
inline std::string FirstCharText(std::string_view text) {
  return std::string(text.substr(0, CharBytesAt(text, 0)));
}

// A name as the lines on the error stream show it: between double quotes,
// with a double quote and a backslash escaped by a backslash, and each
// control character written as C writes it, so that one line stays one line
// and nothing in a name can pass for the quote's end or for a cause:
//   \" \\ \a \b \t \n \v \f \r, and \ooo (three octal digits, "\033" for
// escape) for the others and for DEL.
// As GNU tools quote names in their C style. Every other byte, and every
// kept wide character, is shown as it is.
inline std::string QuoteName(std::string_view name) {
  static constexpr char kNamed[] = "abtnvfr";  // codes 7 to 13
  std::string quoted = "\"";
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t bytes = CharBytesAt(name, at);
    const auto c = static_cast<unsigned char>(name[at]);
    if (bytes > 1) {
      quoted.append(name.substr(at, bytes));
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c >= 7 && c <= 13) {
      quoted += '\\';
      quoted += kNamed[c - 7];
    } else if (c < 0x20 || c == 0x7F) {
      quoted += '\\';
      quoted += static_cast<char>('0' + (c >> 6));
      quoted += static_cast<char>('0' + ((c >> 3) & 7));
      quoted += static_cast<char>('0' + (c & 7));
    } else {
      quoted += static_cast<char>(c);
    }
    at += bytes;
  }
  quoted += '"';
  return quoted;
}

// The line on the error stream of a run that fails for a file: the
// program, the quoted name and the cause, such as
//   varnosk: "hill01.tem": another program has it open
// It is not cut: the cause comes last and must be there for a script.
inline std::string CauseLine(std::string_view name, std::string_view cause) {
  std::string line = "varnosk: " + QuoteName(name) + ": ";
  line.append(cause);
  return line;
}

// The same for a failure that no file is at fault for:
//   varnosk: no terrain types given
inline std::string CauseLine(std::string_view cause) {
  std::string line = "varnosk: ";
  line.append(cause);
  return line;
}

// Case folding that touches only the ASCII letters, whatever the locale:
// option letters, modifiers, commands and type codes are matched this way.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace varnosk

#endif  // VARNOSK_RUN_SETTINGS_H_
