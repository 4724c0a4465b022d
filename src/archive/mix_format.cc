// The MIX layout: ids, the header and index, and their checks.

#include "archive/mix_format.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "run_settings.h"

namespace varnosk {
namespace {

// Decodes an archive's layout from bytes the caller has already read, and computes and looks up
// entry ids. The order matters: ReadMixStart sets the kind, flags and index start, ReadMixHeader
// derives the body's place from them, ReadMixEntries fills the index, and CheckMixIndex then tests
// the whole. An encrypted header and index must be decrypted before they are passed in.
// FindMixEntry bisects, so it depends on the order that CheckMixIndex enforces.
std::uint32_t Value32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::uint16_t Value16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The order in which the game bisects the index.
bool SortsBefore(std::uint32_t a, std::uint32_t b) {
  // Ids compare as signed numbers, so 0xD78DD8CF, which is negative, sorts before 0x00000001.
  return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b);
}

std::string Hex32(std::uint32_t value) {
  // Room for "0x", eight digits and the closing null.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiUpper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes the name in groups of four characters, upper-cased, the first in the low byte; a short
// last group is filled with zeros. Before each group is added, the id is rotated left by one bit.
// For "ABCDE" the first group gives 0x44434241, which rotates to 0x88868482, and adding 0x45 for
// the "E" gives 0x888684C7. An empty name gives 0.
std::uint32_t MixId(std::string_view name) {
  std::uint32_t id = 0;
  for (std::size_t at = 0; at < name.size(); at += 4) {
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4 && at + i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(AsciiUpper(name[at + i]));
      group |= std::uint32_t{c} << (8 * i);
    }
    // The sum wraps at 32 bits, and the wrapped value is part of the id.
    id = ((id << 1) | (id >> 31)) + group;
  }
  return id;
}

std::string MixIdText(std::uint32_t id) { return Hex32(id); }

// Exactly ten characters are accepted, so "0x1F" is not an id but an ordinary name. *id is left as
// it was on failure.
bool ParseMixIdText(std::string_view text, std::uint32_t* id) {
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  *id = value;
  return true;
}

std::uint64_t StoredIndexSize(std::uint32_t count, bool encrypted) {
  const std::uint64_t plain = kMixHeaderSize + std::uint64_t{kMixEntrySize} * count;
  if (!encrypted) return plain;
  // Rounds up to whole cipher blocks, since the header and entries are encrypted as one run. One
  // entry takes 6 + 12 = 18 bytes, stored as 24.
  return (plain + kMixBlockSize - 1) / kMixBlockSize * kMixBlockSize;
}

// Only the first n bytes are looked at; fileSize serves the messages alone. On success the archive
// has no entries or body place yet.
Status ReadMixStart(const std::uint8_t* bytes, std::size_t n, std::uint64_t fileSize,
                    MixArchive* archive) {
  const auto tooShort = [&] {
    return Status::Error("too short for an archive's header (" + std::to_string(fileSize) +
                         " bytes)");
  };
  *archive = MixArchive();
  if (n < 2) return tooShort();
  // A nonzero first word is the entry count of the older layout, which has no flags. Zero there
  // means that a flags field comes first, so an older archive with no entries cannot be told apart
  // and is read as the newer kind.
  if (Value16(bytes) != 0) {
    if (n < kMixHeaderSize) return tooShort();
    archive->kind = MixKind::kTiberianDawn;
    archive->indexStart = 0;
    return Status::Ok();
  }
  if (n < kMixFlagsSize) return tooShort();
  archive->kind = MixKind::kRedAlert;
  archive->flags = Value32(bytes);
  // Refused before the encrypted bit is acted on, since an unknown flag could change the layout
  // that follows.
  if (const std::uint32_t unknown = archive->flags & ~kMixKnownFlags; unknown != 0) {
    return Status::Error("unknown flag bits " + Hex32(unknown) + " in its header");
  }
  if (!archive->encrypted()) {
    if (n < kMixFlagsSize + kMixHeaderSize) return tooShort();
    archive->indexStart = kMixFlagsSize;
    return Status::Ok();
  }
  // The key block, and at least the one block that holds the count.
  if (n < kMixFlagsSize + kMixKeyBlockSize + kMixBlockSize) {
    return Status::Error("too short for an encrypted archive's key block and header (" +
                         std::to_string(fileSize) + " bytes)");
  }
  std::copy(bytes + kMixFlagsSize, bytes + kMixFlagsSize + kMixKeyBlockSize,
            archive->keyBlock.begin());
  archive->indexStart = kMixFlagsSize + kMixKeyBlockSize;
  return Status::Ok();
}

void ReadMixHeader(const std::uint8_t* header, MixArchive* archive) {
  archive->entries.clear();
  archive->bodySize = Value32(header + 2);
  // The entry count is used here but not kept; the caller passes it to ReadMixEntries. For an
  // encrypted archive with one entry the body starts at 84 + 24 = 108.
  archive->bodyStart = archive->indexStart + StoredIndexSize(Value16(header), archive->encrypted());
}

void ReadMixEntries(const std::uint8_t* records, std::size_t count, MixArchive* archive) {
  archive->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* record = records + i * kMixEntrySize;
    archive->entries[i] = {Value32(record), Value32(record + 4), Value32(record + 8)};
  }
}

