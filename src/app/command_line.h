// The program's arguments, and the splitting of one command line into them
// for systems that pass a program its command line as a single text
// (Windows). The rules are the tool's own, the same on every system, so they
// are tested everywhere.

#ifndef VARNOSK_APP_COMMAND_LINE_H_
#define VARNOSK_APP_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace varnosk {

// The program's arguments, argument 0 (the program's own file) first.
using ArgumentList = std::vector<std::string>;

// Splits `line`, in the tool's text, into arguments. Argument 0 is
// `programPath`; the line's first word, the program's name as typed, is
// dropped. Arguments are separated by runs of the character codes 1 to 32.
// A double quote switches quoting on or off and is not kept; while quoting
// is on, separators belong to the argument. Two double quotes in a row are
// dropped together and leave the quoting as it was, so a word made of such
// a pair alone is an empty argument. No argument can hold a double quote.
// Every other character, whatever its code, belongs to the argument as it
// is: a character kept whole (run_settings.h) is never taken for a quote or
// a separator by one of its bytes.
ArgumentList SplitCommandLine(std::string_view line, std::string programPath);

// The program's arguments as the system hands them over, split by
// SplitCommandLine where the system passes one line.
ArgumentList ProgramArguments(int argc, char** argv);

}  // namespace varnosk

#endif  // VARNOSK_APP_COMMAND_LINE_H_
