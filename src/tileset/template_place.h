// Where the check of a tileset finds the templates it names: a folder, or
// a MIX archive, or an archive inside one (ARCHIVE::INNER.MIX, to any
// depth; an inner archive may also be named by its id, "0x" and eight hex
// digits). Either way a template is found as the game finds it, whatever
// the case of its name: in a folder the name as written, in lower case,
// else in upper case; in an archive by the id of its name (MixId, which
// upper-cases it). A template in an archive is read from its entry alone,
// only the bytes a loose template's check reads, and validated by the same
// checks. Nothing is ever written.
//
// A name with "::" is read as the archive's file and the entries inside
// it, the file being the one place before a "::" where a file has the
// name; where the whole name is a file or folder too, or two such places
// are, the name is refused as ambiguous. A name without one is the folder
// or the archive file it names.

#ifndef VARNOSK_TILESET_TEMPLATE_PLACE_H_
#define VARNOSK_TILESET_TEMPLATE_PLACE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "picture/picture_input.h"
#include "platform/platform.h"
#include "status.h"

namespace varnosk {

// An open place. For an archive, the file is held open for reading until
// CloseTemplatePlace, and its header and index were read and checked once.
struct TemplatePlace {
  std::string name;    // as the run names it
  bool isArchive = false;
  std::string folder;  // the folder, where it is no archive
  std::unique_ptr<File> file;  // the archive's file
  // The sources of the archive's file and of the archives inside it, outer
  // first; the templates are entries of the last, whose index is `archive`.
  std::vector<std::unique_ptr<ArchiveSource>> levels;
  MixArchive archive;
  // The archive's file is read by one thread at a time.
  std::mutex reads;
};

// Opens the named place. Fails, with the name it speaks of in *failedName
// (the place's, or the part of it that names a broken archive), for no such
// file or folder, an ambiguous name, no such inner entry, an entry that is
// a template and not an archive, and an archive that fails the reader's
// checks or its checksum: the cause in the words of an archive's listing.
Status OpenTemplatePlace(Platform& platform, const std::string& name, TemplatePlace* place,
                         std::string* failedName);

// Lets go of the archive's file; only read, so nothing its closing says
// matters.
void CloseTemplatePlace(TemplatePlace& place);

enum class PlacedTemplate {
  kRead,     // *cells holds its cells
  kMissing,  // no file or entry of that name
  kRefused,  // not a template the tool reads: *refusal says why
};

// Finds the template that a tileset's Images names in the place, validates
// it and reads its cells (ReadTemplateCells for a loose file). May be called
// from several threads at once. Throws TemplateFailure where a read fails,
// as a loose template's reads do.
PlacedTemplate ReadPlacedTemplate(Platform& platform, TemplatePlace& place,
                                  const std::string& image, PictureInput* cells,
                                  std::string* refusal);

// The file that the game would take for the name in the folder: the name as
// written, else in lower case, else in upper case. Empty when none is a
// file.
std::string FindInFolder(Platform& platform, const std::string& folder, const std::string& name);

}  // namespace varnosk

#endif  // VARNOSK_TILESET_TEMPLATE_PLACE_H_
