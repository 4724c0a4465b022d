// Whole runs in process of the OpenRA commands on the fixture's theater in
// a temporary folder: the check, clean and with one difference at a time;
// the one-line refusals of bad input; the printed block; the types taken
// back by -o; and the round trip from a template to its block and back.
// Every case compares the exact output, the exit status, and the files'
// bytes afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_settings.h"
#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"
#include "tileset/tileset_fixture.h"

namespace varnosk::testing {
namespace {

// Runs the OpenRA commands on a fresh theater and compares what comes out with text written by
// hand. The fixture class writes a tileset and a folder of templates and records the bytes of
// each; a test alters them through PutTileset or PutTemplate, runs a command, and
// ExpectFilesUnchanged then holds the disk against the record. A file changed past those two
// methods therefore counts as damage done by the command. Tests with many cases loop over rows
// that share one folder, so what a row needs must be set again before it runs.
const std::string kClean = "templates checked: 3, agreeing: 3, differing: 0, missing: 0\n";

// gtest builds a new object for each test, so no test sees the files another one changed.
class OpenRACommandsTest : public ::testing::Test {
 protected:
  OpenRACommandsTest() {
    std::filesystem::create_directory(folder_);
    for (const auto& [name, builder] : FixtureTemplates()) PutTemplate(name, builder.bytes());
    PutTileset(kFixtureTileset);
  }

  // Records the bytes under the exact spelling of the name. To replace a fixture template, spell
  // it as the fixture does: BR1.SNO and br1.sno would be two records.
  void PutTemplate(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(InFolder(name), bytes);
    files_[name] = bytes;
  }
  // The tileset lies beside the folder, not in it, so it is kept apart from files_ and not counted
  // among the folder's names.
  void PutTileset(const std::string& text) {
    tilesetBytes_.assign(text.begin(), text.end());
    WriteFileBytes(tileset_, tilesetBytes_);
  }
  std::string InFolder(const std::string& name) const {
    return (std::filesystem::path(folder_) / name).string();
  }

  RunResult Check() { return RunInProcess({"--check-openra", tileset_, folder_}); }

  // Every file is as the test last put it, and no other is there.
  void ExpectFilesUnchanged() {
    EXPECT_EQ(ReadFileBytes(tileset_), tilesetBytes_);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Equal counts, with each recorded name read back below, leave no room for a file nobody put
    // there.
    EXPECT_EQ(names.size(), files_.size());
    for (const auto& [name, bytes] : files_) EXPECT_EQ(ReadFileBytes(InFolder(name)), bytes) << name;
  }

  // The line on the error stream for a file.
  static std::string CauseOf(const std::string& name, const std::string& cause) {
    // The line end is added here, so causes come without one. Tests compare the whole error stream
    // with it, so nothing else may be written.
    return "varnosk: " + QuoteName(name) + ": " + cause + "\n";
  }

