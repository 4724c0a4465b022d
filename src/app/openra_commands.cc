// HandleOpenRACommand: the forms of the commands, then the tileset module.

#include "app/openra_commands.h"

#include <charconv>
#include <string>

#include "app/parse_arguments.h"
#include "tileset/check_openra.h"
#include "tileset/openra_block.h"

namespace varnosk {
namespace {

// Recognises two commands in argument 1, checks the number and length of their arguments, and
// hands the work to the tileset module, whose result becomes the exit status. The status is set to
// 1 before the checks, so an early return already reports failure. The returned bool says only
// that argument 1 named a command: a misused one still returns true, so RunSteps stops there and
// does not take the word for a target.
constexpr const char* kCheckUsage = "usage: varnosk --check-openra TILESET.yaml FOLDER|ARCHIVE";
constexpr const char* kBlockUsage = "usage: varnosk --openra-block TEMPLATE ID [CATEGORY]";

// A name longer than the tool keeps is refused rather than cut, as in an
// edit run: cut, it could name another file.
bool ArgumentsFit(RunSettings& settings, const ArgumentList& arguments) {
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (TextLength(arguments[i]) > kMaxTextLength) {
      NoteFailure(settings, "argument " + std::to_string(i) + " is longer than " +
                                std::to_string(kMaxTextLength) + " characters");
      return false;
    }
  }
  return true;
}

}  // namespace

bool HandleOpenRACommand(RunSettings& settings, Platform& platform, const ArgumentList& arguments,
                         int* status) {
  // Argument 0 is not counted, so a count of 0 means arguments[1] may not exist.
  const std::size_t count = ArgumentCount(arguments);
  if (count == 0) return false;
  const std::string& command = arguments[1];
  if (command == "--check-openra") {
    *status = 1;
    if (count != 3) {
      NoteFailure(settings, kCheckUsage);
    } else if (ArgumentsFit(settings, arguments)) {
      *status = CheckOpenRATileset(settings, platform, arguments[2], arguments[3]);
    }
    return true;
  }
  if (command == "--openra-block") {
    *status = 1;
    if (count != 3 && count != 4) {
      NoteFailure(settings, kBlockUsage);
      return true;
    }
    if (!ArgumentsFit(settings, arguments)) return true;
    const std::string& idText = arguments[3];
    unsigned id = 0;
    // For an unsigned result from_chars takes neither a sign nor leading blanks and stops at the
    // first non-digit, so "-1" gives an error and "12a" leaves end short of the text's end.
    // "70000" parses but fails the range test, which keeps the cast to 16 bits below from losing
    // bits.
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (idText.empty() || error != std::errc() || end != idText.data() + idText.size() ||
        id > 65535) {
      NoteFailure(settings, "Id " + QuoteName(idText) + " is not a number from 0 to 65535");
      return true;
    }
    *status = PrintOpenRABlock(settings, platform, arguments[2], static_cast<std::uint16_t>(id),
                               count == 4 ? arguments[4] : std::string());
    return true;
  }
  return false;
}

}  // namespace varnosk
