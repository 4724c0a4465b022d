// Tests of the MIX format's routines on bytes in memory: the id of a name,
// the id as text, the crypto against known answers, the bisection in the
// game's order, the name list, and that reading an archive reads its header
// and index and no more.

#include "archive/mix_format.h"

#include <string>
#include <vector>

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "archive/archive_listing.h"
#include "archive/mix_crypto.h"
#include "archive/mix_reader.h"
#include "support/make_mix.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(MixIdTest, KnownIds) {
  struct Row {
    const char* name;
    std::uint32_t id;
  };
  const Row rows[] = {
      {"local mix database.dat", 0x54C2D545},
      {"LOCAL MIX DATABASE.DAT", 0x54C2D545},
      {"", 0},
      {"A", 0x41},                     // one group, padded with zeros
      {"ABCD", 0x44434241},            // one whole group, little-endian
      {"ABCDE", 0x88868482 + 0x45},    // rotated left by one, then the next group
      {"hill01.sno", 0xD78DD6CF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MixId(row.name), row.id);
  }
}

TEST(MixIdTest, IdText) {
  EXPECT_EQ(MixIdText(0x54C2D545), "0x54C2D545");
  EXPECT_EQ(MixIdText(0x0000000A), "0x0000000A");
  std::uint32_t id = 0;
  ASSERT_TRUE(ParseMixIdText("0xab71e2ff", &id));
  EXPECT_EQ(id, 0xAB71E2FFu);
  ASSERT_TRUE(ParseMixIdText("0X0000000A", &id));
  EXPECT_EQ(id, 0x0Au);
  for (const char* text : {"0x1234567", "0x123456789", "12345678AB", "0x1234567G", "x012345678"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseMixIdText(text, &id));
  }
}

// Standard Blowfish's test vectors (8-byte keys; a key of 56 bytes that
// repeats one of 8 gives the same key schedule), so the byte order is the
// standard one, high byte of each half first.
TEST(MixCryptoTest, BlowfishIsStandard) {
  struct Row {
    const char* key8;
    const char* plain;
    const char* cipher;
  };
  const Row rows[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key8);
    MixKey key{};
    const Bytes key8 = FromHex(row.key8);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = key8[i % 8];
    Bytes block = FromHex(row.plain);
    ASSERT_TRUE(EncryptMixBlocks(key, block.data(), block.size()).ok());
    EXPECT_EQ(block, FromHex(row.cipher));
    ASSERT_TRUE(DecryptMixBlocks(key, block.data(), block.size()).ok());
    EXPECT_EQ(block, FromHex(row.plain));
  }
}

// The key of the key block holding 2 and 3: the low 39 bytes of 2^65537
// and of 3^65537 modulo N, little-endian, the first 56 of the 78.
TEST(MixCryptoTest, KeyFromKeyBlock) {
  MixKeyBlock block{};
  block[0] = 2;
  block[kMixKeyNumberSize] = 3;
  MixKey key{};
  ASSERT_TRUE(MixKeyFromKeyBlock(block, &key).ok());
  EXPECT_EQ(Bytes(key.begin(), key.end()),
            FromHex("146C6C9CA162964EA0CCB073A24F49A3CFE3C0D2F428C717387596B009B39C4E"
                    "125F48F733C399A13422415275A8498A2002DB16EF604144"));

  // A number that the private key cannot have made.
  std::copy(kMixPublicKey.begin(), kMixPublicKey.end(), block.begin() + kMixKeyNumberSize);
  EXPECT_EQ(MixKeyFromKeyBlock(block, &key).message(),
            "its key block holds a number not below the game's public key");
}

// A key block whose key libgcrypt calls weak (found by trying random key
// blocks; about one key in 65,000 is): its archive is read all the same.
const char kWeakKeyBlock[] =
    "FCD0847C93A82AE7F8C8F7EB491E4CF4A7B153948A2EA1AB09AA982DCCE7AAB658AE249137B59D14"
    "92AF5FA6ADB3E20F1D239F3A20DEC4A45C3B78A658834DC310316051EBC296A7C7D35F3A70377F27";

TEST(MixCryptoTest, WeakKeyIsUsed) {
  MixKeyBlock block{};
  const Bytes bytes = FromHex(kWeakKeyBlock);
  std::copy(bytes.begin(), bytes.end(), block.begin());
  MixKey key{};
  ASSERT_TRUE(MixKeyFromKeyBlock(block, &key).ok());
  gcry_cipher_hd_t handle = nullptr;
  ASSERT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_err_code(gcry_cipher_setkey(handle, key.data(), key.size())), GPG_ERR_WEAK_KEY);
  gcry_cipher_close(handle);

  MixPlan plan;
  plan.encrypted = true;
  plan.keyBlock = bytes;
  plan.files = {{"A.TEM", Bytes(3, 1)}, {"B.TEM", Bytes(2, 2)}};
  const Bytes archive = MakeMix(plan);
  MemorySource source(archive.data(), archive.size());
  MixArchive read;
  MixReadProgress progress;
  ASSERT_TRUE(ReadMixArchive(source, &read, &progress).ok());
  EXPECT_EQ(read.entries.size(), 2u);
  EXPECT_NE(FindMixEntry(read, MixId("B.TEM")), nullptr);
}

