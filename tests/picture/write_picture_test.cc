// Tests of the picture options through whole runs in process: the lines a
// picture adds to a report and to an edit (the palette's depth, broken
// cells, icons left out), what the written picture shows before and after
// an edit, every refusal before the target is opened, a picture that cannot
// be written, and that drawing never changes a byte of a template.

#include "picture/write_picture.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/decoded_picture.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"
#include "terrain/terrain_types.h"

namespace varnosk::testing {
namespace {

// The report on the 2x2 target, in an information run and in an edit run.
const std::map<std::string, std::string> kTargetFields = {
    {"cells", "4"}, {"width", "2"}, {"height", "2"}, {"multiple", "No"}, {"mask", "HIIC"}};
const std::string kReport = TestText("report", kTargetFields);
const std::string kEditReport = TestText("edit report", kTargetFields);

class WritePictureTest : public ::testing::Test {
 protected:
  WritePictureTest() {
    WriteFileBytes(target_, original_);
    WriteFileBytes(source_, TemplateBuilder(2, 2, TypesFromCodes("WWWW")).bytes());
    WriteFileBytes(palette_, MakePalette());
  }

  // The top of the first cell's frame: the first white pixel at the left
  // margin (the title, the map and the notes have none).
  static int GridTop(const Picture& picture) {
    for (int y = 0; y < picture.height; ++y) {
      if (picture.At(4, y) == Rgb{0xFF, 0xFF, 0xFF}) return y;
    }
    return 0;
  }

  // The colour of the tab of cell i's band in a grid of `columns`: cells 50
  // pixels apart across and 79 down, the image 2 pixels inside the frame,
  // the band 50 below the image.
  static Rgb TabAt(const Picture& picture, std::size_t i, std::uint32_t columns) {
    return picture.At(6 + static_cast<int>(i % columns) * 50,
                      GridTop(picture) + 2 + 50 + static_cast<int>(i / columns) * 79);
  }

  // The pixel (x, y) of cell i's image as the picture shows it, at its
  // top left of the four.
  static Rgb ImagePixelAt(const Picture& picture, std::size_t i, std::uint32_t columns, int x, int y) {
    return picture.At(6 + static_cast<int>(i % columns) * 50 + 2 * x,
                      GridTop(picture) + 2 + static_cast<int>(i / columns) * 79 + 2 * y);
  }

  TempDir dir_;
  std::string target_ = dir_.File("t.tem");
  std::string source_ = dir_.File("s.tem");
  std::string palette_ = dir_.File("p.pal");
  std::string picture_ = dir_.File("t.png");
  Bytes original_ = TemplateBuilder(2, 2, TypesFromCodes("HIIC")).bytes();
};

// A report with a picture: the lines after it, with the palette's depth,
// and a picture whose images show the palette's colours, 6-bit ones scaled,
// 8-bit ones as they are, and without a palette grey, and whose bands show
// the types. The template keeps every byte; equal runs give equal pictures.
TEST_F(WritePictureTest, ReportWithAPictureSaysThePalettesDepth) {
  Bytes eightBit = MakePalette();
  eightBit[767] = 200;
  WriteFileBytes(dir_.File("8.pal"), eightBit);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string line;
    std::optional<Bytes> palette;
  };
  const Row rows[] = {
      {"6-bit", {"-c", palette_}, "Writing picture (6-bit palette)... done.", MakePalette()},
      {"8-bit", {"-c", dir_.File("8.pal")}, "Writing picture (8-bit palette)... done.", eightBit},
      {"none", {}, "Writing picture (no palette: grey)... done.", std::nullopt},
  };
  const std::uint32_t imageStart = ValueAt(original_, 16, 4);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {target_, "-p", picture_};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = RunInProcess(arguments);
    EXPECT_EQ(result.output, kBanner + kReport + "\n" + row.line + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFileBytes(target_), original_);

