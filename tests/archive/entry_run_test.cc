// Whole runs in process on templates inside archives that make_mix makes:
// an entry shown gives the loose template's report byte for byte, of every
// kind of archive and nest; an entry as the -f source and as the -c palette
// gives what the loose file gives; the picture of an entry, with its
// theater's palette from its archive or with -c; and every refusal (an
// entry that is no template, a missing or broken entry) with its one line,
// exit 1, and no file changed. (Edits: entry_edit_test.cc.)

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/mix_format.h"
#include "picture/picture_input.h"
#include "picture/picture_layout.h"
#include "picture/template_picture.h"
#include "run_settings.h"
#include "support/archive_files.h"
#include "support/capture_platform.h"
#include "support/decoded_picture.h"
#include "support/fault_platform.h"
#include "support/make_mix.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"
#include "template/template_file.h"

namespace varnosk::testing {
namespace {

// Another 6-bit palette than the archive's, for -c.
Bytes OtherPalette() {
  Bytes palette = MakePalette();
  for (std::uint8_t& value : palette) value = static_cast<std::uint8_t>(63 - value);
  return palette;
}

MixPlan Plan(MixKind kind, bool checksum, bool encrypted, std::vector<MixFile> files = SnowFiles()) {
  return PlanOf(kind, checksum, encrypted, std::move(files));
}

class EntryRunTest : public ::testing::Test {
 protected:
  // Writes the file and notes its bytes, which no run may change.
  std::string Put(const Bytes& bytes, const std::string& name) {
    const std::string path = dir_.Put(bytes, name);
    files_.emplace_back(path, bytes);
    return path;
  }

  // A run with the arguments; no file noted may change, and no file is
  // added but the ones named in `made`.
  RunResult Run(const std::vector<std::string>& arguments, std::vector<std::string> made = {}) {
    std::vector<std::string> after = dir_.List();
    after.insert(after.end(), made.begin(), made.end());
    std::sort(after.begin(), after.end());
    RunResult result = RunInProcess(arguments);
    EXPECT_EQ(dir_.List(), after);
    for (const auto& [path, bytes] : files_) EXPECT_EQ(ReadFileBytes(path), bytes) << path;
    return result;
  }

  // The snow archive inside MAIN.MIX, with a checksum outside and an
  // encrypted index inside.
  std::string PutNest() {
    return Put(MakeMix(Plan(MixKind::kRedAlert, true, false,
                            {{"NOTES.TXT", kNotes},
                             {"SNOW.MIX", MakeMix(Plan(MixKind::kRedAlert, false, true))}})),
               "MAIN.MIX");
  }

  TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> files_;
};

// What a loose run draws of the template at `loose`, had it the entry's
// name, and the archive's palette where it has one.
PictureInput InputOf(const std::string& loose, const std::string& shownName,
                     const std::string& archivePalette) {
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
  CapturePlatform console(*system);
  TemplateFile file(console);
  EXPECT_TRUE(ValidateTemplate(file, loose, TemplateRole::kShown, console));
  PictureInput input = ReadPictureInput(file);
  CloseTemplate(file);
  input.name = shownName;
  input.paletteName = archivePalette;
  return input;
}

// Its picture in the colours of `palette` (grey without).
Bytes PictureOf(const std::string& loose, const std::string& shownName, const Bytes* palette,
                const std::string& archivePalette) {
  const PictureInput input = InputOf(loose, shownName, archivePalette);
  Palette colours;
  const bool coloured = palette != nullptr && DecodePalette(*palette, &colours);
  return DrawTemplatePicture(input, coloured ? &colours : nullptr);
}

// An entry shows as its loose template does, byte for byte, whatever the
// archive's kind, flags and nesting, named as the game finds it or by id.
TEST_F(EntryRunTest, ShowsAnEntryAsTheLooseTemplate) {
  const RunResult hill = Run({Put(kHill, "hill01.sno")});
  const RunResult clear = Run({Put(kClear, "clear1.sno")});
  ASSERT_EQ(hill.status, 0);
  ASSERT_EQ(hill.errorOutput, "");
  const MixKind td = MixKind::kTiberianDawn;
  const MixKind ra = MixKind::kRedAlert;
  const Bytes snowTd = MakeMix(Plan(td, false, false));
  const Bytes snowBoth = MakeMix(Plan(ra, true, true));
  struct Row {
    const char* name;
    Bytes archive;
    std::string entry;  // after "ARCHIVE::"
    const RunResult& loose;
  };
  const Row rows[] = {
      {"Tiberian Dawn", snowTd, "HILL01.SNO", hill},
      {"Red Alert", MakeMix(Plan(ra, false, false)), "HILL01.SNO", hill},
      {"checksum", MakeMix(Plan(ra, true, false)), "HILL01.SNO", hill},
      {"encrypted", MakeMix(Plan(ra, false, true)), "HILL01.SNO", hill},
      {"checksum and encrypted, a 1x1-multiple", snowBoth, "CLEAR1.SNO", clear},
      {"any case", snowBoth, "hill01.Sno", hill},
      {"by id", snowBoth, "0xD78DD6CF", hill},
      {"nested", MakeMix(Plan(ra, true, false, {{"SNOW.MIX", snowBoth}})), "SNOW.MIX::HILL01.SNO",
       hill},
      {"nested three deep, by id",
       MakeMix(Plan(td, false, false,
                    {{"NOTES.TXT", kNotes},
                     {"MAIN.MIX", MakeMix(Plan(ra, true, true, {{"SNOW.MIX", snowTd}}))}})),
       "MAIN.MIX::snow.mix::0xd78dd6cf", hill},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Put(row.archive, "A.MIX");
    const RunResult result = Run({path + "::" + row.entry});
    EXPECT_EQ(result.output, row.loose.output);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.status, 0);
    files_.pop_back();
  }
}

// An entry that is no template is refused as the loose file is: the same
// console lines, the same cause after the entry's name, exit 1.
TEST_F(EntryRunTest, RefusesAnEntryThatIsNoTemplateAsALooseFile) {
  const std::string archive = PutNest() + "::SNOW.MIX::";
  for (const auto& [entry, bytes] : {std::pair("SNOW.PAL", kPalette), std::pair("NOTES.TXT", kNotes)}) {
    SCOPED_TRACE(entry);
    const std::string loosePath = Put(bytes, entry);
    const RunResult loose = Run({loosePath});
    ASSERT_EQ(loose.status, 1);
    const RunResult result = Run({archive + entry});
    EXPECT_EQ(result.output, loose.output);
    const std::string cause = loose.errorOutput.substr(CauseLine(loosePath, "").size());
    EXPECT_EQ(result.errorOutput, CauseLine(archive + entry, cause));
    EXPECT_EQ(result.status, 1);
  }
}

// An entry as the -f source gives the target the bytes and the run the
// lines that the loose source gives; one that is missing or no template is
// refused as a missing or rejected loose source is, with its cause.
TEST_F(EntryRunTest, TakesTheTypesOfAnEntry) {
  const std::string archive = PutNest() + "::SNOW.MIX::";
  struct Row {
    const char* name;
    Bytes target;
    std::vector<std::string> options;
    std::string entry;
    Bytes loose;
  };
  const Row rows[] = {
      {"same cells", TemplateBuilder(4, 3, TypesFromCodes("CCCCCCCCCCCC")).bytes(), {"-f"},
       "HILL01.SNO", kHill},
      {"a 1x1-multiple's", TemplateBuilder(2, 2, TypesFromCodes("HHHH")).bytes(), {"-f!"},
       "clear1.sno", kClear},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string fromLoose = dir_.Put(row.target, "loose.tem");
    const std::string fromEntry = dir_.Put(row.target, "entry.tem");
    const std::string source = Put(row.loose, "source.sno");
    const RunResult loose = RunInProcess({fromLoose, row.options[0], source});
    ASSERT_EQ(loose.status, 0) << loose.output;
    const RunResult result = Run({fromEntry, row.options[0], archive + row.entry});
    EXPECT_EQ(result.output, loose.output);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFileBytes(fromEntry), ReadFileBytes(fromLoose));
    EXPECT_NE(ReadFileBytes(fromEntry), row.target);
    files_.pop_back();
  }

  const Bytes target = TemplateBuilder(4, 3, TypesFromCodes("CCCCCCCCCCCC")).bytes();
  const std::string path = Put(target, "t.tem");
  const RunResult missing = Run({path, "-f", archive + "HILL02.SNO"});
  EXPECT_EQ(missing.output, kBanner + "Error opening \"" + archive + "HILL02.SNO\".\n");
  EXPECT_EQ(missing.errorOutput,
            CauseLine(archive + "HILL02.SNO", "no entry \"HILL02.SNO\" (id 0xD78DD8CF)") + "\n");
  EXPECT_EQ(missing.status, 1);
  const RunResult palette = Run({path, "-f", archive + "SNOW.PAL"});
  EXPECT_EQ(palette.output, kBanner +
                                "Input file error: cell size is not 24x24. This is not a valid RA1 "
                                "TMP file\n");
  EXPECT_EQ(palette.errorOutput,
            CauseLine(archive + "SNOW.PAL", "its cells are not 24x24 pixels: no Red Alert template") +
                "\n");
  EXPECT_EQ(palette.status, 1);
}

