// Finding the archive a target names, and the listing run.

#include "archive/archive_run.h"

#include <memory>
#include <vector>

#include "archive/archive_listing.h"
#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

constexpr std::string_view kSeparator = kEntrySeparator;

// Where the separator first stands at or after byte `from`, never inside a
// kept wide character; npos where it does not.
std::size_t FindSeparator(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); at += CharBytesAt(text, at)) {
    if (text.compare(at, kSeparator.size(), kSeparator) == 0) return at;
  }
  return std::string_view::npos;
}

bool EndsWithMix(std::string_view name) {
  // The last four characters, each a byte of its own.
  const std::size_t characters = TextLength(name);
  if (characters < 4 || CharPosition(name, characters - 4) != name.size() - 4) return false;
  std::string end(name.substr(name.size() - 4));
  for (char& c : end) c = AsciiUpper(c);
  return end == ".MIX";
}

// The parts of a name between its separators.
std::vector<std::string> SplitEntryNames(std::string_view names) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = FindSeparator(names, 0);
    parts.emplace_back(names.substr(0, at));
    if (at == std::string_view::npos) return parts;
    names.remove_prefix(at + kSeparator.size());
  }
}

ArchiveRun Refuse(RunSettings& settings, Platform& platform, const std::string& name,
                  const std::string& cause) {
  platform.WriteLine(LimitText("Error: " + QuoteName(name) + ": " + cause));
  NoteFailure(settings, name, cause);
  return ArchiveRun::kRefused;
}

// Where the target's archive file ends in the name: the one place before a
// separator where a file has the name. Sets *refusal where the name could
// be read two ways.
std::size_t FindArchivePart(Platform& platform, const std::string& target, std::string* refusal) {
  std::vector<std::size_t> found;
  for (std::size_t at = FindSeparator(target, 0); at != std::string::npos;
       at = FindSeparator(target, at + 1)) {
    if (FileExists(platform, target.substr(0, at))) found.push_back(at);
  }
  if (found.empty()) return std::string::npos;
  if (FileExists(platform, target)) {
    *refusal = "ambiguous: both the file " + QuoteName(target) + " and the archive " +
               QuoteName(target.substr(0, found[0])) + " exist";
  } else if (found.size() > 1) {
    *refusal = "ambiguous: both the archive " + QuoteName(target.substr(0, found[0])) +
               " and the archive " + QuoteName(target.substr(0, found[1])) + " exist";
  }
  return found[0];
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
                  "an archive is only listed, with no options; showing and editing its entries "
                  "is not yet supported");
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
  if (FindSeparator(target, 0) == std::string::npos) {
    if (!EndsWithMix(target) || !FileExists(platform, target)) return ArchiveRun::kNotArchive;
  } else {
    std::string ambiguous;
    const std::size_t at = FindArchivePart(platform, target, &ambiguous);
    if (at == std::string::npos) return ArchiveRun::kNotArchive;
    if (!ambiguous.empty()) return Refuse(settings, platform, target, ambiguous);
    archiveName = target.substr(0, at);
    entryNames = SplitEntryNames(std::string_view(target).substr(at + kSeparator.size()));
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
    std::uint32_t id = 0;
    if (!ParseMixIdText(name, &id)) id = MixId(name);
    const MixEntry* entry = FindMixEntry(archive, id);
    if (entry == nullptr) {
      return Refuse(settings, platform, levelName,
                    "no entry " + QuoteName(name) + " (id " + MixIdText(id) + ")");
    }
    auto inner = std::make_unique<EntrySource>(source, archive, *entry);
    levelName += std::string(kSeparator) + name;
    if (i + 1 == entryNames.size()) {
      bool isArchive = false;
      if (Status looked = IsArchiveEntry(name, *inner, &isArchive); !looked.ok()) {
        return Refuse(settings, platform, levelName, looked.message());
      }
      if (!isArchive) {
        return Refuse(settings, platform, levelName,
                      "showing and editing an entry inside an archive is not yet supported");
      }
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
