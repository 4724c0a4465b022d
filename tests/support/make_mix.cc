// MakeMix: archives laid out as the game's, and broken on request.

#include "support/make_mix.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

#include "archive/mix_crypto.h"

namespace varnosk::testing {
namespace {

// Shifting instead of copying memory keeps the order low byte first on every host: 0x00040000 is
// appended as 00 00 04 00.
void Put32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// For plans that contradict themselves; a failing crypto call goes through Check instead and
// throws std::runtime_error.
void Require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(what);
}

// Reads plan.files, to which MakeMix never adds the list, so the list does not name itself. Files
// known by id alone are left out.
Bytes NameList(const MixPlan& plan) {
  std::vector<std::string> names;
  for (const MixFile& file : plan.files) {
    if (!file.name.empty()) names.push_back(file.name);
  }
  // The text is copied into these 32 bytes without growing them, so it must not be longer; its 30
  // characters leave two zeros at the end.
  Bytes list(32, 0);
  const std::string text = kMixNameListText;
  std::copy(text.begin(), text.end(), list.begin());
  // The size field comes before the names, so the total is worked out first: the header, then each
  // name with its closing zero. Names of 3 and 5 characters add 4 + 6 = 10.
  std::size_t size = kMixNameListHeaderSize;
  for (const std::string& name : names) size += name.size() + 1;
  Put32(list, static_cast<std::uint32_t>(size));
  Put32(list, 0);  // type
  Put32(list, 0);  // version
  Put32(list, plan.kind == MixKind::kRedAlert ? 1 : 0);
  Put32(list, static_cast<std::uint32_t>(names.size()));
  for (const std::string& name : names) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
  }
  return list;
}

// A key block of two random numbers below N: the top byte of each below
// N's own.
MixKeyBlock RandomKeyBlock(std::uint32_t seed) {
  // The same seed gives the same block, so an archive can be made again byte for byte.
  std::mt19937 random(seed);
  MixKeyBlock block{};
  for (std::size_t part = 0; part < 2; ++part) {
    std::uint8_t* number = block.data() + part * kMixKeyNumberSize;
    for (std::size_t i = 0; i < kMixKeyNumberSize; ++i) {
      number[i] = static_cast<std::uint8_t>(random());
    }
    // The numbers are stored low byte first, so the last byte is the top one. The remainder is
    // strictly smaller than N's top byte, which settles the comparison whatever the lower bytes
    // hold.
    number[kMixKeyNumberSize - 1] =
        static_cast<std::uint8_t>(random() % kMixPublicKey[kMixKeyNumberSize - 1]);
  }
  return block;
}

void Check(const Status& status) {
  if (!status.ok()) throw std::runtime_error(status.message());
}

}  // namespace