    const Bytes png = ReadFileBytes(picture_);
    const Picture picture = DecodePicture(png);
    Palette palette;
    const bool coloured = row.palette && DecodePalette(*row.palette, &palette);
    EXPECT_EQ(palette.bits, row.palette ? (std::string(row.name) == "6-bit" ? 6 : 8) : 8);
    for (std::size_t cell = 0; cell < 4; ++cell) {
      SCOPED_TRACE(cell);
      EXPECT_EQ(TabAt(picture, cell, 2), TypeColour(TypesFromCodes("HIIC")[cell]));
      for (const auto& [x, y] : {std::pair(0, 0), std::pair(20, 13), std::pair(23, 23)}) {
        const std::uint8_t index = original_[imageStart + cell * 576 + static_cast<std::size_t>(y * 24 + x)];
        const Rgb expected = coloured ? Rgb{palette.rgb[index * 3u], palette.rgb[index * 3u + 1],
                                            palette.rgb[index * 3u + 2]}
                                      : Rgb{index, index, index};
        EXPECT_EQ(ImagePixelAt(picture, cell, 2, x, y), expected);
      }
    }
    ASSERT_EQ(RunInProcess(arguments).status, 0);
    EXPECT_EQ(ReadFileBytes(picture_), png);
  }
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"8.pal", "p.pal", "s.tem", "t.png", "t.tem"}));
}

// After an edit the picture shows the new types. A 1x1 template with 20
// icons shows entry 0's type on every icon, before `-1 C` and after it, when
// the table holds that one entry: the picture is then that of a template
// whose 20 entries are all C.
TEST_F(WritePictureTest, PictureAfterAnEditShowsTheTemplateAsItNowIs) {
  RunResult result = RunInProcess({target_, "-t", "WWBB", "-p", picture_});
  EXPECT_EQ(result.output, kBanner + kEditReport +
                               TestText("edit info", {{"extra", ""}, {"mask", "WWBB"}}) +
                               "\nWriting picture (no palette: grey)... done.\n");
  EXPECT_EQ(result.status, 0);
  Picture picture = DecodePicture(ReadFileBytes(picture_));
  EXPECT_EQ(TabAt(picture, 0, 2), TypeColour(TypesFromCodes("W")[0]));
  EXPECT_EQ(TabAt(picture, 3, 2), TypeColour(TypesFromCodes("B")[0]));

  const Bytes multiple = TemplateBuilder::OneByOne(TypesFromCodes("XCBIRWVHCBIRWVHCBIRW")).bytes();
  WriteFileBytes(target_, multiple);
  ASSERT_EQ(RunInProcess({target_, "-p", picture_, "-c", palette_}).status, 0);
  picture = DecodePicture(ReadFileBytes(picture_));
  for (std::size_t icon = 0; icon < 20; ++icon) {
    EXPECT_EQ(TabAt(picture, icon, 16), TypeColour(0)) << "icon " << icon;
  }
  result = RunInProcess({target_, "-1", "C", "-p", picture_, "-c", palette_});
  ASSERT_EQ(result.status, 0) << result.output;
  const Bytes after = ReadFileBytes(picture_);
  picture = DecodePicture(after);
  for (std::size_t icon = 0; icon < 20; ++icon) {
    EXPECT_EQ(TabAt(picture, icon, 16), TypeColour(3)) << "icon " << icon;
  }
  WriteFileBytes(target_, TemplateBuilder::OneByOne(Bytes(20, 3)).bytes());
  ASSERT_EQ(RunInProcess({target_, "-p", picture_, "-c", palette_}).status, 0);
  EXPECT_EQ(ReadFileBytes(picture_), after);
}