// The picture of a loose template with -c naming a palette inside an
// archive is the picture with the loose palette; an entry of another size
// is refused as a loose palette of that size is.
TEST_F(EntryRunTest, TakesThePaletteOfAnEntry) {
  const std::string archive = PutNest() + "::SNOW.MIX::";
  const std::string target = Put(kHill, "hill01.sno");
  const std::string loosePalette = Put(kPalette, "snow.pal");
  const RunResult loose = RunInProcess({target, "-p", dir_.File("loose.png"), "-c", loosePalette});
  ASSERT_EQ(loose.status, 0) << loose.output;
  const RunResult result =
      Run({target, "-p", dir_.File("entry.png"), "-c", archive + "SNOW.PAL"}, {"entry.png"});
  EXPECT_EQ(result.output, loose.output);
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("entry.png")), ReadFileBytes(dir_.File("loose.png")));

  const RunResult notes = Run({target, "-p", dir_.File("notes.png"), "-c", archive + "NOTES.TXT"});
  EXPECT_EQ(notes.output, kBanner + "Error: palette file " + archive +
                              "NOTES.TXT is not 768 bytes long!\n" + kClosingHint);
  EXPECT_EQ(notes.errorOutput,
            CauseLine(archive + "NOTES.TXT", "a palette of 5 bytes, not 768") + "\n");
  EXPECT_EQ(notes.status, 1);
}

// The picture of an entry: with its theater's palette where its archive
// holds it, said in the run's line and the title; with -c, the palette
// given, said as for a loose template; grey where the archive has no
// palette of the template's theater. The report before it is the loose
// one's. A theater palette that is no palette is refused, nothing drawn.
TEST_F(EntryRunTest, DrawsAnEntryWithItsTheatersPalette) {
  const std::string nest = PutNest();
  const std::string loose = Put(kHill, "hill01.sno");
  const Bytes other = OtherPalette();
  const std::string given = Put(other, "other.pal");
  const std::string report = Run({loose}).output;
  const Bytes temperate = MakeMix(Plan(MixKind::kRedAlert, false, false,
                                       {{"HILL01.SNO", kHill}, {"TEMPERAT.PAL", kPalette}}));
  const std::string plain = Put(temperate, "TEMPERAT.MIX");
  struct Row {
    const char* name;
    std::string entry;
    std::vector<std::string> options;
    std::string line;
    const Bytes* palette;
    std::string archivePalette;
  };
  const Row rows[] = {
      {"theater", nest + "::SNOW.MIX::HILL01.SNO", {},
       "Writing picture (6-bit palette SNOW.PAL of the archive)... done.", &kPalette, "SNOW.PAL"},
      {"by id", nest + "::SNOW.MIX::0xD78DD6CF", {}, "Writing picture (no palette: grey)... done.",
       nullptr, ""},
      {"-c", nest + "::SNOW.MIX::HILL01.SNO", {"-c", given},
       "Writing picture (6-bit palette)... done.", &other, ""},
      {"-c inside", nest + "::SNOW.MIX::HILL01.SNO", {"-c", plain + "::TEMPERAT.PAL"},
       "Writing picture (6-bit palette)... done.", &kPalette, ""},
      {"another theater's palette", plain + "::HILL01.SNO", {},
       "Writing picture (no palette: grey)... done.", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string picture = dir_.File("p.png");
    std::vector<std::string> arguments = {row.entry, "-p", picture};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = Run(arguments, {"p.png"});
    EXPECT_EQ(result.output, report + "\n" + row.line + "\n");
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.status, 0);
    const std::string shown = row.entry.substr(dir_.File("").size());
    EXPECT_EQ(ReadFileBytes(picture), PictureOf(loose, shown, row.palette, row.archivePalette));
    std::filesystem::remove(picture);
  }

  // The title names the archive's palette after the dimensions.
  EXPECT_EQ(LayOutPicture(InputOf(loose, "SNOW.MIX::HILL01.SNO", "SNOW.PAL")).title.text,
            "SNOW.MIX::HILL01.SNO  4x3, palette SNOW.PAL");
  EXPECT_EQ(LayOutPicture(InputOf(loose, "hill01.sno", "")).title.text, "hill01.sno  4x3");

  const std::string broken =
      Put(MakeMix(Plan(MixKind::kRedAlert, false, false, {{"HILL01.SNO", kHill}, {"SNOW.PAL", kNotes}})),
          "BROKEN.MIX");
  const RunResult refused = Run({broken + "::HILL01.SNO", "-p", dir_.File("p.png")});
  EXPECT_EQ(refused.output, kBanner + "Error: palette file " + broken +
                                "::SNOW.PAL is not 768 bytes long!\n" + kClosingHint);
  EXPECT_EQ(refused.errorOutput,
            CauseLine(broken + "::SNOW.PAL", "a palette of 5 bytes, not 768") + "\n");
  EXPECT_EQ(refused.status, 1);
}