// Faults in the index entries go in before the index is written out and encrypted, so they survive
// decryption; cuts, the extra byte and the changed body byte come last, on the finished archive.
Bytes MakeMix(const MixPlan& plan) {
  const bool redAlert = plan.kind == MixKind::kRedAlert;
  Require(redAlert || (!plan.checksum && !plan.encrypted && plan.fault != MixFault::kUnknownFlags),
          "a Tiberian Dawn header has no flags");
  const MixFault fault = plan.fault;
  Require(plan.encrypted || (fault != MixFault::kKeyBlockCut && fault != MixFault::kKeyNotBelowN),
          "the key block's faults need an encrypted index");
  Require(plan.checksum || fault != MixFault::kBadChecksum, "a bad checksum needs a checksum");

  // The body, and the index in the game's order.
  std::vector<MixFile> files = plan.files;
  // Added as an ordinary file, so the list gets an index entry and a checksum covers it too.
  if (plan.nameList) files.push_back({std::string(kMixNameListName), NameList(plan), 0});
  Bytes body;
  std::vector<MixEntry> entries;
  for (const MixFile& file : files) {
    const std::uint32_t id = file.name.empty() ? file.id : MixId(file.name);
    // The offset is the body's size before the file is appended, so it counts from the body's
    // start: files of 5 and 3 bytes get offsets 0 and 5.
    entries.push_back({id, static_cast<std::uint32_t>(body.size()),
                       static_cast<std::uint32_t>(file.bytes.size())});
    body.insert(body.end(), file.bytes.begin(), file.bytes.end());
  }
  // Ids compare as signed numbers: 0x80000000 sorts before 0x00000001. Only the index is
  // reordered; the body stays in plan order.
  std::sort(entries.begin(), entries.end(), [](const MixEntry& a, const MixEntry& b) {
    return static_cast<std::int32_t>(a.id) < static_cast<std::int32_t>(b.id);
  });
  const bool needsTwo = fault == MixFault::kDuplicateId || fault == MixFault::kUnsorted;
  Require(!needsTwo || entries.size() >= 2, "that fault needs two entries");
  Require(fault != MixFault::kEntryOutsideBody || !entries.empty(), "that fault needs an entry");
  if (fault == MixFault::kDuplicateId) entries[1].id = entries[0].id;
  if (fault == MixFault::kUnsorted) std::swap(entries[0], entries[1]);
  // With an 8-byte body, an entry at 5 of size 3 becomes size 11 and ends at 16.
  if (fault == MixFault::kEntryOutsideBody) entries.back().size += static_cast<std::uint32_t>(body.size());

  Bytes index;
  Put16(index, static_cast<std::uint16_t>(entries.size()));
  Put32(index, static_cast<std::uint32_t>(body.size()));
  for (const MixEntry& entry : entries) {
    Put32(index, entry.id);
    Put32(index, entry.offset);
    Put32(index, entry.size);
  }

  Bytes archive;
  if (redAlert) {
    std::uint32_t flags = (plan.checksum ? kMixChecksumFlag : 0) |
                          (plan.encrypted ? kMixEncryptedFlag : 0);
    if (fault == MixFault::kUnknownFlags) flags |= 0x00040000;
    Put32(archive, flags);
  }
  if (plan.encrypted) {
    MixKeyBlock block = RandomKeyBlock(plan.seed);
    if (!plan.keyBlock.empty()) {
      Require(plan.keyBlock.size() == block.size(), "a key block has 80 bytes");
      std::copy(plan.keyBlock.begin(), plan.keyBlock.end(), block.begin());
    }
    MixKey key{};
    // The key is taken before the fault overwrites the block's first number with N, so the index
    // is still encrypted under the original block's key.
    Check(MixKeyFromKeyBlock(block, &key));
    if (fault == MixFault::kKeyNotBelowN) {
      std::copy(kMixPublicKey.begin(), kMixPublicKey.end(), block.begin());
    }
    archive.insert(archive.end(), block.begin(), block.end());
    // Encryption works in place, so the index first takes its full stored size; bytes added here
    // are zero.
    index.resize(StoredIndexSize(static_cast<std::uint32_t>(entries.size()), true), 0);
    Check(EncryptMixBlocks(key, index.data(), index.size()));
  }
  archive.insert(archive.end(), index.begin(), index.end());
  archive.insert(archive.end(), body.begin(), body.end());
  // The checksum covers the body alone, without header or index, and is taken before kBadChecksum
  // changes a byte.
  if (plan.checksum) {
    MixChecksumStream stream;
    Check(stream.status());
    stream.Add(body.data(), body.size());
    const MixChecksum checksum = stream.Finish();
    archive.insert(archive.end(), checksum.begin(), checksum.end());
  }

  // Counted back from the end because the length ahead of the body varies with flags, key block
  // and index; it holds only until the switch resizes the archive.
  const std::size_t bodyStart = archive.size() - body.size() - (plan.checksum ? kMixChecksumSize : 0);
  switch (fault) {
    case MixFault::kTooShort:
      archive.resize(redAlert ? kMixFlagsSize + kMixHeaderSize - 1 : kMixHeaderSize - 1);
      break;
    case MixFault::kKeyBlockCut:
      // Keeps the flags and the first of the block's two numbers.
      archive.resize(kMixFlagsSize + kMixKeyNumberSize);
      break;
    case MixFault::kLongerFile:
      archive.push_back(0);
      break;
    case MixFault::kBadChecksum:
      Require(!body.empty(), "a changed body needs a body");
      // Flipping one bit changes the byte whatever its value.
      archive[bodyStart] ^= 0x01;
      break;
    default:
      break;
  }
  return archive;
}

MixPlan PlanOf(MixKind kind, bool checksum, bool encrypted, std::vector<MixFile> files) {
  MixPlan plan;
  plan.kind = kind;
  plan.checksum = checksum;
  plan.encrypted = encrypted;
  plan.files = std::move(files);
  return plan;
}

}  // namespace varnosk::testing
