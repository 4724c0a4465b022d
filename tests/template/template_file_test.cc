// Tests of TemplateFile: the header check with every refusal and its
// boundaries, the header values it leaves behind, the little-endian value
// access, block reads at the end of the file, and the open failure line.

#include "template/template_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/capture_platform.h"
#include "support/held_lock.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"

namespace varnosk::testing {
namespace {

Bytes Cells(std::size_t n, const char* code = "C") {
  Bytes types;
  for (std::size_t i = 0; i < n; ++i) types.push_back(TypesFromCodes(code)[0]);
  return types;
}

// Where the builder puts the type table of a template of `cells` entries:
// after the header and, for each cell, an image, an icon map entry and a
// transparency flag.
constexpr std::uint32_t TableOffset(std::uint32_t cells) { return 40 + cells * (576 + 1 + 1); }

// The smallest template there is: 41 bytes, one cell, the table at 40.
TemplateBuilder Smallest() {
  return TemplateBuilder(1, 1, TypesFromCodes("C")).Truncate(41).SetTypeTableOffset(40);
}

class TemplateFileTest : public ::testing::Test {
 protected:
  TemplateFileTest() : system_(MakeSystemPlatform()), console_(*system_), file_(console_) {}

  TempDir dir_;
  std::unique_ptr<Platform> system_;
  CapturePlatform console_;
  TemplateFile file_;
};

// Each row of tests/data/header_refusals.txt, as a target and as a source.
TEST_F(TemplateFileTest, ValidateRefusesEachBadHeaderWithOneLine) {
  const std::vector<DataRecord> rows = ReadTestData("header_refusals.txt");
  ASSERT_FALSE(rows.empty());
  for (const bool isSource : {false, true}) {
    const std::string prefix = isSource ? "Input file error: " : "Error: ";
    for (const DataRecord& row : rows) {
      SCOPED_TRACE(row.name + (isSource ? " (source)" : " (target)"));
      const Bytes bytes = TemplateFromArguments(row.Words("template")).bytes();
      const std::string path = dir_.Put(bytes);
      console_.output.clear();
      const bool accepted = ValidateTemplate(
          file_, path, isSource ? TemplateRole::kSource : TemplateRole::kShown, console_);
      CloseTemplate(file_);
      if (row.Has("accepted")) {
        EXPECT_TRUE(accepted);
        EXPECT_EQ(console_.output, "");
      } else {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(console_.output, prefix + TestText(row.Field("refused")));
        EXPECT_EQ(file_.refusal, row.Field("cause"));
      }
      // Validation only reads.
      EXPECT_EQ(ReadFileBytes(path), bytes);
    }
  }
}

TEST_F(TemplateFileTest, AcceptedHeaderHoldsTheTemplatesValues) {
  struct Row {
    const char* name;
    TemplateBuilder builder;
    TemplateHeader expected;
  };
  const Row rows[] = {
      {"3x2", TemplateBuilder(3, 2, Cells(6)), {6, 3, 2, TableOffset(6)}},
      {"1x1 with 4000000000 cells",
       TemplateBuilder::OneByOne(Cells(2)).SetCellCount(4000000000u),
       {4000000000u, 1, 1, TableOffset(2)}},
      {"0x7 with 0 cells",
       TemplateBuilder(0, 7, {}).Append({3, 3}).SetTypeTableOffset(41),
       {0, 0, 7, 41}},
      {"15x17", TemplateBuilder(15, 17, Cells(255)), {255, 15, 17, TableOffset(255)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(
        ValidateTemplate(file_, dir_.Put(row.builder.bytes()), TemplateRole::kShown, console_));
    EXPECT_EQ(file_.header.cellCount, row.expected.cellCount);
    EXPECT_EQ(file_.header.width, row.expected.width);
    EXPECT_EQ(file_.header.height, row.expected.height);
    EXPECT_EQ(file_.header.typeTableOffset, row.expected.typeTableOffset);
    EXPECT_EQ(IsOneByOneMultiple(file_.header),
              row.expected.width == 1 && row.expected.height == 1 && row.expected.cellCount > 1);
    CloseTemplate(file_);
  }
}

TEST_F(TemplateFileTest, RefusalKeepsTheValuesReadUpToIt) {
  const std::string good = dir_.Put(TemplateBuilder(3, 2, Cells(6)).bytes(), "good.tem");
  ASSERT_TRUE(ValidateTemplate(file_, good, TemplateRole::kSource, console_));
  CloseTemplate(file_);
  const TemplateHeader before = file_.header;

  // The cell size check comes before any header value is stored.
  EXPECT_FALSE(ValidateTemplate(file_, dir_.Put(Smallest().SetValue(0, 23, 2).bytes(), "a.tem"),
                                TemplateRole::kSource, console_));
  CloseTemplate(file_);
  EXPECT_EQ(file_.header.cellCount, before.cellCount);
  EXPECT_EQ(file_.header.width, before.width);

  // A mismatch stops before the table offset is read.
  EXPECT_FALSE(ValidateTemplate(
      file_, dir_.Put(TemplateBuilder(2, 2, Cells(4)).SetCellCount(9).bytes(), "b.tem"),
      TemplateRole::kSource, console_));
  CloseTemplate(file_);
  EXPECT_EQ(file_.header.cellCount, 9u);
  EXPECT_EQ(file_.header.width, 2);
  EXPECT_EQ(file_.header.height, 2);
  EXPECT_EQ(file_.header.typeTableOffset, before.typeTableOffset);
}

TEST_F(TemplateFileTest, OpenFailurePrintsTheNameWithoutPrefix) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, Cells(4)).bytes());
  {
    HeldLock lock(path);
    ASSERT_TRUE(lock.held());
    for (const bool isSource : {false, true}) {
      console_.output.clear();
      EXPECT_FALSE(ValidateTemplate(
          file_, path, isSource ? TemplateRole::kSource : TemplateRole::kShown, console_));
      EXPECT_EQ(console_.output, "Error opening \"" + path + "\".\n");
      EXPECT_EQ(file_.file, nullptr);
    }
  }
  // Released by the other holder, it opens again.
  console_.output.clear();
  EXPECT_TRUE(ValidateTemplate(file_, path, TemplateRole::kShown, console_));
  EXPECT_EQ(console_.output, "");

