// Tests of the report on the target and of the edit, as whole runs in
// process on real files: the exact console output, the exit status, and the
// file's bytes afterwards (type table, dimensions, file size field, cut-off).

#include "edit/process_template.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"
#include "terrain/terrain_types.h"

namespace varnosk::testing {
namespace {

const std::string kMismatch = TestText("mismatch");
const std::string kPadRefusal = TestText("pad refusal");
const std::string kConverting = TestText("converting");

// Where the builder puts the type table of a template of `cells` entries:
// after the header and, for each cell, an image, an icon map entry and a
// transparency flag.
constexpr std::size_t TableOffset(std::size_t cells) { return 40 + cells * (576 + 1 + 1); }

// The file information of a run; `editing` for every run but an
// information-only one.
std::string Report(bool editing, std::uint32_t cells, int width, int height, bool multiple,
                   const std::string& mask) {
  return TestText(editing ? "edit report" : "report",
                  {{"cells", std::to_string(cells)},
                   {"width", std::to_string(width)},
                   {"height", std::to_string(height)},
                   {"multiple", multiple ? "Yes" : "No"},
                   {"mask", mask}});
}

// The edit section of a finished edit.
std::string EditInfo(const std::string& extraLine, const std::string& mask) {
  return TestText("edit info", {{"extra", extraLine}, {"mask", mask}});
}

// A template after an edit: new dimensions where given, the table written at
// its offset, the file cut after it when it was longer, and the true size in
// the size field.
Bytes Edited(Bytes bytes, std::size_t offset, const Bytes& table,
             std::optional<std::pair<std::uint16_t, std::uint16_t>> dimensions = std::nullopt) {
  if (dimensions) {
    bytes[8] = static_cast<std::uint8_t>(dimensions->first);
    bytes[9] = static_cast<std::uint8_t>(dimensions->first >> 8);
    bytes[10] = static_cast<std::uint8_t>(dimensions->second);
    bytes[11] = static_cast<std::uint8_t>(dimensions->second >> 8);
  }
  if (bytes.size() < offset + table.size()) bytes.resize(offset + table.size());
  std::copy(table.begin(), table.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  bytes.resize(offset + table.size());
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return bytes;
}

class ProcessTemplateTest : public ::testing::Test {
 protected:
  // Runs the program on the target with the options; "@s" in an option
  // stands for the source's path, "@t" for the target's.
  RunResult Run(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {target_};
    for (const std::string& option : options) {
      arguments.push_back(option == "@s" ? source_ : option == "@t" ? target_ : option);
    }
    return RunInProcess(arguments);
  }

  TempDir dir_;
  std::string target_ = dir_.File("target.tem");
  std::string source_ = dir_.File("source.tem");
};

TEST_F(ProcessTemplateTest, Report) {
  struct Row {
    const char* name;
    TemplateBuilder target;
    std::vector<std::string> options;
    std::string output;  // after the banner
  };
  const Row rows[] = {
      {"information only", TemplateBuilder(3, 2, TypesFromCodes("CCIIHX")), {},
       "File info:\n---------\nNumber of cells:    6\nTileset dimensions: 3x2\n"
       "Is 1x1-multiple:    No\nTerrain type mask:  CCIIHX\n"},
      {"edit-run heading and closing empty line", TemplateBuilder(3, 2, TypesFromCodes("CCIIHX")),
       {"-t", "CC"},
       "Output file info:\n----------------\nNumber of cells:    6\nTileset dimensions: 3x2\n"
       "Is 1x1-multiple:    No\nTerrain type mask:  CCIIHX\n\n" + std::string(kMismatch)},
      {"1x1 with 5 cells shows its first byte",
       TemplateBuilder::OneByOne(TypesFromCodes("WCCCC")), {},
       Report(false, 5, 1, 1, true, "W")},
      {"1x1 with 1 cell", TemplateBuilder::OneByOne(TypesFromCodes("B")), {},
       Report(false, 1, 1, 1, false, "B")},
      {"1x1 with 0 cells", TemplateBuilder::OneByOne(TypesFromCodes("B")).SetCellCount(0), {},
       Report(false, 0, 1, 1, false, "")},
      {"0x2 with 0 cells", TemplateBuilder(0, 2, {}).Append({3}), {},
       "File info:\n---------\nNumber of cells:    0\nTileset dimensions: 0x2\n"
       "Is 1x1-multiple:    No\nTerrain type mask:  \n"},
      {"table running past the end", TemplateBuilder(3, 2, TypesFromCodes("RWVHCC")).Truncate(
                                         TableOffset(6) + 2),
       {}, Report(false, 6, 3, 2, false, "RW")},
      {"bytes without a letter", TemplateBuilder(3, 1, {3, 8, 12}), {},
       Report(false, 3, 3, 1, false, "CI?")},
      {"255x1 holding one byte of its table", TemplateBuilder(1, 1, {3}).SetDimensions(255, 1).SetCellCount(255),
       {}, Report(false, 255, 255, 1, false, "C")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(target_, row.target.bytes());
    const RunResult result = Run(row.options);
    EXPECT_EQ(result.output, kBanner + row.output);
    EXPECT_EQ(result.status, row.options.empty() ? 0 : 1);
    EXPECT_EQ(ReadFileBytes(target_), row.target.bytes());
  }
}

TEST_F(ProcessTemplateTest, RefusedTargetPrintsOnlyItsLine) {
  const TemplateBuilder bad = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).SetCellCount(5);
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-t", "IIII"}, {"-1"}}) {
    WriteFileBytes(target_, bad.bytes());
    const RunResult result = Run(options);
    EXPECT_EQ(result.output, kBanner + "Error: " + TestText("dimension mismatch"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFileBytes(target_), bad.bytes());
  }
}

// A table offset below 40 would have the edit write over the header: every
// edit run refuses it after the report, and an information run still shows
// what lies there.
TEST_F(ProcessTemplateTest, TableInsideTheHeaderIsNeverWritten) {
  for (const std::uint32_t offset : {0u, 16u, 39u}) {
    SCOPED_TRACE(offset);
    const TemplateBuilder bad = TemplateBuilder(2, 1, TypesFromCodes("CC")).SetTypeTableOffset(offset);
    WriteFileBytes(target_, bad.bytes());
    WriteFileBytes(source_, TemplateBuilder(2, 1, TypesFromCodes("II")).bytes());
    std::string mask;
    for (std::uint32_t i = 0; i < 2; ++i) mask += TypeCode(bad.bytes()[offset + i]);
    for (const auto& options :
         std::vector<std::vector<std::string>>{{"-t", "II"}, {"-1", "I"}, {"-f", "@s"}}) {
      const RunResult result = Run(options);
      EXPECT_EQ(result.output, kBanner + Report(true, 2, 2, 1, false, mask) +
                                   "Error: the terrain type table lies inside the header!\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFileBytes(target_), bad.bytes());
    }
    const RunResult info = Run({});
    EXPECT_EQ(info.output, kBanner + Report(false, 2, 2, 1, false, mask));
    EXPECT_EQ(info.status, 0);
  }
}

// Each row of tests/data/edit_decisions.txt: the whole output, the exit
// status, and the bytes of the target and the source afterwards.
TEST_F(ProcessTemplateTest, EditDecisions) {
  const std::vector<DataRecord> rows = ReadTestData("edit_decisions.txt");
  ASSERT_FALSE(rows.empty());
  for (const DataRecord& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes before = TemplateFromArguments(row.Words("target")).bytes();
    WriteFileBytes(target_, before);
    std::vector<std::string> files = {"target.tem"};
    std::optional<Bytes> source;
    if (row.Has("source")) {
      source = TemplateFromArguments(row.Words("source")).bytes();
      WriteFileBytes(source_, *source);
      files.insert(files.begin(), "source.tem");
    } else {
      std::filesystem::remove(source_);
    }
    std::vector<std::string> options;
    for (const std::string& option : row.Words("run")) {
      options.push_back(option == "s.tem" ? "@s" : option);
    }

    // The outcome: the lines after the report, the exit status, and for a
    // finished edit the new table and the dimensions it leaves.
    std::string tail;
    std::string error;  // the error stream's line
    int status = 0;
    std::optional<Bytes> table;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> dimensions;
    if (row.Has("refused")) {
      tail = TestText(row.Field("refused"));
      status = 1;
      std::string cause = row.Field("cause");
      if (const std::size_t at = cause.find("{source}"); at != std::string::npos) {
        cause.replace(at, 8, QuoteName(source_));
      }
      error = CauseLine(target_, cause) + "\n";
    } else if (row.Has("edit")) {
      tail = EditInfo("", row.Field("edit"));
      table = TypesFromCodes(row.Field("edit"));
    } else if (row.Has("convert")) {
      tail = EditInfo(kConverting, row.Field("convert"));
      table = TypesFromCodes(row.Field("convert"));
      dimensions = {1, 1};
    } else {
      const std::vector<std::string> import = row.Words("import");
      ASSERT_EQ(import.size(), 2u);
      tail = EditInfo(TestText("importing", {{"dimensions", import[0]}}), import[1]);
      table = TypesFromCodes(import[1]);
      const std::size_t x = import[0].find('x');
      dimensions = {static_cast<std::uint16_t>(std::stoi(import[0].substr(0, x))),
                    static_cast<std::uint16_t>(std::stoi(import[0].substr(x + 1)))};
    }

    const auto cells = ValueAt(before, 4, 4);
    const auto width = static_cast<int>(ValueAt(before, 8, 2));
    const auto height = static_cast<int>(ValueAt(before, 10, 2));
    const bool multiple = width == 1 && height == 1 && cells > 1;

    const RunResult result = Run(options);
    EXPECT_EQ(result.output,
              kBanner + Report(true, cells, width, height, multiple, row.Field("report")) + tail);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.errorOutput, error);
    const Bytes after = ReadFileBytes(target_);
    if (table) {
      EXPECT_EQ(after, Edited(before, ValueAt(before, 32, 4), *table, dimensions));
      // The cell count field is never written.
      EXPECT_EQ(ValueAt(after, 4, 4), cells);
    } else {
      EXPECT_EQ(after, before);
    }
    if (source) {
      EXPECT_EQ(ReadFileBytes(source_), *source);
    }
    EXPECT_EQ(dir_.List(), files);
  }
}

TEST_F(ProcessTemplateTest, RefusedSourceEndsTheRunWithoutTheTarget) {
  const TemplateBuilder target(2, 2, TypesFromCodes("HHHH"));
  WriteFileBytes(target_, target.bytes());
  WriteFileBytes(source_, TemplateBuilder::OneByOne(Bytes(257, 3)).bytes());
  RunResult result = Run({"-f", "@s"});
  EXPECT_EQ(result.output, kBanner + TestText("source too long"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFileBytes(target_), target.bytes());

  WriteFileBytes(source_, TemplateBuilder(3, 2, TypesFromCodes("CCCCCC")).Truncate(40).bytes());
  result = Run({"-f", "@s"});
  EXPECT_EQ(result.output, kBanner + "Input file error: " + TestText("too short"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFileBytes(target_), target.bytes());
}

TEST_F(ProcessTemplateTest, SameFileAsSourceAndTarget) {
  // The source is read and closed before the target is opened, so both opens
  // succeed; the edit then cuts what lay behind the table and fixes the size.
  const TemplateBuilder both = TemplateBuilder(3, 2, TypesFromCodes("CCIIHX"))
                                   .SetFileSizeField(1)
                                   .Append({0xAA, 0xBB});
  WriteFileBytes(target_, both.bytes());
  const RunResult result = Run({"-f", "@t"});
  EXPECT_EQ(result.output, kBanner + Report(true, 6, 3, 2, false, "CCIIHX") +
                               EditInfo("", "CCIIHX"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(target_),
            Edited(both.bytes(), TableOffset(6), TypesFromCodes("CCIIHX")));
}

TEST_F(ProcessTemplateTest, ConvertedTemplateReportsAsOneByOneMultiple) {
  WriteFileBytes(target_, TemplateBuilder(2, 2, TypesFromCodes("HHHH")).bytes());
  ASSERT_EQ(Run({"-1", "b"}).status, 0);
  const RunResult result = Run({});
  EXPECT_EQ(result.output, kBanner + Report(false, 4, 1, 1, true, "B"));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace varnosk::testing
