// The option grammar: "-" followed by a letter and up to two modifiers.

#include "app/parse_arguments.h"

#include <string>

#include "archive/entry_file.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

// What the scan remembers between an option and its value. A blank stands
// for a letter or modifier that is not there.
struct ScanState {
  char letter = ' ';
  char firstModifier = ' ';
  char secondModifier = ' ';
  bool valuePending = false;
};

// Character i of the argument, lower-cased; a blank past its end. A
// character the code page cannot hold is '?', no letter or modifier.
char LowerCharAt(const std::string& text, std::size_t i) {
  return i < TextLength(text) ? AsciiLower(CharAt(text, i)) : ' ';
}

// Applies the modifiers of an option with a known letter. Returns false for
// any other letter.
bool ApplyOption(RunSettings& settings, const ScanState& scan) {
  switch (scan.letter) {
    case 'f':
      settings.mode = kModeFromTemplate;
      settings.padFlag = scan.firstModifier == '!';
      return true;
    case 't':
      settings.mode = kModeFromText;
      if (scan.firstModifier == 'x') {
        settings.typeTextHex = true;
        settings.padFlag = scan.secondModifier == '!';
      } else {
        // -t can set the hex flag but never clears it.
        settings.padFlag = scan.firstModifier == '!';
      }
      return true;
    case '1':
      settings.mode = kModeForceMultiple;
      settings.typeTextHex = scan.firstModifier == 'x';
      return true;
    case 'd':
      settings.defaultHex = scan.firstModifier == 'x';
      return true;
    // The picture and its palette choose no run mode.
    case 'p':
      settings.pictureAsked = true;
      return true;
    case 'c':
      settings.paletteAsked = true;
      return true;
    case 'o':
      settings.mode = kModeFromOpenRA;
      settings.padFlag = false;
      return true;
    default:
      return false;
  }
}

void StoreValue(RunSettings& settings, char letter, const std::string& value) {
  switch (letter) {
    case 'f':
      settings.sourceName = value;
      break;
    case 't':
      settings.typeText = value;
      break;
    case '1':
      // A quoted empty value counts as no value at all.
      if (!value.empty()) settings.typeText = FirstCharText(value);
      break;
    case 'd':
      // '?' for a character the code page cannot hold: an illegal one.
      if (!value.empty()) settings.defaultChar = FirstChar(value);
      break;
    case 'p':
      settings.pictureName = value;
      break;
    case 'c':
      settings.paletteName = value;
      break;
    case 'o':
      settings.tilesetName = value;
      break;
    default:
      break;
  }
}

// A name or text longer than the tool keeps is refused: cut, it could name
// another file or drop a type code without a word. Its length is counted in
// characters as typed.
bool RefuseLongArgument(RunSettings& settings, const ArgumentList& arguments, std::size_t i,
                        Platform& platform) {
  if (i >= arguments.size() || TextLength(arguments[i]) <= kMaxTextLength) return false;
  platform.WriteLine("Error: argument " + std::to_string(i) + " is longer than " +
                     std::to_string(kMaxTextLength) + " characters!");
  NoteFailure(settings, "argument " + std::to_string(i) + " is longer than " +
                            std::to_string(kMaxTextLength) + " characters");
  settings.mode = kModeFailed;
  return true;
}

}  // namespace

void ResetSettings(RunSettings& settings) {
  settings.mode = kModeNone;
  settings.targetName.clear();
  settings.padFlag = false;
  settings.defaultValue = 3;
  settings.convertFlag = false;
  settings.sourceName.clear();
  settings.typeList.count = 0;
  settings.typeText.clear();
  settings.typeTextHex = false;
  settings.defaultChar = '\0';
  settings.defaultHex = false;
  settings.pictureAsked = false;
  settings.pictureName.clear();
  settings.paletteAsked = false;
  settings.paletteName.clear();
  settings.tilesetName.clear();
  settings.paletteBytes.clear();
  settings.archivePaletteName.clear();
  settings.failures.clear();
}

void ParseArguments(RunSettings& settings, const ArgumentList& arguments, Platform& platform) {
  if (RefuseLongArgument(settings, arguments, 1, platform)) return;
  settings.targetName = Argument(arguments, 1);
  const Status found = ExistingNamedFile(platform, settings.targetName);
  if (!found.ok()) {
    platform.WriteLine(LimitText("Error: Input file " + settings.targetName + " not found!"));
    NoteFailure(settings, settings.targetName, found.message());
    settings.mode = kModeFailed;
    return;
  }
  settings.mode = kModeInfoOnly;
  if (const std::size_t tooLong = ReadOptions(settings, arguments); tooLong != 0) {
    RefuseLongArgument(settings, arguments, tooLong, platform);
  }
}

bool ScanOptions(const ArgumentList& arguments, RunSettings* options) {
  ResetSettings(*options);
  options->mode = kModeInfoOnly;
  return ReadOptions(*options, arguments) == 0;
}

std::size_t ReadOptions(RunSettings& settings, const ArgumentList& arguments) {
  ScanState scan;
  for (std::size_t i = 2; i <= ArgumentCount(arguments); ++i) {
    if (TextLength(arguments[i]) > kMaxTextLength) return i;
    const std::string argument = Argument(arguments, i);
    if (scan.valuePending) {
      StoreValue(settings, scan.letter, argument);
      scan = ScanState();
      continue;
    }
    if (TextLength(argument) >= 2 && argument[0] == '-') {
      scan.valuePending = true;
      scan.letter = LowerCharAt(argument, 1);
      scan.firstModifier = LowerCharAt(argument, 2);
      scan.secondModifier = LowerCharAt(argument, 3);
      if (!ApplyOption(settings, scan)) {
        NoteFailure(settings, "illegal option " + QuoteName(argument));
        settings.mode = IllegalOptionMode(static_cast<unsigned char>(scan.letter));
        return 0;
      }
    }
  }
  return 0;
}

}  // namespace varnosk
