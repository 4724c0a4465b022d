// The place of a check: its name read as a folder or an archive's nest,
// the archive's levels opened once, and each template read from its entry
// through a TemplateFile whose file is that entry.

#include "tileset/template_place.h"

#include <utility>

#include "archive/archive_listing.h"
#include "archive/archive_name.h"
#include "archive/archive_run.h"
#include "archive/entry_file.h"
#include "run_settings.h"
#include "safe_write/open_file.h"
#include "template/template_file.h"
#include "tileset/template_cells.h"

namespace varnosk {
namespace {

// The archive's file, read by one thread at a time.
class LockedFileSource : public ArchiveSource {
 public:
  // Keeps references to the file and the mutex, so both must outlive it. CloseTemplatePlace
  // therefore drops the levels before the file.
  LockedFileSource(File& file, std::uint64_t size, std::mutex& reads)
      : source_(file, size), reads_(reads) {}
  std::uint64_t Size() const override { return source_.Size(); }
  Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                std::size_t* read) override {
    // Sources of inner archives are built on this one, so a single lock at the bottom serves every
    // depth of nesting.
    const std::lock_guard<std::mutex> hold(reads_);
    return source_.ReadAt(offset, buffer, n, read);
  }

 private:
  FileSource source_;
  std::mutex& reads_;
};

// Reads the name as a folder or an archive's file, and the names of the
// entries inside the archive after it.
Status SplitPlaceName(Platform& platform, const std::string& name, std::string* fileName,
                      std::vector<std::string>* entries, bool* isFolder) {
  *isFolder = false;
  ArchiveName named;
  bool found = false;
  // Only the message is carried over. Callers see kNotFound from the look below, when nothing has
  // the name.
  if (Status read = ReadArchiveName(platform, name, &named, &found); !read.ok()) {
    return Status::Error(read.message());
  }
  *fileName = named.file;
  *entries = named.entries;
  // With found set, the name has been split into file and entries. Otherwise the whole name is
  // looked at as one path, which may be a folder.
  if (found) return Status::Ok();
  FileLook look;
  if (Status looked = platform.LookAt(name, true, &look); !looked.ok()) {
    return Status::Error("cannot look at it: " + looked.message());
  }
  if (look.kind == FileKind::kNone) return Status::Of(StatusKind::kNotFound);
  *isFolder = look.kind == FileKind::kFolder;
  return Status::Ok();
}

// Reads the archive at each level in turn, down to the last, whose index
// stays in place->archive. *levelName follows the levels.
Status OpenArchiveLevels(const std::vector<std::string>& entries, TemplatePlace* place,
                         std::string* levelName) {
  // Pass i opens levels[i], and entries[i] names the level after it. With two entries, pass 0
  // reads the file, pass 1 the first entry and pass 2 the second, where i equals the size and the
  // loop returns. With no entries, pass 0 is the last.
  for (std::size_t i = 0;; ++i) {
    // Refers to the source itself, not to its slot in the vector, so it stays valid when push_back
    // below makes the vector grow.
    ArchiveSource& source = *place->levels.back();
    bool isTemplate = false;
    if (Status read = ReadsAsTemplate(source, &isTemplate); !read.ok()) return read;
    if (isTemplate) return Status::Error("a template, not an archive");
    MixReadProgress progress;
    if (Status read = ReadMixArchive(source, &place->archive, &progress); !read.ok()) return read;
    if (i == entries.size()) return CheckMixChecksum(source, place->archive);

    const std::string& name = entries[i];
    // The entry points into place->archive, which the next pass fills with the inner archive's
    // index.
    const MixEntry* entry = FindNamedEntry(place->archive, name);
    if (entry == nullptr) return Status::Error(NoEntryCause(name));
    // The name grows only once the entry is found. If B.MIX is missing from A.MIX the failure is
    // reported for A.MIX; if B.MIX is there but broken, for A.MIX::B.MIX.
    place->levels.push_back(std::make_unique<EntrySource>(source, place->archive, *entry));
    *levelName += std::string(kEntrySeparator) + name;
  }
}

// Each call has its own TemplateFile and EntryFile. Concurrent calls share only the index, which
// is just looked up here, and the last level, whose reads end at the locked source.
PlacedTemplate ReadArchivedTemplate(Platform& platform, TemplatePlace& place,
                                    const std::string& image, PictureInput* cells,
                                    std::string* refusal) {
  const MixEntry* entry = FindMixEntry(place.archive, MixId(image));
  if (entry == nullptr) return PlacedTemplate::kMissing;
  TemplateFile file(platform);
  file.file = std::make_unique<EntryFile>(*place.levels.back(), place.archive, *entry);
  file.name = place.name + std::string(kEntrySeparator) + image;
  // The checks of a loose template (ValidateTemplate), on the entry.
  TemplateRefusal why;
  // The two callbacks supply the size and the header values from the entry, and the checked header
  // lands in file.header, which must be filled before the cells are read.
  if (!CheckTemplateHeader([&] { return TemplateFileSize(file); },
                           [&](std::uint32_t position, std::uint8_t byteCount) {
                             return ReadValueAt(file, position, byteCount);
                           },
                           &file.header, &why)) {
    *refusal = std::move(why.cause);
    return PlacedTemplate::kRefused;
  }
  *cells = ReadPictureInput(file);
  CloseTemplate(file);
  return PlacedTemplate::kRead;
}

}  // namespace

