// Tests of the picture options through whole runs in process: the lines a
// picture adds to a report and to an edit, what the written picture shows,
// every refusal before the target is opened, a picture that cannot be
// written, and that drawing never changes a byte of a template.

#include "picture/write_picture.h"

#include <map>
#include <string>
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
constexpr const char* kWriting = "\nWriting picture... done.\n";

class WritePictureTest : public ::testing::Test {
 protected:
  WritePictureTest() {
    WriteFileBytes(target_, original_);
    WriteFileBytes(source_, TemplateBuilder(2, 2, TypesFromCodes("WWWW")).bytes());
    WriteFileBytes(palette_, MakePalette());
  }

  // The colour of the frame round cell (column, row) of a picture.
  static Rgb FrameAt(const Picture& picture, int column, int row) {
    return picture.At(column * kPictureCellPixels + kPictureCellPixels - 1,
                      row * kPictureCellPixels + kPictureCellPixels / 2);
  }

  TempDir dir_;
  std::string target_ = dir_.File("t.tem");
  std::string source_ = dir_.File("s.tem");
  std::string palette_ = dir_.File("p.pal");
  std::string picture_ = dir_.File("t.png");
  Bytes original_ = TemplateBuilder(2, 2, TypesFromCodes("HIIC")).bytes();
};

// A report with a picture: the two lines after it, and a picture of the grid
// whose cells show the palette's colours of their images inside the frames
// of their types. The template keeps every byte.
TEST_F(WritePictureTest, ReportWithAPicture) {
  const RunResult result = RunInProcess({target_, "-p", picture_, "-c", palette_});
  EXPECT_EQ(result.output, kBanner + kReport + kWriting);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(target_), original_);

  const Picture picture = DecodePicture(ReadFileBytes(picture_));
  ASSERT_EQ(picture.width, 2 * kPictureCellPixels);
  ASSERT_EQ(picture.height, 2 * kPictureCellPixels + kPictureLegendPixels);
  Palette palette;
  ASSERT_TRUE(DecodePalette(MakePalette(), &palette));
  const std::string codes = "HIIC";
  const std::uint32_t imageStart = ValueAt(original_, 16, 4);
  for (int cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE(cell);
    const int column = cell % 2;
    const int row = cell / 2;
    EXPECT_EQ(FrameAt(picture, column, row), TypeColour(TypesFromCodes(codes)[static_cast<std::size_t>(cell)]));
    // A pixel of the image's lower right part, drawn at twice its size.
    const std::size_t x = 20;
    const std::size_t y = 20;
    const std::uint8_t index = original_[imageStart + static_cast<std::size_t>(cell) * 576 + y * 24 + x];
    const Rgb shown = picture.At(column * kPictureCellPixels + 2 * static_cast<int>(x),
                                 row * kPictureCellPixels + 2 * static_cast<int>(y));
    EXPECT_EQ(shown, (Rgb{palette.rgb[index * 3u], palette.rgb[index * 3u + 1],
                          palette.rgb[index * 3u + 2]}));
  }

  // The same template and options give the same bytes.
  const Bytes first = ReadFileBytes(picture_);
  ASSERT_EQ(RunInProcess({target_, "-p", picture_, "-c", palette_}).status, 0);
  EXPECT_EQ(ReadFileBytes(picture_), first);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"p.pal", "s.tem", "t.png", "t.tem"}));
}

// After an edit the picture shows the new types, and the conversion to a
// 1x1 template with multiple entries shows its icons in one row.
TEST_F(WritePictureTest, PictureAfterAnEditShowsTheTemplateAsItNowIs) {
  RunResult result = RunInProcess({target_, "-t", "WWBB", "-p", picture_});
  EXPECT_EQ(result.output, kBanner + kEditReport +
                               TestText("edit info", {{"extra", ""}, {"mask", "WWBB"}}) + kWriting);
  EXPECT_EQ(result.status, 0);
  Picture picture = DecodePicture(ReadFileBytes(picture_));
  EXPECT_EQ(FrameAt(picture, 0, 0), TypeColour(TypesFromCodes("W")[0]));
  EXPECT_EQ(FrameAt(picture, 1, 1), TypeColour(TypesFromCodes("B")[0]));

  WriteFileBytes(target_, original_);
  result = RunInProcess({target_, "-1", "R", "-p", picture_});
  EXPECT_EQ(result.status, 0);
  picture = DecodePicture(ReadFileBytes(picture_));
  EXPECT_EQ(picture.width, 4 * kPictureCellPixels);
  EXPECT_EQ(picture.height, kPictureCellPixels + kPictureLegendPixels);
  EXPECT_EQ(FrameAt(picture, 0, 0), TypeColour(TypesFromCodes("R")[0]));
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
  };
  const Row rows[] = {
      {"a palette without a picture", {"-c", palette_},
       "Error: a palette ('-c') needs a picture ('-p')!"},
      {"a missing palette", {"-p", picture_, "-c", dir_.File("none.pal")},
       "Error: palette file " + dir_.File("none.pal") + " not found!"},
      {"a short palette", {"-p", picture_, "-c", dir_.File("short.pal")},
       "Error: palette file " + dir_.File("short.pal") + " is not 768 bytes long!"},
      {"a long palette", {"-p", picture_, "-c", dir_.File("long.pal")},
       "Error: palette file " + dir_.File("long.pal") + " is not 768 bytes long!"},
      {"the target as the picture", {"-t", "CCCC", "-p", target_},
       "Error: the picture " + target_ + " would overwrite a template!"},
      {"the target under another name", {"-p", dir_.File(".") + "/t.tem"},
       "Error: the picture " + dir_.File(".") + "/t.tem would overwrite a template!"},
      {"the source as the picture", {"-f", source_, "-p", source_},
       "Error: the picture " + source_ + " would overwrite a template!"},
  };
  const Bytes source = ReadFileBytes(source_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {target_};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = RunInProcess(arguments);
    EXPECT_EQ(result.output, kBanner + row.line + "\n" + kClosingHint);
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
  const std::string tail = "Changing file... done.\n\nWriting picture...\nError: cannot write the picture \"" +
                           unwritable + "\": ";
  const std::size_t at = result.output.rfind(tail);
  ASSERT_NE(at, std::string::npos) << result.output;
  const std::string cause = result.output.substr(at + tail.size());
  EXPECT_GT(cause.size(), 1u);
  EXPECT_EQ(cause.find('\n'), cause.size() - 1);
  EXPECT_NE(ReadFileBytes(target_), original_);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"p.pal", "s.tem", "t.tem"}));
}

}  // namespace
}  // namespace varnosk::testing