Status CheckMixIndex(const MixArchive& archive, std::uint64_t fileSize) {
  // The length must match exactly, so both a cut-off file and one with extra bytes at its end are
  // refused.
  if (archive.FileLength() != fileSize) {
    return Status::Error(std::string(archive.encrypted() ? "its decrypted header" : "its header") +
                         " gives a length of " + std::to_string(archive.FileLength()) +
                         " bytes, but it has " + std::to_string(fileSize));
  }
  for (const MixEntry& entry : archive.entries) {
    // Added in 64 bits: an offset of 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and
    // pass. An entry may end exactly at the body's end.
    if (std::uint64_t{entry.offset} + entry.size > archive.bodySize) {
      return Status::Error("entry " + Hex32(entry.id) + " (offset " +
                           std::to_string(entry.offset) + ", size " + std::to_string(entry.size) +
                           ") lies outside its body of " + std::to_string(archive.bodySize) +
                           " bytes");
    }
  }
  // Tested before the order, so that equal ids are reported as duplicates even where they are not
  // neighbours; the sort check would call them unsorted.
  std::unordered_set<std::uint32_t> seen;
  for (const MixEntry& entry : archive.entries) {
    if (!seen.insert(entry.id).second) {
      return Status::Error("two entries have the id " + Hex32(entry.id));
    }
  }
  for (std::size_t i = 1; i < archive.entries.size(); ++i) {
    const std::uint32_t before = archive.entries[i - 1].id;
    const std::uint32_t after = archive.entries[i].id;
    if (!SortsBefore(before, after)) {
      return Status::Error("its index is not sorted as the game searches it: " + Hex32(before) +
                           " comes before " + Hex32(after));
    }
  }
  return Status::Ok();
}

const MixEntry* FindMixEntry(const MixArchive& archive, std::uint32_t id) {
  // The result points into archive.entries, so it holds only while that vector is unchanged.
  const auto found =
      std::lower_bound(archive.entries.begin(), archive.entries.end(), id,
                       [](const MixEntry& entry, std::uint32_t wanted) {
                         return SortsBefore(entry.id, wanted);
                       });
  // The search stops at the first id that does not sort before the wanted one, which may be a
  // different entry.
  if (found == archive.entries.end() || found->id != id) return nullptr;
  return &*found;
}

std::vector<std::string> ReadMixNameList(const std::uint8_t* bytes, std::size_t n) {
  std::vector<std::string> names;
  if (n < kMixNameListHeaderSize) return names;
  // The count is only an upper limit. The loop also stops at the end of the bytes, so a count that
  // is too large yields just the names that are there.
  const std::uint32_t count = Value32(bytes + 32 + 4 * 4);
  std::size_t at = kMixNameListHeaderSize;
  while (names.size() < count && at < n) {
    const auto* end = std::find(bytes + at, bytes + n, std::uint8_t{0});
    if (end == bytes + n) break;  // a name cut off by the entry's end
    names.emplace_back(reinterpret_cast<const char*>(bytes + at), static_cast<std::size_t>(end - (bytes + at)));
    // Steps past the null, so an empty name still moves forward by one byte and is kept in the
    // list.
    at = static_cast<std::size_t>(end - bytes) + 1;
  }
  return names;
}

}  // namespace varnosk
