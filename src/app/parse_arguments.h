// Turning the command line of an edit run into RunSettings. The parser only
// records what it finds; CollectTypes judges the texts it stores.

#ifndef VARNOSK_APP_PARSE_ARGUMENTS_H_
#define VARNOSK_APP_PARSE_ARGUMENTS_H_

#include "app/command_line.h"
#include "run_settings.h"
#include "platform/platform.h"

namespace varnosk {

// The number of arguments after argument 0.
inline std::size_t ArgumentCount(const ArgumentList& arguments) {
  return arguments.empty() ? 0 : arguments.size() - 1;
}

// Argument i, cut to the longest text the tool keeps; empty past the count.
inline std::string Argument(const ArgumentList& arguments, std::size_t i) {
  return i < arguments.size() ? LimitText(arguments[i]) : std::string();
}

// Sets every field of the record to its starting value. The type list's
// entries are left as they are; only its count goes back to 0.
void ResetSettings(RunSettings& settings);

// Argument 1 is the target; from argument 2 on come the options -f, -t, -1
// and -d (with the modifiers x and !), -p, -c and -o, each taking the next argument as
// its value. A missing target prints the not-found line and sets mode -1; an
// illegal option letter sets mode -(256 + letter) and ends the scan.
void ParseArguments(RunSettings& settings, const ArgumentList& arguments, Platform& platform);

// The options part of ParseArguments, by the grammar alone: nothing is
// looked up, printed or written. Reads arguments 2 on into settings, and
// stops at an illegal option (setting its mode) or at an argument longer
// than the tool keeps, whose position it returns; 0 otherwise.
std::size_t ReadOptions(RunSettings& settings, const ArgumentList& arguments);

// The options alone, read by ReadOptions into a fresh record of their own,
// before anything is looked up or shown; false where an argument is too
// long for them to be read.
bool ScanOptions(const ArgumentList& arguments, RunSettings* options);

}  // namespace varnosk

#endif  // VARNOSK_APP_PARSE_ARGUMENTS_H_
