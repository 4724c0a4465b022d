// The program's arguments, and the splitting of one command line into them
// for systems that pass a program its command line as a single text, in
// single bytes or in UTF-16 (Windows). Portable, so it is tested everywhere.

#ifndef VARNOSK_PLATFORM_COMMAND_LINE_H_
#define VARNOSK_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace varnosk {

// The program's arguments, argument 0 (the program's own file) first.
using ArgumentList = std::vector<std::string>;

// Splits `line` into arguments. Argument 0 is `programPath`; the line's first
// word, the program's name as typed, is dropped. Arguments are separated by
// runs of the character codes 1 to 32. A double quote switches quoting on or
// off and is not kept; while quoting is on, separators belong to the
// argument. Two double quotes in a row are dropped together and leave the
// quoting as it was, so a word made of such a pair alone is an empty
// argument. No argument can hold a double quote. Every other character,
// whatever its code, belongs to the argument as it is.
ArgumentList SplitCommandLine(std::string_view line, std::string programPath);

// The same rules for a line of UTF-16 code units: only the codes 1 to 32 and
// the ASCII double quote are special, so a fullwidth quote or a wide space
// is a character like any other.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line, std::wstring programPath);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_COMMAND_LINE_H_
