// The listing of an archive: names, and what each template entry holds.

#include "archive/archive_listing.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "archive/mix_names.h"
#include "run_settings.h"
#include "template/template_file.h"
#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

// A name list larger than this is read only this far: the game's name
// lists hold a few hundred names.
constexpr std::size_t kMaxNameListBytes = 1 << 20;

// The default state means "no template"; ListMixEntries relies on it for entries it cannot read.
// The mask stays empty unless the header was accepted and the mask was asked for.
struct TemplateSummary {
  bool isTemplate = false;
  TemplateHeader header;
  std::string mask;
};

// Reads the header of a template in the source and, where it reads as one,
// its mask as the report shows it.
Status SummarizeTemplate(ArchiveSource& source, bool withMask, TemplateSummary* summary) {
  std::uint8_t start[kTemplateHeaderSize] = {};
  std::size_t got = 0;
  if (Status read = source.ReadAt(0, start, sizeof start, &got); !read.ok()) return read;
  // Reads a little-endian number out of the header bytes: 34 12 gives 0x34 | 0x12 << 8 = 0x1234.
  // Bytes past what was read count as 0, so a source shorter than a header never exposes memory
  // outside the buffer.
  const auto value = [&](std::uint32_t position, std::uint8_t byteCount) {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < byteCount && position + i < got; ++i) {
      result |= std::uint32_t{start[position + i]} << (8 * i);
    }
    return result;
  };
  TemplateRefusal refusal;
  summary->isTemplate = CheckTemplateHeader([&] { return source.Size(); }, value,
                                            &summary->header, &refusal);
  if (!summary->isTemplate || !withMask) return Status::Ok();
  const TemplateHeader& header = summary->header;
  // A 1x1 template with multiple entries shows one type, any other one per cell, cut to the bytes
  // left after the table's start: with 9 cells, a size of 1000 and an offset of 996, 4 are shown.
  // The subtraction is unsigned, so it needs an offset no greater than the size.
  std::uint64_t shown = IsOneByOneMultiple(header) ? 1 : header.cellCount;
  shown = std::min<std::uint64_t>(shown, source.Size() - header.typeTableOffset);
  std::vector<std::uint8_t> types(static_cast<std::size_t>(shown));
  if (Status read = source.ReadAt(header.typeTableOffset, types.data(), types.size(), &got);
      !read.ok()) {
    return read;
  }
  // Runs to the count actually read, so a short read shortens the mask instead of adding codes for
  // unread zero bytes.
  for (std::size_t i = 0; i < got; ++i) summary->mask += TypeCode(types[i]);
  return Status::Ok();
}

// Whether the entry's bytes lie where they can be read.
bool Readable(const ArchiveSource& source, const MixArchive& archive, const MixEntry& entry) {
  // The sum is made in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and
  // pass. The end is then held against both the declared body and the real size of the source,
  // since a cut-off archive can satisfy the first alone.
  const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
  return end <= archive.bodySize && archive.bodyStart + end <= source.Size();
}

// The names of the archive's own name list, by id.
Status ReadOwnNames(ArchiveSource& source, const MixArchive& archive,
                    std::unordered_map<std::uint32_t, std::string>* names) {
  const MixEntry* list = nullptr;
  // The search does not stop at a match, so among several entries with this id the last one is
  // used.
  for (const MixEntry& entry : archive.entries) {
    if (entry.id == kMixNameListId) list = &entry;
  }
  // A missing or unreadable list is no error: the map stays empty and the listing falls back on
  // the built-in names.
  if (list == nullptr || !Readable(source, archive, *list)) return Status::Ok();
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(list->size, kMaxNameListBytes));
  std::size_t got = 0;
  EntrySource entry(source, archive, *list);
  if (Status read = entry.ReadAt(0, bytes.data(), bytes.size(), &got); !read.ok()) return read;
  for (std::string& name : ReadMixNameList(bytes.data(), got)) {
    // emplace keeps the first name stored for an id and ignores later ones. The name is moved only
    // inside emplace, after MixId has read it.
    names->emplace(MixId(name), std::move(name));
  }
  return Status::Ok();
}

// The name as a field of its own: what could end the field or the line, or
// be taken for an escape, is escaped.
std::string NameField(std::string_view name) {
  // Takes the quotes off again and keeps the escapes; this depends on QuoteName adding exactly one
  // character at each end.
  const std::string quoted = QuoteName(name);
  return quoted.substr(1, quoted.size() - 2);
}

std::string Counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Judges by the header alone, without reading the type table. The result is set to false when the
// read fails, so it is defined on every path.
Status ReadsAsTemplate(ArchiveSource& source, bool* isTemplate) {
  TemplateSummary summary;
  const Status read = SummarizeTemplate(source, false, &summary);
  *isTemplate = read.ok() && summary.isTemplate;
  return read;
}

// Appends one line of eight tab-separated fields per entry to lines, which is not cleared first,
// while the template count restarts at 0. A failed read ends the listing at once, leaving the
// lines and the count of the entries before it.
Status ListMixEntries(ArchiveSource& source, const MixArchive& archive, std::string* lines,
                      std::uint32_t* templates) {
  *templates = 0;
  std::unordered_map<std::uint32_t, std::string> ownNames;
  if (Status read = ReadOwnNames(source, archive, &ownNames); !read.ok()) return read;
  for (const MixEntry& entry : archive.entries) {
    std::string name;
    // The archive's own list takes precedence, then the fixed name for the list entry itself, then
    // the built-in names; an id unknown to all of them shows "-".
    if (const auto own = ownNames.find(entry.id); own != ownNames.end()) {
      name = own->second;
    } else if (entry.id == kMixNameListId) {
      name = kMixNameListName;
    } else {
      name = BuiltInMixName(entry.id);
    }
    std::string line = MixIdText(entry.id) + "\t" + (name.empty() ? "-" : NameField(name)) +
                       "\t" + std::to_string(entry.offset) + "\t" + std::to_string(entry.size);
    TemplateSummary summary;
    if (Readable(source, archive, entry)) {
      EntrySource bytes(source, archive, entry);
      if (Status read = SummarizeTemplate(bytes, true, &summary); !read.ok()) return read;
    }
    if (summary.isTemplate) {
      const TemplateHeader& header = summary.header;
      line += "\t" + std::to_string(header.width) + "x" + std::to_string(header.height) + "\t" +
              std::to_string(header.cellCount) + "\t" +
              (IsOneByOneMultiple(header) ? "Yes" : "No") + "\t" + summary.mask;
      ++*templates;
    } else {
      // Four dashes stand in for size, cell count, multiple flag and mask, so the line has as many
      // fields as a template's.
      line += "\t-\t-\t-\t-";
    }
    *lines += line + "\n";
  }
  return Status::Ok();
}

// Builds a line such as "12 entries (1 template), Red Alert header, checksum, body 4096 bytes",
// newline included. The template count is the one ListMixEntries produced.
std::string MixSummaryLine(const MixArchive& archive, std::uint32_t templates) {
  std::string line = Counted(archive.entries.size(), "entry", "entries") + " (" +
                     Counted(templates, "template", "templates") + "), ";
  line += archive.kind == MixKind::kRedAlert ? "Red Alert header" : "Tiberian Dawn header";
  if (archive.checksummed()) line += ", checksum";
  if (archive.encrypted()) line += ", encrypted index";
  line += ", body " + Counted(archive.bodySize, "byte", "bytes") + "\n";
  return line;
}

}  // namespace varnosk