// Expects a fresh place, since fields are set but old ones are not cleared. After a failure the
// archive's file may still be open in it.
Status OpenTemplatePlace(Platform& platform, const std::string& name, TemplatePlace* place,
                         std::string* failedName) {
  place->name = name;
  *failedName = name;
  std::string fileName;
  std::vector<std::string> entries;
  bool isFolder = false;
  if (Status split = SplitPlaceName(platform, name, &fileName, &entries, &isFolder); !split.ok()) {
    return split;
  }
  if (isFolder) {
    place->folder = name;
    return Status::Ok();
  }
  place->isArchive = true;
  *failedName = fileName;
  std::uint64_t size = 0;
  Status opened = OpenFile(platform, fileName, FileHold::kRead, true, &place->file);
  if (opened.ok()) opened = place->file->Size(&size);
  if (!opened.ok()) return opened;
  place->levels.push_back(std::make_unique<LockedFileSource>(*place->file, size, place->reads));
  return OpenArchiveLevels(entries, place, failedName);
}

// Also works on a folder place, after a failed opening or when called twice: the levels are then
// empty or the file is null.
void CloseTemplatePlace(TemplatePlace& place) {
  place.levels.clear();
  if (place.file) {
    (void)place.file->Close();
    place.file.reset();
  }
}

PlacedTemplate ReadPlacedTemplate(Platform& platform, TemplatePlace& place,
                                  const std::string& image, PictureInput* cells,
                                  std::string* refusal) {
  if (place.isArchive) return ReadArchivedTemplate(platform, place, image, cells, refusal);
  const std::string path = FindInFolder(platform, place.folder, image);
  if (path.empty()) return PlacedTemplate::kMissing;
  return ReadTemplateCells(platform, path, false, cells, refusal) ? PlacedTemplate::kRead
                                                                  : PlacedTemplate::kRefused;
}

std::string FindInFolder(Platform& platform, const std::string& folder, const std::string& name) {
  std::string prefix = folder;
  // "maps" becomes "maps/", "C:\MAPS" becomes "C:\MAPS\", and a name with both kinds of slash gets
  // "/". An empty folder adds no prefix, leaving the path relative.
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') {
    // A folder written with backslashes alone (Windows) gets one more.
    const bool backslashes =
        prefix.find('\\') != std::string::npos && prefix.find('/') == std::string::npos;
    prefix += backslashes ? '\\' : '/';
  }
  std::string lower = name;
  std::string upper = name;
  for (char& c : lower) c = AsciiLower(c);
  for (char& c : upper) c = AsciiUpper(c);
  // For "Sh01.sno" this tries "Sh01.sno", "sh01.sno", then "SH01.SNO". Where the file system minds
  // case, a file in another mixture is not found.
  for (const std::string& candidate : {name, lower, upper}) {
    const std::string path = prefix + candidate;
    if (FileExists(platform, path)) return path;
  }
  return std::string();
}

}  // namespace varnosk
