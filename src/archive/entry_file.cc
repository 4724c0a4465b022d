// EntryFile, and the opening and reading of a name that leads into an
// archive.

#include "archive/entry_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "archive/archive_listing.h"
#include "run_settings.h"
#include "safe_write/open_file.h"
#include "safe_write/safe_write.h"

namespace varnosk {
namespace {

Status OnlyRead() { return Status::Unsupported("an entry of an archive is only read"); }

// Whether the name leads to something now, links followed.
bool LeadsToFile(Platform& platform, const std::string& name) {
  FileLook look;
  return platform.LookAt(name, true, &look).ok() && look.kind != FileKind::kNone;
}

// Where a system's put takes two steps, a loose file that another run is
// replacing has no name for a moment: a look or an open that fails then
// waits for that run (WaitWhileMovedAside) and is made once more. Where
// that run holds on, it fails as another program's hold does. That run may
// also have ended its put by the time the name is looked at again, its old
// content gone from the hidden name or still there until it ends: a look
// or an open that found no file is made once more where the name leads to
// a file again. (Any other failure is the run's answer.)
template <typename Try>
Status AfterAnotherRunsPut(Platform& platform, const std::string& name, Try attempt) {
  const Status tried = attempt();
  if (tried.ok()) return tried;
  bool waited = false;
  if (!platform.MovedAsideName(name).empty()) {
    const Status wait = WaitWhileMovedAside(platform, name, &waited);
    if (wait.kind() == StatusKind::kOpenElsewhere) return wait;
  }
  if (waited || (tried.kind() == StatusKind::kNotFound && LeadsToFile(platform, name))) {
    return attempt();
  }
  return tried;
}

}  // namespace

Status OpenArchiveNest(Platform& platform, const ArchiveName& named, FileHold hold,
                       ArchiveNest* nest) {
  nest->fileName = named.file;
  nest->entryNames = named.entries;
  Status opened = OpenFile(platform, named.file, hold, true, &nest->file);
  if (opened.ok()) opened = nest->file->State(&nest->openedState);
  if (!opened.ok()) return opened;
  return ReadArchiveNest(named.entries, nest);
}

Status ReadArchiveNest(const std::vector<std::string>& entries, ArchiveNest* nest) {
  nest->sources.clear();
  nest->levels.clear();
  std::uint64_t size = 0;
  if (Status sized = nest->file->Size(&size); !sized.ok()) return sized;
  nest->sources.push_back(std::make_unique<FileSource>(*nest->file, size));
  NestLevel level;
  level.name = nest->fileName;
  for (std::size_t i = 0;; ++i) {
    ArchiveSource& source = *nest->sources.back();
    if (i > 0) {
      bool isTemplate = false;
      if (Status read = ReadsAsTemplate(source, &isTemplate); !read.ok()) return read;
      if (isTemplate) return Status::Error("a template, not an archive");
    }
    MixReadProgress progress;
    if (Status read = ReadMixArchive(source, &level.archive, &progress); !read.ok()) return read;
    nest->levels.push_back(level);
    if (i + 1 == entries.size()) return Status::Ok();

    const std::string& name = entries[i];
    const MixEntry* entry = FindNamedEntry(level.archive, name);
    if (entry == nullptr) return Status::Error(NoEntryCause(name));
    nest->levels.back().through = *entry;
    nest->sources.push_back(std::make_unique<EntrySource>(source, level.archive, *entry));
    level.start += level.archive.bodyStart + entry->offset;
    level.name += std::string(kEntrySeparator) + name;
  }
}

const MixEntry* FindNamedEntry(const MixArchive& archive, const std::string& name) {
  std::uint32_t id = 0;
  if (!ParseMixIdText(name, &id)) id = MixId(name);
  return FindMixEntry(archive, id);
}

std::string NoEntryCause(const std::string& name) {
  std::uint32_t id = 0;
  if (!ParseMixIdText(name, &id)) id = MixId(name);
  return "no entry " + QuoteName(name) + " (id " + MixIdText(id) + ")";
}

EntryFile::EntryFile(ArchiveSource& outer, const MixArchive& archive, const MixEntry& entry)
    : entry_(outer, archive, entry) {}

EntryFile::EntryFile(ArchiveNest nest, const MixEntry& entry)
    : nest_(std::move(nest)), entry_(*nest_.sources.back(), nest_.innermost(), entry) {
  nest_.levels.back().through = entry;
}

Status EntryFile::Size(std::uint64_t* size) {
  *size = entry_.Size();
  return Status::Ok();
}

Status EntryFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) {
  Status status = entry_.ReadAt(offset, static_cast<std::uint8_t*>(buffer), n, read);
  if (status.ok()) return status;
  // The template's own line says "cannot read" before the file's name.
  constexpr std::string_view kCannotRead = "cannot read: ";
  std::string message = status.message();
  if (message.compare(0, kCannotRead.size(), kCannotRead) == 0) message.erase(0, kCannotRead.size());
  return Status::Error(message);
}

