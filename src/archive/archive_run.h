// A run whose target is an archive, or an entry inside one:
//
//   varnosk ARCHIVE                      lists the archive
//   varnosk ARCHIVE::INNER.MIX[::...]    lists an archive inside it
//   varnosk ARCHIVE::NAME                an entry by name, or by its id as
//                                        "0x" and eight hex digits
//
// A name without "::" is an archive where it ends in ".MIX" (in any case)
// and its file does not read as a template; any other name is a template,
// as it always was. With "::", the part before it names the archive's file;
// where a file has the whole name instead, it is a template as before, and
// where both exist the run refuses to choose. An entry at the end of a name
// is listed where it is an archive: named, by the same rule as a file;
// named by its id, where it passes an archive's checks and does not read as
// a template. Any other entry is shown (and drawn, with -p) as a loose
// template is, through an EntryFile (archive/entry_file.h), and refused as
// a loose file is where it is no template; an edit of it is refused.

#ifndef VARNOSK_ARCHIVE_ARCHIVE_RUN_H_
#define VARNOSK_ARCHIVE_ARCHIVE_RUN_H_

#include <string>

#include "app/command_line.h"
#include "archive/archive_name.h"
#include "platform/platform.h"
#include "run_settings.h"

namespace varnosk {

// What HandleArchiveTarget made of the run.
enum class ArchiveRun {
  kNotArchive,  // the target is a loose template, or no file: the run goes on as ever
  kListed,      // an archive that passes every check was listed
  kEntry,       // an entry that is no archive: the run goes on as for a loose file
  kRefused,     // refused, the cause noted in settings.failures
};

// Runs the run whose target, argument 1, is an archive or names an entry
// inside one. A refusal is a broken archive (whose entries are listed as
// far as its index could be read), no such entry, or options, which a
// listing takes none of. Nothing is written to any file. Prints nothing
// for kNotArchive and kEntry.
ArchiveRun HandleArchiveTarget(RunSettings& settings, Platform& platform,
                               const ArgumentList& arguments);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_ARCHIVE_RUN_H_
