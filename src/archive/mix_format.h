// The MIX archives in which the game keeps its templates and palettes: the
// layout of their header and index, the id by which an entry is found, and
// the checks an archive must pass before anything reads or writes its
// entries. Plain routines over bytes in memory: reading them from a file is
// mix_reader.h's, the crypto mix_crypto.h's.
//
// Every integer is little-endian; an archive has no signature.
//
//   Tiberian Dawn header (the first u16 is not 0):
//     0      2    count: entries in the index
//     2      4    body size in bytes
//     6      12·count  the index
//     6+12·count      the body; the entries' offsets count from here
//
//   Red Alert header (the first u16 is 0):
//     0      4    flags: 0x00010000 a checksum follows the body,
//                 0x00020000 the index is encrypted; no other bit is known
//     4      ...  without encryption, the Tiberian Dawn header from here on:
//                 the body starts at 4 + 6 + 12·count
//     4      80   with encryption, the key block: two 40-byte numbers, each
//                 raised to 65537 modulo the game's public key N and cut to
//                 39 bytes; the first 56 of those 78 bytes are the Blowfish
//                 key of what follows
//     84     8·k  count, body size and the index, encrypted with Blowfish
//                 (ECB) and padded with zeros to k = ceil((6 + 12·count)/8)
//                 blocks; the body starts at 84 + 8·k
//
//   index entry (12 bytes): u32 id, u32 offset (from the body start), u32
//   size; sorted by id compared as signed 32-bit integers, for the game finds
//   an entry by bisection.
//
//   The file ends at body start + body size, or 20 bytes later where the
//   checksum flag is set: those 20 bytes are the SHA-1 of the body.
//
//   An entry may itself be an archive; its offsets count from its own body
//   start.
//
//   An entry "local mix database.dat" (id 0x54C2D545), where archive tools
//   add one, names the entries: a 32-byte id text, then u32 size, type,
//   version, game (0 Tiberian Dawn, 1 Red Alert) and count, then `count`
//   names, each ending in a NUL byte.

#ifndef VARNOSK_ARCHIVE_MIX_FORMAT_H_
#define VARNOSK_ARCHIVE_MIX_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace varnosk {

inline constexpr std::uint32_t kMixChecksumFlag = 0x00010000;
inline constexpr std::uint32_t kMixEncryptedFlag = 0x00020000;
inline constexpr std::uint32_t kMixKnownFlags = kMixChecksumFlag | kMixEncryptedFlag;

inline constexpr std::size_t kMixFlagsSize = 4;
inline constexpr std::size_t kMixHeaderSize = 6;  // count and body size
inline constexpr std::size_t kMixEntrySize = 12;
inline constexpr std::size_t kMixKeyBlockSize = 80;
inline constexpr std::size_t kMixKeyNumberSize = 40;  // each of the two numbers of the key block
inline constexpr std::size_t kMixKeyPartSize = 39;    // the bytes each number gives
inline constexpr std::size_t kMixKeySize = 56;        // the Blowfish key
inline constexpr std::size_t kMixBlockSize = 8;       // a Blowfish block
inline constexpr std::size_t kMixChecksumSize = 20;   // SHA-1

// The name of the entry in which archive tools list the names of the others.
inline constexpr std::string_view kMixNameListName = "local mix database.dat";
inline constexpr std::uint32_t kMixNameListId = 0x54C2D545;
// Its fixed part: the id text and five u32 fields.
inline constexpr std::size_t kMixNameListHeaderSize = 32 + 5 * 4;

// The two kinds of header the game reads.
enum class MixKind { kTiberianDawn, kRedAlert };

struct MixEntry {
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // from the body start
  std::uint32_t size = 0;

  bool operator==(const MixEntry&) const = default;
};

// What an archive's header and index say.
struct MixArchive {
  MixKind kind = MixKind::kTiberianDawn;
  std::uint32_t flags = 0;  // 0 for Tiberian Dawn
  std::array<std::uint8_t, kMixKeyBlockSize> keyBlock{};  // where the index is encrypted
  std::uint32_t bodySize = 0;
  std::uint64_t indexStart = 0;  // where the count is, once decrypted
  std::uint64_t bodyStart = 0;
  std::vector<MixEntry> entries;  // in index order

  bool checksummed() const { return (flags & kMixChecksumFlag) != 0; }
  bool encrypted() const { return (flags & kMixEncryptedFlag) != 0; }
  // Where the file must end: the body's end, and the checksum after it.
  std::uint64_t FileLength() const {
    return bodyStart + bodySize + (checksummed() ? kMixChecksumSize : 0);
  }
};

// The id of an entry's name, as the game computes it: the name upper-cased
// (ASCII letters only), taken in 4-byte little-endian groups, the last one
// padded with zero bytes; starting from 0, each group is added to the id
// rotated left by one bit.
std::uint32_t MixId(std::string_view name);

// The id as the listing shows it and an entry's name may give it: "0x" and
// eight upper-case hex digits.
std::string MixIdText(std::uint32_t id);
// Reads "0x" and exactly eight hex digits (either case); false for any
// other text.
bool ParseMixIdText(std::string_view text, std::uint32_t* id);

// The size of the index as stored: 12 bytes an entry after the 6 bytes of
// the header, and for an encrypted one padded to whole Blowfish blocks.
std::uint64_t StoredIndexSize(std::uint32_t count, bool encrypted);

// Reads the start of an archive, `n` bytes of it (the whole file where it is
// shorter than 4 + 80 bytes): its kind, its flags and, where the index is
// encrypted, its key block, and sets archive->indexStart. Fails with the
// cause for bytes that start no archive of either kind: unknown flag bits,
// a file too short for its header or its key block.
Status ReadMixStart(const std::uint8_t* bytes, std::size_t n, std::uint64_t fileSize,
                    MixArchive* archive);

// Reads the count and body size from the first 6 bytes of the (decrypted)
// header, clears the entries and sets the body start.
void ReadMixHeader(const std::uint8_t* header, MixArchive* archive);

// Reads `count` entries from their 12-byte records.
void ReadMixEntries(const std::uint8_t* records, std::size_t count, MixArchive* archive);

// The checks of an archive's header and index against the file (or the
// entry of an outer archive) of `fileSize` bytes that holds it, in the order
// they are made: its length, each entry inside the body, no id twice, the
// index in the game's order. Ok, or the cause of the first that fails.
Status CheckMixIndex(const MixArchive& archive, std::uint64_t fileSize);

// The entry with the id, found by bisection as the game finds it; null when
// the index has none.
const MixEntry* FindMixEntry(const MixArchive& archive, std::uint32_t id);

// The names that a name list entry's bytes hold, as many as it has whole;
// none for bytes too short for its fixed part.
std::vector<std::string> ReadMixNameList(const std::uint8_t* bytes, std::size_t n);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_MIX_FORMAT_H_