// Broken cells are named on a line of their own, and icons left out are
// counted.
TEST_F(WritePictureTest, TheRunNamesBrokenCellsAndIconsLeftOut) {
  const std::string writing = "\nWriting picture (no palette: grey)... done.\n";
  const std::size_t map = ValueAt(original_, 36, 4);
  Bytes broken = original_;
  broken[map + 1] = 9;
  broken[map + 2] = 4;
  broken[map + 3] = 0xFF;
  WriteFileBytes(target_, broken);
  RunResult result = RunInProcess({target_, "-p", picture_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.substr(result.output.find(writing)),
            writing + "Broken cells (from 0, row by row): 1-2 (map entry past the count).\n");

  WriteFileBytes(target_, TemplateBuilder::OneByOne(Bytes(300, 3)).bytes());
  result = RunInProcess({target_, "-p", picture_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.substr(result.output.find(writing)), writing + "Icons drawn: the first 256 of 300.\n");
}

// The line names each cell's cause; C, M, O and E are cells broken by each
// cause (map entry past the count, map entry past the end, image cut off,
// image past the end), '.' an empty cell.
TEST(BrokenCellsLineTest, CellsGroupedByCauseKeepToTheLineLength) {
  auto input = [](std::string_view arts, bool multiple) {
    PictureInput picture;
    picture.oneByOneMultiple = multiple;
    for (const char art : arts) {
      PictureCell cell;
      cell.art = art == '.' ? CellArt::kEmpty : CellArt::kBroken;
      cell.why = art == 'C'   ? BrokenWhy::kEntryPastCount
                 : art == 'M' ? BrokenWhy::kMapPastEnd
                 : art == 'O' ? BrokenWhy::kImageCutOff
                 : art == 'E' ? BrokenWhy::kImagePastEnd
                              : BrokenWhy::kNone;
      picture.cells.push_back(cell);
    }
    return picture;
  };
  std::string alternate;
  for (int i = 0; i < 128; ++i) alternate += "C.";
  // All four causes, each in runs of every other cell from 100 on, so that
  // no list fits whole.
  std::string four(100, '.');
  for (const char cause : {'C', 'M', 'O', 'E'}) {
    for (int i = 0; i < 19; ++i) four += std::string(1, cause) + ".";
  }
  struct Row {
    const char* name;
    std::string arts;
    bool multiple;
    std::string line;
  };
  const Row rows[] = {
      {"none", "....", false, ""},
      {"one, and a run", "C..CCC.C", false,
       "Broken cells (from 0, row by row): 0, 3-5, 7 (map entry past the count)."},
      {"icons", "CCCCCCCC", true, "Broken icons (from 0): 0-7 (map entry past the count)."},
      {"each cause, a run split by another cause", "MOOCEEO.CC", false,
       "Broken cells (from 0, row by row): 3, 8-9 (map entry past the count); 0 (map entry past "
       "the end of the file); 1-2, 6 (image cut off by the file's end); 4-5 (image past the end "
       "of the file)."},
      {"every other of 256 cells", alternate, false, ""},
      {"every cause, too many of each", four, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = BrokenCellsLine(input(row.arts, row.multiple));
    if (!row.line.empty() || row.arts.find_first_not_of('.') == std::string::npos) {
      EXPECT_EQ(line, row.line);
      continue;
    }
    // Each group: as many cells as fit, then the count of those left, and
    // its cause; all of them within the line's length, and the line filled.
    EXPECT_LE(line.size(), kMaxTextLength);
    EXPECT_GT(line.size(), kMaxTextLength - 12) << line;
    ASSERT_EQ(line.back(), '.') << line;
    std::size_t at = line.find("): ") + 3;
    int cells = 0;
    int groups = 0;
    while (at < line.size()) {
      const std::size_t open = line.find(" (", at);
      ASSERT_NE(open, std::string::npos) << line;
      const std::string list = line.substr(at, open - at);
      const std::size_t and_ = list.rfind(" and ");
      ASSERT_NE(and_, std::string::npos) << list;
      cells += static_cast<int>(std::count(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(and_), ',')) + 1 +
               std::stoi(list.substr(and_ + 5));
      ++groups;
      at = line.find(")", open) + 3;  // past ")" and "; " or "."
    }
    EXPECT_EQ(cells, row.arts == alternate ? 128 : 76) << line;
    EXPECT_EQ(groups, row.arts == alternate ? 1 : 4) << line;
  }
}

// Each refusal comes before any template is opened: one line, the closing
// hint, exit status 1, and no file written or changed.
TEST_F(WritePictureTest, RefusalsBeforeTheTarget) {
  WriteFileBytes(dir_.File("short.pal"), Bytes(767, 1));
  WriteFileBytes(dir_.File("long.pal"), Bytes(769, 1));
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string line;
    std::string error;  // the line on the error stream
  };
  const std::string overwrite = "the picture would overwrite a template";
  const Row rows[] = {
      {"a palette without a picture", {"-c", palette_},
       "Error: a palette ('-c') needs a picture ('-p')!",
       CauseLine("a palette ('-c') needs a picture ('-p')")},
      {"a missing palette", {"-p", picture_, "-c", dir_.File("none.pal")},
       "Error: palette file " + dir_.File("none.pal") + " not found!",
       CauseLine(dir_.File("none.pal"), "No such file or directory")},
      {"a short palette", {"-p", picture_, "-c", dir_.File("short.pal")},
       "Error: palette file " + dir_.File("short.pal") + " is not 768 bytes long!",
       CauseLine(dir_.File("short.pal"), "a palette of 767 bytes, not 768")},
      {"a long palette", {"-p", picture_, "-c", dir_.File("long.pal")},
       "Error: palette file " + dir_.File("long.pal") + " is not 768 bytes long!",
       CauseLine(dir_.File("long.pal"), "a palette of 769 bytes, not 768")},
      {"the target as the picture", {"-t", "CCCC", "-p", target_},
       "Error: the picture " + target_ + " would overwrite a template!",
       CauseLine(target_, overwrite)},
      {"the target under another name", {"-p", dir_.File(".") + "/t.tem"},
       "Error: the picture " + dir_.File(".") + "/t.tem would overwrite a template!",
       CauseLine(dir_.File(".") + "/t.tem", overwrite)},
      {"the source as the picture", {"-f", source_, "-p", source_},
       "Error: the picture " + source_ + " would overwrite a template!",
       CauseLine(source_, overwrite)},
      {"the palette as the picture", {"-p", palette_, "-c", palette_},
       "Error: the picture " + palette_ + " would overwrite the palette!",
       CauseLine(palette_, "the picture would overwrite the palette")},
      {"-p without a name", {"-p"}, "Error: no picture filename given",
       CauseLine("no picture file name given")},
      {"-c without a name", {"-p", picture_, "-c"}, "Error: no palette filename given",
       CauseLine("no palette file name given")},
  };
  const Bytes source = ReadFileBytes(source_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {target_};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = RunInProcess(arguments);
    EXPECT_EQ(result.output, kBanner + row.line + "\n" + kClosingHint);
    EXPECT_EQ(result.errorOutput, row.error + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFileBytes(target_), original_);
    EXPECT_EQ(ReadFileBytes(source_), source);
    EXPECT_EQ(dir_.List(),
              (std::vector<std::string>{"long.pal", "p.pal", "s.tem", "short.pal", "t.tem"}));
  }
}

// A run that fails before the picture writes none; a picture that cannot be
// written is reported after "Writing picture...", and an edit made before it
// stays.
TEST_F(WritePictureTest, NoPictureAfterAFailureAndAFailedPictureKeepsTheEdit) {
  RunResult result = RunInProcess({target_, "-t", "CC", "-p", picture_});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output.find("Writing picture"), std::string::npos);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"p.pal", "s.tem", "t.tem"}));

  const std::string unwritable = dir_.File("no folder") + "/t.png";
  result = RunInProcess({target_, "-t", "WWBB", "-p", unwritable});
  EXPECT_EQ(result.status, 1);
  // The cause is in the system's words, which differ between systems.
  const std::string tail = "Changing file... done.\n\nWriting picture (no palette: grey)...\nError: cannot write the picture \"" +
                           unwritable + "\": ";
  const std::size_t at = result.output.rfind(tail);
  ASSERT_NE(at, std::string::npos) << result.output;
  const std::string cause = result.output.substr(at + tail.size());
  EXPECT_GT(cause.size(), 1u);
  EXPECT_EQ(cause.find('\n'), cause.size() - 1);
  // The error stream gives the same cause, and that the edit stands.
  EXPECT_EQ(result.errorOutput, CauseLine(unwritable, "cannot write: " + cause.substr(0, cause.size() - 1)) +
                                    "; the edit was made\n");
  EXPECT_NE(ReadFileBytes(target_), original_);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"p.pal", "s.tem", "t.tem"}));
}

}  // namespace
}  // namespace varnosk::testing
