// Names that lead into an archive: "ARCHIVE::NAME", nested as
// "MAIN.MIX::SNOW.MIX::HILL01.SNO". The archive part is a file's name by
// every rule the tool has; the parts after it name entries.

#ifndef VARNOSK_ARCHIVE_ARCHIVE_NAME_H_
#define VARNOSK_ARCHIVE_ARCHIVE_NAME_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace varnosk {

// The text between an archive's name and the name of an entry in it.
inline constexpr const char* kEntrySeparator = "::";

// Where the separator first stands at or after byte `from`, never inside a
// kept wide character; npos where it does not.
std::size_t FindEntrySeparator(std::string_view text, std::size_t from);

// The parts of a name between its separators.
std::vector<std::string> SplitEntryNames(std::string_view names);

// A name read as an archive's file and the entries inside it.
struct ArchiveName {
  std::string file;                  // the archive's file
  std::vector<std::string> entries;  // from the outermost in; may be empty
};

// Reads `name` as an archive's file and the entries after it: the one
// place before a separator where a file has the name. Sets *found to false
// where no such file exists (the name is then no archive's). Fails, naming
// both, where the name could be read two ways: something has the whole
// name too, or files have two of its parts. A look that fails is said.
Status ReadArchiveName(Platform& platform, const std::string& name, ArchiveName* read,
                       bool* found);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_ARCHIVE_NAME_H_