  // While the tool shows it, a second run may show it or read it as a
  // source, but not edit it.
  TemplateFile second(console_);
  EXPECT_TRUE(OpenTemplate(second, path, TemplateRole::kShown, console_));
  CloseTemplate(second);
  EXPECT_TRUE(OpenTemplate(second, path, TemplateRole::kSource, console_));
  CloseTemplate(second);
  EXPECT_EQ(console_.output, "");
  EXPECT_FALSE(OpenTemplate(second, path, TemplateRole::kEdited, console_));
  EXPECT_EQ(console_.output, "Error opening \"" + path + "\".\n");
  EXPECT_NE(second.refusal, "");
  CloseTemplate(file_);

  // While the tool edits it, no other run may open it at all.
  ASSERT_TRUE(OpenTemplate(file_, path, TemplateRole::kEdited, console_));
  for (const TemplateRole role : {TemplateRole::kShown, TemplateRole::kSource, TemplateRole::kEdited}) {
    console_.output.clear();
    EXPECT_FALSE(OpenTemplate(second, path, role, console_));
    EXPECT_EQ(console_.output, "Error opening \"" + path + "\".\n");
  }
  CloseTemplate(file_);
  EXPECT_TRUE(OpenTemplate(second, path, TemplateRole::kEdited, console_));
  CloseTemplate(second);
}

TEST_F(TemplateFileTest, MissingFileIsNeverCreated) {
  const std::string path = dir_.File("missing.tem");
  EXPECT_FALSE(OpenTemplate(file_, path, TemplateRole::kShown, console_));
  EXPECT_EQ(console_.output, "Error opening \"" + path + "\".\n");
  EXPECT_TRUE(dir_.List().empty());
}

TEST_F(TemplateFileTest, ReadOnlyFileCannotBeOpened) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, Cells(4)).bytes());
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The superuser too: a file that grants no write is read-only for all.
  for (const bool isSource : {false, true}) {
    console_.output.clear();
    EXPECT_FALSE(ValidateTemplate(
        file_, path, isSource ? TemplateRole::kSource : TemplateRole::kShown, console_));
    EXPECT_EQ(console_.output, "Error opening \"" + path + "\".\n");
  }
}

TEST_F(TemplateFileTest, OpenLineIsCutAt255Characters) {
  // A long name that does not exist: the composed line is cut, not the name.
  const std::string name(250, 'n');
  EXPECT_FALSE(OpenTemplate(file_, name, TemplateRole::kShown, console_));
  EXPECT_EQ(console_.output, ("Error opening \"" + name + "\".").substr(0, 255) + "\n");
}

class ValueAccessTest : public TemplateFileTest {
 protected:
  void SetUp() override {
    Bytes bytes(48, 0xEE);
    bytes[8] = 0x78;
    bytes[9] = 0x56;
    bytes[10] = 0x34;
    bytes[11] = 0x12;
    original_ = bytes;
    path_ = dir_.Put(bytes);
    ASSERT_TRUE(OpenTemplate(file_, path_, TemplateRole::kEdited, console_));
  }

  Bytes original_;
  std::string path_;
};

TEST_F(ValueAccessTest, ReadValueAtClampsTheByteCount) {
  EXPECT_EQ(ReadValueAt(file_, 8, 0), 0x78u);
  EXPECT_EQ(ReadValueAt(file_, 8, 1), 0x78u);
  EXPECT_EQ(ReadValueAt(file_, 8, 2), 0x5678u);
  EXPECT_EQ(ReadValueAt(file_, 8, 3), 0x345678u);
  EXPECT_EQ(ReadValueAt(file_, 8, 4), 0x12345678u);
  EXPECT_EQ(ReadValueAt(file_, 8, 6), 0x12345678u);
  EXPECT_EQ(ReadValueAt(file_, 9, 255), 0xEE123456u);
  CloseTemplate(file_);
}

