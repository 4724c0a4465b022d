// Whole runs in process of the check over templates inside MIX archives
// that make_mix makes in a temporary folder: every kind of archive, plain
// and nested, with the fixture's templates agreeing, and with one that
// differs, one missing and one refused, whose lines are exactly a folder's;
// each archive that cannot be read refused with its one line; a read that
// fails at any point said on one line. No run changes or adds a file.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/mix_format.h"
#include "run_settings.h"
#include "support/capture_platform.h"
#include "support/fault_platform.h"
#include "support/make_mix.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "tileset/tileset_fixture.h"

namespace varnosk::testing {
namespace {

const std::string kClean = "templates checked: 3, agreeing: 3, differing: 0, missing: 0\n";

// The fixture's templates, named as the fixture's folder names them, and a
// palette beside them.
std::vector<MixFile> AgreeingFiles() {
  std::vector<MixFile> files;
  for (const auto& [name, builder] : FixtureTemplates()) files.push_back({name, builder.bytes()});
  files.push_back({"SNOW.PAL", MakePalette()});
  return files;
}

// sh01.sno with one type changed, no clear1.sno, and a BR1.SNO too short
// for a template.
std::vector<MixFile> DifferingFiles() {
  return {{"sh01.sno", TemplateBuilder(2, 2, TypesFromCodes("IXCB"), {1}).bytes()},
          {"BR1.SNO", TemplateBuilder(3, 1, TypesFromCodes("RRW")).Truncate(40).bytes()},
          {"SNOW.PAL", MakePalette()}};
}

const std::string kDifferingLines =
    "10\tsh01.sno\t3\tRough\tB\n"
    "20\tclear1.sno\tImages\tclear1.sno\tnot found\n"
    "30\tbr1.sno\tImages\tbr1.sno\trefused: too short for a template (41 bytes at least)\n"
    "templates checked: 3, agreeing: 0, differing: 2, missing: 1\n";

MixPlan Plan(MixKind kind, bool checksum, bool encrypted, std::vector<MixFile> files,
             MixFault fault = MixFault::kNone) {
  MixPlan plan = PlanOf(kind, checksum, encrypted, std::move(files));
  plan.fault = fault;
  return plan;
}

const Bytes kNotes = {'n', 'o', 't', 'e', 's'};

// SNOW.MIX, holding the files, inside MAIN.MIX beside a text.
Bytes NestedMain(const std::vector<MixFile>& files, MixFault innerFault = MixFault::kNone) {
  const Bytes snow = MakeMix(Plan(MixKind::kRedAlert, true, true, files, innerFault));
  return MakeMix(Plan(MixKind::kRedAlert, true, false, {{"NOTES.TXT", kNotes}, {"SNOW.MIX", snow}}));
}

std::string CauseOf(const std::string& name, const std::string& cause) {
  return "varnosk: " + QuoteName(name) + ": " + cause + "\n";
}

class ArchivedTemplatesTest : public ::testing::Test {
 protected:
  ArchivedTemplatesTest() {
    const std::string& text = kFixtureTileset;
    tilesetBytes_.assign(text.begin(), text.end());
    Put(tilesetBytes_, "snow.yaml");
  }

  std::string Put(const Bytes& bytes, const std::string& name) {
    const std::string path = dir_.Put(bytes, name);
    files_.push_back({path, bytes});
    return path;
  }

  // A check of the place; no file may change, none may come or go.
  RunResult Check(const std::string& place, Platform* files = nullptr) {
    const std::vector<std::string> before = dir_.List();
    const std::vector<std::string> arguments = {"--check-openra", tileset_, place};
    RunResult result = files ? RunInProcess(*files, arguments) : RunInProcess(arguments);
    EXPECT_EQ(dir_.List(), before);
    for (const auto& [path, bytes] : files_) EXPECT_EQ(ReadFileBytes(path), bytes) << path;
    return result;
  }

  TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> files_;
  Bytes tilesetBytes_;
  std::string tileset_ = dir_.File("snow.yaml");
};

TEST_F(ArchivedTemplatesTest, ChecksTemplatesInEveryKindOfArchiveAsInAFolder) {
  // The differing templates in a folder: an archive's lines are these.
  const std::string folder = dir_.File("snow folder");
  std::filesystem::create_directory(folder);
  for (const MixFile& file : DifferingFiles()) Put(file.bytes, "snow folder/" + file.name);
  const RunResult loose = Check(folder);
  ASSERT_EQ(loose.output, kDifferingLines);

  struct Row {
    const char* name;
    // Puts the archive of the files under a name with the tag, and returns
    // the place to check.
    std::function<std::string(const std::vector<MixFile>&, const std::string&)> put;
  };
  const std::vector<Row> rows = {
      {"Tiberian Dawn",
       [&](const std::vector<MixFile>& files, const std::string& tag) {
         return Put(MakeMix(Plan(MixKind::kTiberianDawn, false, false, files)), tag + "SNOW.MIX");
       }},
      {"Red Alert, checksum and encrypted index",
       [&](const std::vector<MixFile>& files, const std::string& tag) {
         return Put(MakeMix(Plan(MixKind::kRedAlert, true, true, files)), tag + "SNOW.MIX");
       }},
      {"inside another, named in any case",
       [&](const std::vector<MixFile>& files, const std::string& tag) {
         return Put(NestedMain(files), tag + "MAIN.MIX") + "::snow.mix";
       }},
      {"two deep, the inner one by its id",
       [&](const std::vector<MixFile>& files, const std::string& tag) {
         const Bytes main = NestedMain(files);
         const Bytes outer =
             MakeMix(Plan(MixKind::kTiberianDawn, false, false, {{"MAIN.MIX", main}}));
         return Put(outer, tag + "OUTER.MIX") + "::MAIN.MIX::" + MixIdText(MixId("SNOW.MIX"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string agreeing = row.put(AgreeingFiles(), std::string(row.name) + ", agreeing ");
    RunResult run = Check(agreeing);
    EXPECT_EQ(run.output, kClean);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(run.status, 0);

    const std::string differing = row.put(DifferingFiles(), std::string(row.name) + ", differing ");
    run = Check(differing);
    EXPECT_EQ(run.output, loose.output);
    EXPECT_EQ(run.errorOutput,
              CauseOf(tileset_, "of its 3 templates in " + QuoteName(differing) +
                                    ", 2 differing and 1 missing"));
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(ArchivedTemplatesTest, ATheaterOfManyTemplatesReadsAsItsFolderDoes) {
  // Enough templates to be read from the one archive on several threads;
  // every third differs, every seventh is missing.
  std::string text = "Templates:\n";
  std::vector<MixFile> files;
  const std::string folder = dir_.File("theater");
  std::filesystem::create_directory(folder);
  for (std::size_t i = 0; i < 100; ++i) {
    // Put together piece by piece: GCC 12 at -O3 takes "t" + ... for an
    // overlapping copy.
    std::string name = "t";
    name += std::to_string(i) + ".tem";
    text += "\tTemplate@" + std::to_string(i) + ":\n\t\tId: " + std::to_string(i) +
            "\n\t\tImages: " + name + "\n\t\tSize: 2,1\n\t\tTiles:\n\t\t\t0: Rock\n\t\t\t1: Water\n";
    if (i % 7 == 0) continue;
    files.push_back({name, TemplateBuilder(2, 1, TypesFromCodes(i % 3 == 0 ? "IR" : "IW")).bytes()});
    Put(files.back().bytes, "theater/" + name);
  }
  const Bytes tileset(text.begin(), text.end());
  WriteFileBytes(tileset_, tileset);
  files_.front().second = tileset;
  const RunResult loose = Check(folder);
  ASSERT_EQ(loose.output.substr(loose.output.rfind("templates")),
            "templates checked: 100, agreeing: 56, differing: 29, missing: 15\n");
  const RunResult run =
      Check(Put(MakeMix(Plan(MixKind::kRedAlert, true, true, files)), "THEATER.MIX"));
  EXPECT_EQ(run.output, loose.output);
  EXPECT_EQ(run.status, 1);
}

TEST_F(ArchivedTemplatesTest, RefusesWhatIsNoArchiveOfTemplatesWithOneLine) {
  const std::string main = Put(NestedMain(AgreeingFiles()), "MAIN.MIX");
  const std::string broken = Put(NestedMain(AgreeingFiles(), MixFault::kUnknownFlags), "BAD.MIX");
  const std::string bad = Put(MakeMix(Plan(MixKind::kRedAlert, true, false, AgreeingFiles(),
                                           MixFault::kBadChecksum)),
                              "SUM.MIX");
  const std::string shortHeader = Put(
      MakeMix(Plan(MixKind::kTiberianDawn, false, false, AgreeingFiles(), MixFault::kTooShort)),
      "SHORT.MIX");
  const std::string loose = Put(FixtureTemplates()[0].second.bytes(), "sh01.sno");
  struct Row {
    const char* name;
    std::string place;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"a checksum that does not match", bad, CauseOf(bad, "its checksum does not match its body")},
      {"a short header", shortHeader,
       CauseOf(shortHeader, "too short for an archive's header (5 bytes)")},
      {"a broken inner archive", broken + "::SNOW.MIX",
       CauseOf(broken + "::SNOW.MIX", "unknown flag bits 0x00040000 in its header")},
      {"no such inner archive", main + "::NONE.MIX",
       CauseOf(main, "no entry \"NONE.MIX\" (id " + MixIdText(MixId("NONE.MIX")) + ")")},
      {"a template inside", main + "::SNOW.MIX::sh01.sno",
       CauseOf(main + "::SNOW.MIX::sh01.sno", "a template, not an archive")},
      {"a loose template", loose, CauseOf(loose, "a template, not an archive")},
      {"no archive's file", dir_.File("NONE.MIX::SNOW.MIX"),
       CauseOf(dir_.File("NONE.MIX::SNOW.MIX"), "No such file or directory")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = Check(row.place);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errorOutput, row.line);
    EXPECT_EQ(run.status, 1);
  }
}

// A read of the archive that fails, at any level and in any template's
// entry: one line that names the archive or the entry and says why, exit 1.
TEST_F(ArchivedTemplatesTest, EveryFailedReadIsOneLine) {
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
  const std::string place = Put(NestedMain(AgreeingFiles()), "MAIN.MIX") + "::SNOW.MIX";
  // The reads of the tileset come first: a place that is not there counts
  // them.
  FaultPlatform tilesetOnly(*system);
  ASSERT_EQ(Check(dir_.File("none"), &tilesetOnly).status, 1);
  FaultPlatform counting(*system);
  ASSERT_EQ(Check(place, &counting).output, kClean);
  const int first = tilesetOnly.Calls(FaultKind::kRead) + 1;
  const int last = counting.Calls(FaultKind::kRead);
  ASSERT_GT(last, first + 6);
  for (int n = first; n <= last; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    FaultPlatform faults(*system);
    faults.FailCall(FaultKind::kRead, n, "Input/output error");
    const RunResult run = Check(place, &faults);
    EXPECT_EQ(run.status, 1);
    const std::string cause = ": cannot read: Input/output error\n";
    ASSERT_GE(run.errorOutput.size(), cause.size());
    EXPECT_EQ(run.errorOutput.substr(run.errorOutput.size() - cause.size()), cause);
    EXPECT_EQ(run.errorOutput.find("cannot read"), run.errorOutput.rfind("cannot read"));
    const std::string quoted = QuoteName(dir_.File("MAIN.MIX"));
    const std::string start = "varnosk: " + quoted.substr(0, quoted.size() - 1);
    EXPECT_EQ(run.errorOutput.compare(0, start.size(), start), 0) << run.errorOutput;
    EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace varnosk::testing
