// TheaterPaletteName and ReadTheaterPalette.

#include "archive/theater_palette.h"

#include <memory>
#include <string_view>
#include <utility>

#include "archive/entry_file.h"
#include "run_settings.h"

namespace varnosk {
namespace {

struct Theater {
  std::string_view extension;
  std::string_view palette;
};

// Extensions are stored in upper case with their dot, four characters each, to match the
// upper-cased tail compared below.
constexpr Theater kTheaters[] = {
    {".TEM", "TEMPERAT.PAL"},
    {".SNO", "SNOW.PAL"},
    {".INT", "INTERIOR.PAL"},
    {".DES", "DESERT.PAL"},
};

}  // namespace

// Takes the last four characters as the extension: "hill01.sno" gives ".SNO" and so "SNOW.PAL".
std::string TheaterPaletteName(const std::string& entryName) {
  std::uint32_t id = 0;
  if (entryName.size() < 4 || ParseMixIdText(entryName, &id)) return std::string();
  std::string extension = entryName.substr(entryName.size() - 4);
  for (char& c : extension) c = AsciiUpper(c);
  for (const Theater& theater : kTheaters) {
    if (extension == theater.extension) return std::string(theater.palette);
  }
  return std::string();
}

// Having no palette to offer is not a failure: those paths return Ok and leave *paletteName empty.
// Until the palette entry is found, a failure is reported under the target's own name.
Status ReadTheaterPalette(Platform& platform, const std::string& target, std::size_t limit,
                          std::string* paletteName, std::vector<std::uint8_t>* bytes,
                          std::string* failedName) {
  paletteName->clear();
  bytes->clear();
  *failedName = target;
  ArchiveName named;
  bool inArchive = false;
  if (Status read = LeadsIntoArchive(platform, target, &named, &inArchive); !read.ok()) return read;
  if (!inArchive || named.entries.empty()) return Status::Ok();
  // The last entry is the template itself; those before it are the archives it is nested in.
  const std::string palette = TheaterPaletteName(named.entries.back());
  if (palette.empty()) return Status::Ok();

  ArchiveNest nest;
  const Status opened = OpenArchiveNest(platform, named, FileHold::kRead, &nest);
  const MixEntry* entry = opened.ok() ? FindNamedEntry(nest.innermost(), palette) : nullptr;
  if (entry == nullptr) {
    if (nest.file) (void)nest.file->Close();
    // Carries the failure if the archives did not open, and is Ok if they did but hold no such
    // palette.
    return opened;
  }
  // The palette's whole name: the target's, its last entry replaced.
  *failedName = target.substr(0, target.size() - named.entries.back().size()) + palette;
  // Copied before the nest is moved away on the next line, since the pointer was obtained from the
  // nest's archive.
  const MixEntry found = *entry;
  EntryFile file(std::move(nest), found);
  // The name is set only after this succeeds, so a failed read leaves *paletteName empty.
  if (Status read = ReadAndCloseEntry(file, limit, bytes); !read.ok()) return read;
  *paletteName = palette;
  return Status::Ok();
}

}  // namespace varnosk