  // Must stay the first member: folder_ and tileset_ are built from it, and members are
  // initialized in the order they are declared.
  TempDir dir_;
  std::string folder_ = dir_.File("snow theater");
  std::string tileset_ = dir_.File("snow.yaml");
  Bytes tilesetBytes_;
  std::map<std::string, Bytes> files_;
};

TEST_F(OpenRACommandsTest, AgreeingTheaterChecksClean) {
  for (const std::string& text : {kFixtureTileset, WithCrLf(kFixtureTileset)}) {
    PutTileset(text);
    const RunResult run = Check();
    EXPECT_EQ(run.output, kClean);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(run.status, 0);
    ExpectFilesUnchanged();
  }
}

TEST_F(OpenRACommandsTest, EachDifferenceGivesExactlyItsLine) {
  // A row changes one side only: from and to edit the tileset's text, or templateName and
  // replacement put another template in the folder. The unused pair stays empty.
  struct Row {
    const char* name;
    std::string from;  // a change to the tileset, where `from` is not empty
    std::string to;
    std::string templateName;  // a template put in place of the fixture's
    std::optional<TemplateBuilder> replacement;
    // Tab-separated: Id, image, cell or node, what the tileset says, what the template has. So 3,
    // Rough, B means the tileset calls cell 3 Rough and the template has type B there.
    std::string line;
    std::string summary;
  };
  const std::string oneDiffers = "agreeing: 2, differing: 1, missing: 0";
  // Some changes get past the tileset reader, and the check itself must find them. Size 1,3 still
  // has three cells, which fit the indexes 0 to 2; index 3 is allowed on a 1x1 template, but this
  // one has only three icons, hence no art. The summary counts templates, not lines: three lines
  // for clear1.sno are one differing.
  const std::vector<Row> rows = {
      {"a type", "", "", "sh01.sno", TemplateBuilder(2, 2, TypesFromCodes("IXCB"), {1}),
       "10\tsh01.sno\t3\tRough\tB", oneDiffers},
      {"a cell listed without art", "", "", "sh01.sno",
       TemplateBuilder(2, 2, TypesFromCodes("IXCH"), {1, 2}), "10\tsh01.sno\t2\tClear\tno art",
       oneDiffers},
      {"a cell with art not listed", "", "", "sh01.sno",
       TemplateBuilder(2, 2, TypesFromCodes("IXCH")), "10\tsh01.sno\t1\tnot listed\tX", oneDiffers},
      {"a Size", "Size: 3,1", "Size: 1,3", "", std::nullopt, "30\tbr1.sno\tSize\t1,3\t3,1",
       oneDiffers},
      {"a name with no RA type", "0: Bridge", "0: Ore", "", std::nullopt,
       "30\tbr1.sno\t0\tOre (no RA type)\tR", oneDiffers},
      {"a missing image", "Images: br1.sno", "Images: br2.sno", "", std::nullopt,
       "30\tbr2.sno\tImages\tbr2.sno\tnot found", "agreeing: 2, differing: 0, missing: 1"},
      {"a refused image", "", "", "BR1.SNO", TemplateBuilder(3, 1, TypesFromCodes("RRW")).Truncate(40),
       "30\tbr1.sno\tImages\tbr1.sno\trefused: too short for a template (41 bytes at least)",
       oneDiffers},
      {"an icon of a 1x1-multiple", "", "", "clear1.sno",
       TemplateBuilder::OneByOne(TypesFromCodes("XXX"), {2}), "20\tclear1.sno\t2\tClear\tno art",
       oneDiffers},
      {"an icon past the 1x1-multiple's", "\t\t\t2: Clear\n\tTemplate@30",
       "\t\t\t2: Clear\n\t\t\t3: Clear\n\tTemplate@30",
       "", std::nullopt, "20\tclear1.sno\t3\tClear\tno art", oneDiffers},
      {"the type of a 1x1-multiple", "", "", "clear1.sno",
       TemplateBuilder::OneByOne(TypesFromCodes("IXX")),
       "20\tclear1.sno\t0\tClear\tI\n20\tclear1.sno\t1\tClear\tI\n20\tclear1.sno\t2\tClear\tI",
       oneDiffers},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PutTileset(row.from.empty() ? kFixtureTileset : Replaced(kFixtureTileset, row.from, row.to));
    // A replacement from an earlier row is still in the folder; unless the fixture's templates go
    // back first, sh01.sno would go on differing in the rows about br1.sno.
    for (const auto& [name, builder] : FixtureTemplates()) PutTemplate(name, builder.bytes());
    if (row.replacement) PutTemplate(row.templateName, row.replacement->bytes());

    const RunResult run = Check();
    EXPECT_EQ(run.output, row.line + "\ntemplates checked: 3, " + row.summary + "\n");
    // The summary ends in the count of missing templates, 0 or 1 in these rows, so its last
    // character tells which text the error stream gets.
    const bool missing = row.summary.back() == '1';
    EXPECT_EQ(run.errorOutput,
              CauseOf(tileset_, "of its 3 templates in " + QuoteName(folder_) + ", " +
                                    (missing ? "0 differing and 1 missing"
                                             : "1 differing and 0 missing")));
    EXPECT_EQ(run.status, 1);
    ExpectFilesUnchanged();
  }
}

// The lines must come in the tileset's order, whichever thread finishes first. The fixture's own
// three templates stay in the folder, but this tileset does not list them, so they get no line and
// no count.
TEST_F(OpenRACommandsTest, ATheaterOfManyTemplatesKeepsTheTilesetsOrder) {
  // Enough templates to be checked on several threads; every third
  // differs, every seventh is missing.
  std::string text = "Templates:\n";
  std::string expected;
  std::size_t differing = 0;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < 100; ++i) {
    std::string name = "t";
    name += std::to_string(i) + ".tem";
    text += "\tTemplate@" + std::to_string(i) + ":\n\t\tId: " + std::to_string(i) +
            "\n\t\tImages: " + name + "\n\t\tSize: 2,1\n\t\tTiles:\n\t\t\t0: Rock\n\t\t\t1: Water\n";
    // Tested before the division by 3, so 0, 21, 42, 63 and 84, which both divide, count as
    // missing alone.
    if (i % 7 == 0) {
      expected += std::to_string(i) + "\t" + name + "\tImages\t" + name + "\tnot found\n";
      ++missing;
      continue;
    }
    // The tileset lists Rock and Water for the two cells. IW agrees with that; IR has R where
    // Water is listed, which gives one line for cell 1.
    PutTemplate(name, TemplateBuilder(2, 1, TypesFromCodes(i % 3 == 0 ? "IR" : "IW")).bytes());
    if (i % 3 == 0) {
      expected += std::to_string(i) + "\t" + name + "\t1\tWater\tR\n";
      ++differing;
    }
  }
  PutTileset(text);
  const RunResult run = Check();
  // Of 0 to 99, 15 divide by 7; 34 divide by 3, of which 5 are among those 15. That leaves 29
  // differing and 56 agreeing.
  EXPECT_EQ(run.output, expected + "templates checked: 100, agreeing: " +
                            std::to_string(100 - differing - missing) + ", differing: " +
                            std::to_string(differing) + ", missing: " + std::to_string(missing) +
                            "\n");
  EXPECT_EQ(run.status, 1);
  ExpectFilesUnchanged();
}

TEST_F(OpenRACommandsTest, BadInputGivesOneLineAndNothingElse) {
  const std::string template_ = InFolder("sh01.sno");
  struct Row {
    const char* name;
    std::string tileset;  // replaces the fixture where not empty
    std::vector<std::string> arguments;
    std::string line;
  };
  // A 2,2 template has the cells 0 to 3, so 9 is outside; 65536 is one past the largest Id. Rows
  // with an empty tileset run on the fixture's and have their fault in the arguments.
  const std::vector<Row> rows = {
      {"not MiniYaml", Replaced(kFixtureTileset, "\t\tSize: 2,2\n", "\t\tSize 2,2\n"),
       {"--check-openra", tileset_, folder_}, CauseOf(tileset_, "line 16: no ':' after the key")},
      {"an index outside", Replaced(kFixtureTileset, "\t\t\t0: Rock", "\t\t\t9: Rock"),
       {"--check-openra", tileset_, folder_},
       CauseOf(tileset_, "line 19: Tiles index 9 is outside Size 2,2")},
      {"a duplicate index", Replaced(kFixtureTileset, "\t\t\t2: Water", "\t\t\t1: Water"),
       {"--check-openra", tileset_, folder_},
       CauseOf(tileset_, "line 41: Tiles index 1 is given twice (first on line 40)")},
      {"a Size", Replaced(kFixtureTileset, "Size: 3,1", "Size: 3,-1"),
       {"--check-openra", tileset_, folder_},
       CauseOf(tileset_, "line 37: Size 3,-1 is not two positive numbers")},
      {"no tileset", "", {"--check-openra", dir_.File("none.yaml"), folder_},
       CauseOf(dir_.File("none.yaml"), "No such file or directory")},
      {"a file as the place", "", {"--check-openra", tileset_, template_},
       CauseOf(template_, "a template, not an archive")},
      {"no place", "", {"--check-openra", tileset_, dir_.File("none")},
       CauseOf(dir_.File("none"), "No such file or directory")},
      {"a check without its place", "", {"--check-openra", tileset_},
       "varnosk: usage: varnosk --check-openra TILESET.yaml FOLDER|ARCHIVE\n"},
      {"a block without its Id", "", {"--openra-block", template_},
       "varnosk: usage: varnosk --openra-block TEMPLATE ID [CATEGORY]\n"},
      {"a block with too much", "", {"--openra-block", template_, "1", "Cliffs", "more"},
       "varnosk: usage: varnosk --openra-block TEMPLATE ID [CATEGORY]\n"},
      {"an Id too large", "", {"--openra-block", template_, "65536"},
       "varnosk: Id \"65536\" is not a number from 0 to 65535\n"},
      {"an Id of words", "", {"--openra-block", template_, "ten"},
       "varnosk: Id \"ten\" is not a number from 0 to 65535\n"},
      {"a block of no template", "", {"--openra-block", tileset_, "1"},
       CauseOf(tileset_, "its cells are not 24x24 pixels: no Red Alert template")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PutTileset(row.tileset.empty() ? kFixtureTileset : row.tileset);
    const RunResult run = RunInProcess(row.arguments);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errorOutput, row.line);
    EXPECT_EQ(run.status, 1);
    ExpectFilesUnchanged();
  }
}

// Cell 1 of sh01.sno has no art and is left out, so the indexes run 0, 2, 3. Without a category,
// as in the second run, there is no Categories line.
TEST_F(OpenRACommandsTest, PrintsTheBlockAsOpenRAWritesIt) {
  RunResult run = RunInProcess({"--openra-block", InFolder("sh01.sno"), "10", "Cliffs"});
  EXPECT_EQ(run.output,
            "\tTemplate@10:\n\t\tId: 10\n\t\tImages: sh01.sno\n\t\tSize: 2,2\n"
            "\t\tCategories: Cliffs\n\t\tTiles:\n\t\t\t0: Rock\n\t\t\t2: Clear\n\t\t\t3: Rough\n");
  EXPECT_EQ(run.status, 0);
  // A 1x1-multiple is picked from at random; its filler is clear land.
  run = RunInProcess({"--openra-block", InFolder("clear1.sno"), "20"});
  EXPECT_EQ(run.output,
            "\tTemplate@20:\n\t\tId: 20\n\t\tImages: clear1.sno\n\t\tSize: 1,1\n"
            "\t\tPickAny: True\n\t\tTiles:\n\t\t\t0: Clear\n\t\t\t1: Clear\n\t\t\t2: Clear\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errorOutput, "");

  // Filler in a cell with art has no OpenRA name: no block at all.
  PutTemplate("fill.sno", TemplateBuilder(2, 1, TypesFromCodes("CX")).bytes());
  run = RunInProcess({"--openra-block", InFolder("fill.sno"), "5"});
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errorOutput,
            CauseOf(InFolder("fill.sno"), "cell 1 has type X (0), which OpenRA has no name for"));
  EXPECT_EQ(run.status, 1);
  ExpectFilesUnchanged();
}

// Template@10 lists Rock, Clear and Rough for cells 0, 2 and 3, so CXCC becomes IXCH.
// ExpectFilesUnchanged is not called, since files_ still holds the bytes from before the edit.
TEST_F(OpenRACommandsTest, TakesTheTypesBackThroughTheEdit) {
  const std::string target = InFolder("sh01.sno");
  PutTemplate("sh01.sno", TemplateBuilder(2, 2, TypesFromCodes("CXCC"), {1}).bytes());
  const RunResult run = RunInProcess({target, "-o", tileset_});
  const std::map<std::string, std::string> fields = {
      {"cells", "4"}, {"width", "2"}, {"height", "2"}, {"multiple", "No"}, {"mask", "CXCC"}};
  EXPECT_EQ(run.output, kBanner + "Terrain types from Template@10 of snow.yaml.\n\n" +
                            TestText("edit report", fields) +
                            TestText("edit info", {{"extra", ""}, {"mask", "IXCH"}}));
  EXPECT_EQ(run.errorOutput, "");
  EXPECT_EQ(run.status, 0);
  // The empty cell keeps its type, the others are the tileset's.
  EXPECT_EQ(ReadFileBytes(target), FixtureTemplates()[0].second.bytes());
}

// The same cause goes out twice: as an Error line between the banner and the closing hint, and on
// the error stream. It names the tileset, except where the Size does not fit, which names the
// template.
TEST_F(OpenRACommandsTest, RefusesToTakeBackWhatTheTemplateCannotCarry) {
  const std::string target = InFolder("sh01.sno");
  const std::string multiple = InFolder("clear1.sno");
  struct Row {
    const char* name;
    std::string tileset;
    std::string target;
    std::string line;  // on the console after the banner, then on the error stream
    std::string cause;
  };
  // Size 4,1 has four cells as 2,2 does, so the listed indexes still fit and only the comparison
  // with the template refuses it. A faulty tileset is refused even if the fault is in another
  // block than the target's: the doubled Id belongs to clear1.sno.
  const std::vector<Row> rows = {
      {"a name with no RA type", Replaced(kFixtureTileset, "0: Rock", "0: Gems"), target,
       "Error: " + QuoteName(tileset_) +
           ": Template@10 gives cell 0 the terrain type Gems, which has no RA type",
       CauseOf(tileset_, "Template@10 gives cell 0 the terrain type Gems, which has no RA type")},
      {"a Size", Replaced(kFixtureTileset, "Size: 2,2", "Size: 4,1"), target,
       "Error: " + QuoteName(target) + ": Template@10 has Size 4,1, the template 2,2",
       CauseOf(target, "Template@10 has Size 4,1, the template 2,2")},
      {"no block", Replaced(kFixtureTileset, "Images: sh01.sno", "Images: sh02.sno"), target,
       "Error: " + QuoteName(tileset_) + ": no template has Images sh01.sno",
       CauseOf(tileset_, "no template has Images sh01.sno")},
      {"two blocks", Replaced(kFixtureTileset, "Images: br1.sno", "Images: SH01.sno"), target,
       "Error: " + QuoteName(tileset_) + ": 2 templates have Images sh01.sno (Ids 10, 30)",
       CauseOf(tileset_, "2 templates have Images sh01.sno (Ids 10, 30)")},
      {"icons of two types", Replaced(kFixtureTileset, "1: Clear", "1: Rough"), multiple,
       "Error: " + QuoteName(tileset_) +
           ": Template@20 gives the icons of a 1x1-multiple different types; it carries one",
       CauseOf(tileset_,
               "Template@20 gives the icons of a 1x1-multiple different types; it carries one")},
      {"a bad tileset", Replaced(kFixtureTileset, "Id: 20", "Id: 10"), target,
       "Error: " + QuoteName(tileset_) + ": line 23: Id 10 is also the Id of the template on line 13",
       CauseOf(tileset_, "line 23: Id 10 is also the Id of the template on line 13")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PutTileset(row.tileset);
    const RunResult run = RunInProcess({row.target, "-o", tileset_});
    EXPECT_EQ(run.output, kBanner + row.line + "\n" + kClosingHint);
    EXPECT_EQ(run.errorOutput, row.cause);
    EXPECT_EQ(run.status, 1);
    ExpectFilesUnchanged();
  }
}

TEST_F(OpenRACommandsTest, RoundTripsFromTheTemplateToItsBlockAndBack) {
  // Each template of the theater alone: its printed block checks clean
  // against it, and taken back into a copy whose cells with art have other
  // types, gives the template's bytes.
  struct Row {
    std::string name;
    std::string id;
    Bytes scrambled;
  };
  // In sh01.sno and BR1.SNO each cell with art starts with another type than the original's, IXCH
  // and RRW, so a cell the edit skipped would show. Cell 1 stays X, because the edit leaves empty
  // cells alone.
  const std::vector<Row> rows = {
      {"sh01.sno", "10", TemplateBuilder(2, 2, TypesFromCodes("WXRB"), {1}).bytes()},
      {"BR1.SNO", "30", TemplateBuilder(3, 1, TypesFromCodes("HIC")).bytes()},
      {"clear1.sno", "20", TemplateBuilder::OneByOne(TypesFromCodes("XXX")).bytes()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = InFolder(row.name);
    const Bytes original = ReadFileBytes(path);
    const RunResult block = RunInProcess({"--openra-block", path, row.id});
    ASSERT_EQ(block.status, 0);
    // The block's lines are already one tab deep, so this one node above them makes a tileset of a
    // single template.
    PutTileset("Templates:\n" + block.output);

    // The edit below changes a file in this folder, so the theater in folder_ stays whole for the
    // next row.
    TempDir alone;
    WriteFileBytes(alone.File(row.name), original);
    const RunResult check = RunInProcess({"--check-openra", tileset_, alone.path().string()});
    EXPECT_EQ(check.output, "templates checked: 1, agreeing: 1, differing: 0, missing: 0\n");
    EXPECT_EQ(check.status, 0);

    const std::string copy = alone.File(row.name);
    WriteFileBytes(copy, row.scrambled);
    const RunResult back = RunInProcess({copy, "-o", tileset_});
    EXPECT_EQ(back.status, 0) << back.output;
    if (row.name != "clear1.sno") {
      EXPECT_EQ(ReadFileBytes(copy), original);
    } else {
      // A 1x1-multiple edited by -t keeps the one entry the game reads.
      const std::string byText = alone.File("by-text.sno");
      WriteFileBytes(byText, original);
      // Clear taken back into a 1x1-multiple must give the same bytes as filler set by hand, so
      // this edit of the original, not the original itself, is what the copy is held against.
      ASSERT_EQ(RunInProcess({byText, "-t", "XXX"}).status, 0);
      EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(byText));
    }
  }
}

}  // namespace
}  // namespace varnosk::testing