Status EntryFile::WriteAt(std::uint64_t, const void*, std::size_t) { return OnlyRead(); }
Status EntryFile::Truncate(std::uint64_t) { return OnlyRead(); }

Status EntryFile::FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) {
  *end = entry_.Size();
  *start = from < *end ? from : *end;
  return Status::Ok();
}

Status EntryFile::Sync() { return OnlyRead(); }

Status EntryFile::State(FileState* state) {
  *state = FileState();
  state->size = entry_.Size();
  return Status::Ok();
}

Status EntryFile::Look(FileLook* look) {
  *look = FileLook();
  look->kind = FileKind::kFile;
  look->readOnly = true;
  return Status::Ok();
}

Status EntryFile::Metadata(FileMetadata*) { return OnlyRead(); }
Status EntryFile::CheckAlone() { return Status::Ok(); }

Status EntryFile::Close() {
  if (!nest_.file) return Status::Ok();
  nest_.sources.clear();
  const Status closed = nest_.file->Close();
  nest_.file.reset();
  return closed;
}

std::intptr_t EntryFile::SystemHandle() const { return -1; }

Status LeadsIntoArchive(Platform& platform, const std::string& name, ArchiveName* named,
                        bool* inArchive) {
  *inArchive = false;
  if (FindEntrySeparator(name, 0) == std::string::npos) return Status::Ok();
  return ReadArchiveName(platform, name, named, inArchive);
}

Status OpenNamedFile(Platform& platform, const std::string& name, FileHold hold,
                     std::unique_ptr<File>* file) {
  ArchiveName named;
  bool inArchive = false;
  if (Status read = LeadsIntoArchive(platform, name, &named, &inArchive); !read.ok()) return read;
  if (!inArchive) {
    return AfterAnotherRunsPut(platform, name,
                               [&] { return OpenFile(platform, name, hold, true, file); });
  }
  ArchiveNest nest;
  if (Status opened = OpenArchiveNest(platform, named, hold, &nest); !opened.ok()) {
    if (nest.file) (void)nest.file->Close();
    return opened;
  }
  const std::string& last = named.entries.back();
  const MixEntry* entry = FindNamedEntry(nest.innermost(), last);
  if (entry == nullptr) {
    (void)nest.file->Close();
    return Status::Error(NoEntryCause(last));
  }
  const MixEntry found = *entry;
  *file = std::make_unique<EntryFile>(std::move(nest), found);
  return Status::Ok();
}

Status ExistingNamedFile(Platform& platform, const std::string& name) {
  ArchiveName named;
  bool inArchive = false;
  // A name that reads two ways is there: its open says why it is refused.
  if (Status read = LeadsIntoArchive(platform, name, &named, &inArchive); !read.ok()) {
    return Status::Ok();
  }
  if (inArchive) return ExistingFile(platform, named.file);
  return AfterAnotherRunsPut(platform, name, [&] { return ExistingFile(platform, name); });
}

Status ReadNamedFile(Platform& platform, const std::string& name, std::size_t limit,
                     std::vector<std::uint8_t>* bytes) {
  ArchiveName named;
  bool inArchive = false;
  if (Status read = LeadsIntoArchive(platform, name, &named, &inArchive); !read.ok()) return read;
  if (!inArchive) return ReadWholeFile(platform, name, limit, true, bytes);
  std::unique_ptr<File> entry;
  if (Status opened = OpenNamedFile(platform, name, FileHold::kRead, &entry); !opened.ok()) {
    return opened;
  }
  return ReadAndCloseEntry(*entry, limit, bytes);
}

Status ReadAndCloseEntry(File& entry, std::size_t limit, std::vector<std::uint8_t>* bytes) {
  std::uint64_t size = 0;
  (void)entry.Size(&size);
  bytes->assign(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit + 1)), 0);
  std::size_t read = 0;
  const Status status = entry.ReadAt(0, bytes->data(), bytes->size(), &read);
  bytes->resize(read);
  const Status closed = entry.Close();
  return status.ok() ? closed : status;
}

}  // namespace varnosk