// A read that fails anywhere in a run that reads an entry, as the -f
// source, as the -c palette or as the theater's palette of a picture: one
// line on the error stream, exit 1, the target as it was, no picture.
TEST_F(EntryRunTest, EveryFailedReadOfAnEntryIsOneLine) {
  const std::string archive = PutNest() + "::SNOW.MIX::";
  const Bytes original = TemplateBuilder(4, 3, TypesFromCodes("CCCCCCCCCCCC")).bytes();
  const std::string target = Put(original, "t.tem");
  const std::string picture = dir_.File("p.png");
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
  const std::vector<std::vector<std::string>> runs = {
      {target, "-f", archive + "HILL01.SNO"},
      {target, "-p", picture, "-c", archive + "SNOW.PAL"},
      {archive + "HILL01.SNO", "-p", picture},
  };
  for (const std::vector<std::string>& arguments : runs) {
    FaultPlatform counting(*system);
    ASSERT_EQ(RunInProcess(counting, arguments).status, 0) << arguments[1];
    std::filesystem::remove(picture);
    WriteFileBytes(target, original);
    const int reads = counting.Calls(FaultKind::kRead);
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(arguments[1] + " " + arguments.back() + ", read " + std::to_string(n));
      FaultPlatform faults(*system);
      faults.FailCall(FaultKind::kRead, n, "Input/output error");
      const RunResult result = RunInProcess(faults, arguments);
      EXPECT_EQ(result.status, 1);
      // A failed read of the edit's own copy of the target is worded as
      // its step; the system's cause ends every line.
      const std::string cause = ": Input/output error\n";
      ASSERT_GE(result.errorOutput.size(), cause.size());
      EXPECT_EQ(result.errorOutput.substr(result.errorOutput.size() - cause.size()), cause);
      EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1);
      EXPECT_EQ(ReadFileBytes(target), original);
      EXPECT_FALSE(std::filesystem::exists(picture));
    }
  }
}

// A source or a palette named "a::b" where both a loose file of that name
// and an archive "a" exist is refused as ambiguous, naming both (Linux
// only: Windows has no such names).
TEST_F(EntryRunTest, RefusesASourceOrPaletteNamedTwoWays) {
  const std::string colons = dir_.File("a::b");
  try {
    Put(kHill, "a::b");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no file can be named a::b here";
  }
  if (ReadFileBytes(colons) != kHill || std::filesystem::exists(dir_.File("a"))) {
    GTEST_SKIP() << "no file can be named a::b here";
  }
  const std::string archive = Put(MakeMix(Plan(MixKind::kRedAlert, false, false)), "a");
  const std::string target = Put(kHill, "t.tem");
  const std::string cause = "ambiguous: both the file " + QuoteName(colons) + " and the archive " +
                            QuoteName(archive) + " exist";
  const RunResult source = Run({target, "-f", colons});
  EXPECT_EQ(source.output, kBanner + "Error opening \"" + colons + "\".\n");
  EXPECT_EQ(source.errorOutput, CauseLine(colons, cause) + "\n");
  EXPECT_EQ(source.status, 1);
  const RunResult palette = Run({target, "-p", dir_.File("p.png"), "-c", colons});
  EXPECT_EQ(palette.output, kBanner + "Error: cannot read the palette \"" + colons + "\": " +
                                cause + "\n" + kClosingHint);
  EXPECT_EQ(palette.errorOutput, CauseLine(colons, "cannot read: " + cause) + "\n");
  EXPECT_EQ(palette.status, 1);
}

}  // namespace
}  // namespace varnosk::testing
