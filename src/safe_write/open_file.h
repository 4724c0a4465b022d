// The one way Varnosk opens a file it reads or edits: the template, the
// source of -f, the palette, a picture it is to replace. Whatever the system,
// nothing but a regular file is ever opened (opening a device or a pipe can
// have effects of its own): the name is found without opening the file, the
// file looked at, and only then that very file opened and compared with what
// was looked at.

#ifndef VARNOSK_SAFE_WRITE_OPEN_FILE_H_
#define VARNOSK_SAFE_WRITE_OPEN_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace varnosk {

// Why a file of that look is no file to open, or ok for a regular file.
Status RegularFileOnly(const FileLook& look);

// Opens the existing regular file of that name, held as `hold` says, never
// creating it. A file that grants no write to anyone is refused for every
// user, the superuser too; one that another program holds is refused
// without being opened. Without `followLinks`, a symbolic link is refused.
Status OpenFile(Platform& platform, const std::string& name, FileHold hold, bool followLinks,
                std::unique_ptr<File>* file);

// Reads the whole of an existing regular file, read only and without
// holding it, but no more than `limit` + 1 bytes, so that a caller can tell
// a file that is too long. Found and looked at before it is opened, as by
// OpenFile.
Status ReadWholeFile(Platform& platform, const std::string& name, std::size_t limit,
                     bool followLinks, std::vector<std::uint8_t>* data);

// Ok only for an existing file that is not a folder, links followed; else
// why not, in the system's words or the tool's, for the line on the error
// stream after a "not found" line, which says no more. A device counts as
// existing: what it is is told when it is opened.
Status ExistingFile(Platform& platform, const std::string& name);
inline bool FileExists(Platform& platform, const std::string& name) {
  return ExistingFile(platform, name).ok();
}

// Whether both names lead to one existing file; fails where that cannot be
// told.
Status SameFile(Platform& platform, const std::string& a, const std::string& b, bool* same);

}  // namespace varnosk

#endif  // VARNOSK_SAFE_WRITE_OPEN_FILE_H_
