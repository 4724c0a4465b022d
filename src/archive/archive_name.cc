/*
 * Splits a name such as A.MIX::B into a file on disk and the entries inside it. ReadArchiveName
 * tries each separator as the end of the file's name, goes on only if exactly one fits, and gives
 * the rest to SplitEntryNames. Both find separators through FindEntrySeparator, which steps by
 * whole characters.
 */
#include "archive/archive_name.h"

#include "run_settings.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

constexpr std::string_view kSeparator = kEntrySeparator;

}  // namespace

std::size_t FindEntrySeparator(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); at += CharBytesAt(text, at)) {
    if (text.compare(at, kSeparator.size(), kSeparator) == 0) return at;
  }
  return std::string_view::npos;
}

std::vector<std::string> SplitEntryNames(std::string_view names) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = FindEntrySeparator(names, 0);
    parts.emplace_back(names.substr(0, at));
    if (at == std::string_view::npos) return parts;
    // What follows the last separator is kept as a part even when empty: A:: gives A and an empty
    // name.
    names.remove_prefix(at + kSeparator.size());
  }
}

Status ReadArchiveName(Platform& platform, const std::string& name, ArchiveName* read,
                       bool* found) {
  *found = false;
  read->file = name;
  read->entries.clear();
  std::vector<std::size_t> files;
  // The search resumes one byte on, not past the separator, so overlapping ones count too: A:::B
  // tests A and A: as files.
  for (std::size_t at = FindEntrySeparator(name, 0); at != std::string::npos;
       at = FindEntrySeparator(name, at + 1)) {
    if (FileExists(platform, name.substr(0, at))) files.push_back(at);
  }
  // Here read->file still holds the whole name, with no entries.
  if (files.empty()) return Status::Ok();
  const std::string archive = name.substr(0, files[0]);
  FileLook whole;
  if (Status looked = platform.LookAt(name, true, &whole); !looked.ok()) return looked;
  if (whole.kind == FileKind::kFile || whole.kind == FileKind::kOther ||
      whole.kind == FileKind::kFolder) {
    return Status::Error("ambiguous: both the " +
                         std::string(whole.kind == FileKind::kFolder ? "folder " : "file ") +
                         QuoteName(name) + " and the archive " + QuoteName(archive) + " exist");
  }
  if (files.size() > 1) {
    return Status::Error("ambiguous: both the archive " + QuoteName(archive) +
                         " and the archive " + QuoteName(name.substr(0, files[1])) + " exist");
  }
  *found = true;
  read->file = archive;
  read->entries = SplitEntryNames(std::string_view(name).substr(files[0] + kSeparator.size()));
  return Status::Ok();
}

}  // namespace varnosk
