// Finding the archive a target names, and the listing run.

#include "archive/archive_run.h"

#include <memory>
#include <vector>

#include "archive/archive_listing.h"
#include "archive/entry_file.h"
#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

bool EndsWithMix(std::string_view name) {
  // The last four characters, each a byte of its own.
  const std::size_t characters = TextLength(name);
  if (characters < 4 || CharPosition(name, characters - 4) != name.size() - 4) return false;
  std::string end(name.substr(name.size() - 4));
  for (char& c : end) c = AsciiUpper(c);
  return end == ".MIX";
}

ArchiveRun Refuse(RunSettings& settings, Platform& platform, const std::string& name,
                  const std::string& cause) {
  platform.WriteLine(LimitText("Error: " + QuoteName(name) + ": " + cause));
  NoteFailure(settings, name, cause);
  return ArchiveRun::kRefused;
}

// Whether the entry at the end of a target's name is an archive to list;
// fails where a read fails.
Status IsArchiveEntry(const std::string& name, ArchiveSource& entry, bool* isArchive) {
  *isArchive = false;
  bool isTemplate = false;
  if (Status read = ReadsAsTemplate(entry, &isTemplate); !read.ok() || isTemplate) return read;
  std::uint32_t id = 0;
  if (!ParseMixIdText(name, &id)) {
    *isArchive = EndsWithMix(name);
    return Status::Ok();
  }
  MixArchive archive;
  MixReadProgress progress;
  const Status read = ReadMixArchive(entry, &archive, &progress);
  *isArchive = read.ok();
  // Only a failed read is a failure here; a failed check says it is none.
  return progress.readFailed ? read : Status::Ok();
}

// The run's listing of the archive in the source, named `name`: its
// entries as far as its index can be read, then the summary, or the line
// of what is wrong with it.
ArchiveRun ListArchive(RunSettings& settings, Platform& platform, ArchiveSource& source,
                       const std::string& name, bool withOptions) {
  MixArchive archive;
  MixReadProgress progress;
  Status read = ReadMixArchive(source, &archive, &progress);
  if (read.ok() && withOptions) {
    return Refuse(settings, platform, name,
                  "an archive is only listed, with no options; its templates are shown and "
                  "edited as ARCHIVE::NAME");
  }
  if (read.ok()) read = CheckMixChecksum(source, archive);
  std::string lines;
  std::uint32_t templates = 0;
  if (progress.indexRead) {
    const Status listed = ListMixEntries(source, archive, &lines, &templates);
    if (read.ok()) read = listed;
  }
  if (read.ok()) lines += MixSummaryLine(archive, templates);
  platform.Write(lines);
  if (!read.ok()) return Refuse(settings, platform, name, read.message());
  return ArchiveRun::kListed;
}

}  // namespace

ArchiveRun HandleArchiveTarget(RunSettings& settings, Platform& platform,
                               const ArgumentList& arguments) {
  if (arguments.size() < 2 || TextLength(arguments[1]) > kMaxTextLength) {
    return ArchiveRun::kNotArchive;
  }
  const std::string& target = arguments[1];
  std::string archiveName = target;
  std::vector<std::string> entryNames;
  if (FindEntrySeparator(target, 0) == std::string::npos) {
    if (!EndsWithMix(target) || !FileExists(platform, target)) return ArchiveRun::kNotArchive;
  } else {
    ArchiveName named;
    bool found = false;
    if (Status read = ReadArchiveName(platform, target, &named, &found); !read.ok()) {
      return Refuse(settings, platform, target, read.message());
    }
    if (!found) return ArchiveRun::kNotArchive;
    archiveName = named.file;
    entryNames = named.entries;
  }

  std::unique_ptr<File> file;
  std::uint64_t size = 0;
  Status opened = OpenFile(platform, archiveName, FileHold::kRead, true, &file);
  if (opened.ok()) opened = file->Size(&size);
  if (!opened.ok()) {
    // A plain name that cannot be opened is reported as a template's is.
    if (entryNames.empty()) return ArchiveRun::kNotArchive;
    return Refuse(settings, platform, archiveName, opened.message());
  }
  // The file is only read: what closing it could say changes nothing.
  struct Closer {
    File& file;
    ~Closer() { (void)file.Close(); }
  } closer{*file};

  std::vector<std::unique_ptr<ArchiveSource>> levels;
  levels.push_back(std::make_unique<FileSource>(*file, size));
  if (entryNames.empty()) {
    bool isTemplate = false;
    if (Status read = ReadsAsTemplate(*levels.back(), &isTemplate); !read.ok()) {
      return Refuse(settings, platform, archiveName, read.message());
    }
    if (isTemplate) return ArchiveRun::kNotArchive;
  }

  std::string levelName = archiveName;
  MixArchive archive;
  for (std::size_t i = 0;; ++i) {
    ArchiveSource& source = *levels.back();
    if (i == entryNames.size()) {
      return ListArchive(settings, platform, source, levelName, arguments.size() > 2);
    }
    MixReadProgress progress;
    if (Status read = ReadMixArchive(source, &archive, &progress); !read.ok()) {
      return Refuse(settings, platform, levelName, read.message());
    }

    const std::string& name = entryNames[i];
    const MixEntry* entry = FindNamedEntry(archive, name);
    if (entry == nullptr) return Refuse(settings, platform, levelName, NoEntryCause(name));
    auto inner = std::make_unique<EntrySource>(source, archive, *entry);
    levelName += std::string(kEntrySeparator) + name;
    if (i + 1 == entryNames.size()) {
      bool isArchive = false;
      if (Status looked = IsArchiveEntry(name, *inner, &isArchive); !looked.ok()) {
        return Refuse(settings, platform, levelName, looked.message());
      }
      // Any other entry is shown, drawn and edited as a loose file is.
      if (!isArchive) return ArchiveRun::kEntry;
    } else {
      bool isTemplate = false;
      if (Status looked = ReadsAsTemplate(*inner, &isTemplate); !looked.ok()) {
        return Refuse(settings, platform, levelName, looked.message());
      }
      if (isTemplate) return Refuse(settings, platform, levelName, "a template, not an archive");
    }
    levels.push_back(std::move(inner));
  }
}

}  // namespace varnosk