TEST(MixCryptoTest, Sha1InPieces) {
  MixChecksumStream stream;
  ASSERT_TRUE(stream.status().ok());
  const std::string text = "abc";
  stream.Add(reinterpret_cast<const std::uint8_t*>(text.data()), 1);
  stream.Add(reinterpret_cast<const std::uint8_t*>(text.data()) + 1, 2);
  const MixChecksum sum = stream.Finish();
  EXPECT_EQ(Bytes(sum.begin(), sum.end()), FromHex("A9993E364706816ABA3E25717850C26C9CD0D89D"));
}

// The game bisects the index by signed ids: an id with the high bit set
// comes first.
TEST(MixIndexTest, FindsBySignedOrder) {
  MixArchive archive;
  archive.entries = {{0x80000000, 0, 1}, {0xFFFFFFFF, 1, 1}, {0x00000000, 2, 1}, {0x7FFFFFFF, 3, 1}};
  for (const MixEntry& entry : archive.entries) {
    SCOPED_TRACE(entry.id);
    ASSERT_NE(FindMixEntry(archive, entry.id), nullptr);
    EXPECT_EQ(*FindMixEntry(archive, entry.id), entry);
  }
  EXPECT_EQ(FindMixEntry(archive, 1), nullptr);
  archive.bodyStart = 4 + 6 + 48;
  archive.bodySize = 4;
  archive.kind = MixKind::kRedAlert;
  EXPECT_TRUE(CheckMixIndex(archive, archive.bodyStart + 4).ok());
  // In unsigned order the same ids are out of the game's order.
  std::swap(archive.entries[0], archive.entries[2]);
  std::swap(archive.entries[1], archive.entries[3]);
  EXPECT_EQ(CheckMixIndex(archive, archive.bodyStart + 4).message(),
            "its index is not sorted as the game searches it: 0x7FFFFFFF comes before 0x80000000");
}

TEST(MixNameListTest, ReadsWholeNames) {
  MixPlan plan;
  plan.nameList = true;
  plan.files = {{"A.TEM", Bytes(3, 1)}, {"LONGER.SNO", Bytes(2, 2)}};
  const Bytes archive = MakeMix(plan);
  MemorySource source(archive.data(), archive.size());
  MixArchive read;
  MixReadProgress progress;
  ASSERT_TRUE(ReadMixArchive(source, &read, &progress).ok());
  const MixEntry* list = FindMixEntry(read, kMixNameListId);
  ASSERT_NE(list, nullptr);
  const std::uint8_t* bytes = archive.data() + read.bodyStart + list->offset;
  EXPECT_EQ(ReadMixNameList(bytes, list->size), (std::vector<std::string>{"A.TEM", "LONGER.SNO"}));
  // A name that the entry cuts off is left out; a list too short for its
  // fixed part names nothing.
  EXPECT_EQ(ReadMixNameList(bytes, list->size - 1), (std::vector<std::string>{"A.TEM"}));
  EXPECT_TRUE(ReadMixNameList(bytes, kMixNameListHeaderSize - 1).empty());
}

// Counts what is read through it.
class CountingSource : public ArchiveSource {
 public:
  explicit CountingSource(const Bytes& bytes) : memory_(bytes.data(), bytes.size()) {}
  std::uint64_t Size() const override { return memory_.Size(); }
  Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                std::size_t* read) override {
    const Status status = memory_.ReadAt(offset, buffer, n, read);
    bytesRead += *read;
    return status;
  }
  std::uint64_t bytesRead = 0;

 private:
  MemorySource memory_;
};

// The reader and the listing read the header, the index and the start of
// each entry, never a large entry whole; only the checksum reads the body.
TEST(MixReaderTest, ReadsOnlyWhatItNeeds) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    MixPlan plan;
    plan.encrypted = encrypted;
    plan.checksum = true;
    plan.files = {{"BIG.DAT", Bytes(4 << 20, 7)},
                  {"HILL01.TEM", TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).bytes()}};
    const Bytes archive = MakeMix(plan);
    CountingSource source(archive);
    MixArchive read;
    MixReadProgress progress;
    ASSERT_TRUE(ReadMixArchive(source, &read, &progress).ok());
    ASSERT_EQ(read.entries.size(), 2u);
    std::string lines;
    std::uint32_t templates = 0;
    ASSERT_TRUE(ListMixEntries(source, read, &lines, &templates).ok());
    EXPECT_EQ(templates, 1u);
    EXPECT_LT(source.bytesRead, 1024u);
    source.bytesRead = 0;
    ASSERT_TRUE(CheckMixChecksum(source, read).ok());
    EXPECT_EQ(source.bytesRead, read.bodySize + kMixChecksumSize);
  }
}

}  // namespace
}  // namespace varnosk::testing