TEST_F(ValueAccessTest, ByteOfValueTreatsHighIndexesAsThree) {
  const std::uint32_t value = 0x12345678;
  EXPECT_EQ(ByteOfValue(value, 0), 0x78);
  EXPECT_EQ(ByteOfValue(value, 1), 0x56);
  EXPECT_EQ(ByteOfValue(value, 2), 0x34);
  EXPECT_EQ(ByteOfValue(value, 3), 0x12);
  EXPECT_EQ(ByteOfValue(value, 7), 0x12);
  EXPECT_EQ(ByteOfValue(value, 0xFFFFFFFF), 0x12);
  CloseTemplate(file_);
}

TEST_F(ValueAccessTest, WriteValueAtWritesOnlyTheLowBytes) {
  struct Row {
    const char* name;
    std::uint32_t position;
    std::uint32_t value;
    std::uint8_t byteCount;
    Bytes written;  // from the position on
  };
  const Row rows[] = {
      {"two bytes", 20, 0x12345678, 2, {0x78, 0x56}},
      {"count 0 writes one", 20, 0x12345678, 0, {0x78}},
      {"four bytes", 20, 0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
      {"count 9 writes four", 20, 0xA1B2C3D4, 9, {0xD4, 0xC3, 0xB2, 0xA1}},
      {"past the end extends the file", 46, 0x0201, 4, {0x01, 0x02, 0x00, 0x00}},
  };
  CloseTemplate(file_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path_, original_);
    ASSERT_TRUE(OpenTemplate(file_, path_, TemplateRole::kEdited, console_));
    BeginEdit(file_, TemplateFileSize(file_));
    WriteValueAt(file_, row.position, row.value, row.byteCount);
    EXPECT_EQ(TemplatePosition(file_), row.position + row.written.size());
    CommitEdit(file_);
    CloseTemplate(file_);
    Bytes expected = original_;
    if (expected.size() < row.position + row.written.size()) {
      expected.resize(row.position + row.written.size());
    }
    std::copy(row.written.begin(), row.written.end(), expected.begin() + row.position);
    EXPECT_EQ(ReadFileBytes(path_), expected);
  }
}

TEST_F(ValueAccessTest, ReadBlockStopsAtTheEndOfTheFile) {
  std::uint8_t buffer[16] = {};
  SeekTemplate(file_, 45);
  EXPECT_EQ(ReadBlock(file_, buffer, 10), 3);
  EXPECT_EQ(TemplatePosition(file_), 48u);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[3], 0x00);  // nothing beyond the three bytes read
  EXPECT_EQ(ReadBlock(file_, buffer, 10), 0);
  EXPECT_EQ(TemplatePosition(file_), 48u);

  SeekTemplate(file_, 7);
  EXPECT_EQ(ReadBlock(file_, buffer, 3), 3);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[1], 0x78);
  EXPECT_EQ(buffer[2], 0x56);
  EXPECT_EQ(TemplatePosition(file_), 10u);
  EXPECT_EQ(ReadBlock(file_, buffer, 0), 0);
  CloseTemplate(file_);
}

TEST_F(ValueAccessTest, BlockWriteAndCutOffAreSeenByLaterReads) {
  const std::uint8_t block[] = {1, 2, 3, 4, 5};
  BeginEdit(file_, TemplateFileSize(file_));
  SeekTemplate(file_, 45);
  WriteBlock(file_, block, 5);
  EXPECT_EQ(TemplatePosition(file_), 50u);
  EXPECT_EQ(TemplateFileSize(file_), 50u);
  EXPECT_EQ(ReadByteAt(file_, 49), 5);

  SeekTemplate(file_, 12);
  WriteBlock(file_, block, 2);
  TruncateTemplate(file_);
  EXPECT_EQ(TemplateFileSize(file_), 14u);
  CommitEdit(file_);
  // The edited file is the open template now.
  EXPECT_EQ(TemplateFileSize(file_), 14u);
  EXPECT_EQ(ReadByteAt(file_, 13), 2);
  CloseTemplate(file_);

  Bytes expected(original_.begin(), original_.begin() + 14);
  expected[12] = 1;
  expected[13] = 2;
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

// Only CommitEdit commits: an edit that is closed, or that goes with its
// TemplateFile, whatever the path that left it, leaves the file as it was
// and no copy beside it.
TEST_F(ValueAccessTest, UncommittedEditGoesWithItsTemplateFile) {
  BeginEdit(file_, TemplateFileSize(file_));
  WriteValueAt(file_, 8, 0x0101, 2);
  CloseTemplate(file_);
  EXPECT_EQ(ReadFileBytes(path_), original_);
  {
    TemplateFile editing(console_);
    ASSERT_TRUE(OpenTemplate(editing, path_, TemplateRole::kEdited, console_));
    BeginEdit(editing, TemplateFileSize(editing));
    WriteValueAt(editing, 8, 0x0101, 2);
    EXPECT_EQ(ReadByteAt(editing, 8), 1);
  }
  EXPECT_EQ(ReadFileBytes(path_), original_);
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{std::filesystem::path(path_).filename().string()}));
}

}  // namespace
}  // namespace varnosk::testing
