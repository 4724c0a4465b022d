// Whole runs on archives, in process, on archives that make_mix makes in a
// temporary directory: the listing of every kind of archive, plain and
// nested, byte for byte; each broken archive refused with its one line and
// exit status 1; names with "::" that name an entry, no entry, or a loose
// file; and loose templates as they always were. No run changes a file.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "archive/mix_format.h"
#include "run_settings.h"
#include "support/archive_files.h"
#include "support/capture_platform.h"
#include "support/fault_platform.h"
#include "support/make_mix.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"

namespace varnosk::testing {
namespace {

// The lines of the snow files in a listing. CLEAR1.SNO and SNOW.PAL are
// names the tool knows; HILL01.SNO (a temperate template's name with a snow
// extension) and NOTES.TXT only an archive's name list gives.
const std::string kClearLine = "0xAB71E2FF\tCLEAR1.SNO\t6988\t2356\t1x1\t4\tYes\tC\n";
const std::string kPaletteLine = "0xFADFECD4\tSNOW.PAL\t9344\t768\t-\t-\t-\t-\n";
std::string NotesLine(bool named) {
  return std::string("0xC5F99A33\t") + (named ? "NOTES.TXT" : "-") + "\t10112\t5\t-\t-\t-\t-\n";
}
std::string HillLine(bool named) {
  return std::string("0xD78DD6CF\t") + (named ? "HILL01.SNO" : "-") +
         "\t0\t6988\t4x3\t12\tNo\tHIIIHIHHIIHC\n";
}
const std::string kNameListLine = "0x54C2D545\tlocal mix database.dat\t10117\t93\t-\t-\t-\t-\n";

// The listing of the snow files, in the index's order (signed ids).
std::string SnowListing(bool named, const std::string& summary) {
  return kClearLine + NotesLine(named) + HillLine(named) + kPaletteLine +
         (named ? kNameListLine : "") + summary + "\n";
}

MixPlan Plan(MixKind kind, bool checksum, bool encrypted, bool nameList,
             std::vector<MixFile> files = SnowFiles()) {
  MixPlan plan = PlanOf(kind, checksum, encrypted, std::move(files));
  plan.nameList = nameList;
  return plan;
}

class ArchiveRunTest : public ::testing::Test {
 protected:
  // Writes the archive as the file of that name and notes its bytes.
  std::string Put(const Bytes& bytes, const std::string& name) {
    const std::string path = dir_.Put(bytes, name);
    files_.push_back({path, bytes});
    return path;
  }

  // A run with the arguments; no file may change.
  RunResult Run(const std::vector<std::string>& arguments) {
    const std::vector<std::string> before = dir_.List();
    RunResult result = RunInProcess(arguments);
    EXPECT_EQ(dir_.List(), before);
    for (const auto& [path, bytes] : files_) EXPECT_EQ(ReadFileBytes(path), bytes) << path;
    return result;
  }

  // A refused run: its console line, and the same cause on the error
  // stream, alone.
  void ExpectRefused(const RunResult& result, const std::string& listed, const std::string& name,
                     const std::string& cause) {
    EXPECT_EQ(result.output, kBanner + listed + "Error: " + QuoteName(name) + ": " + cause + "\n");
    EXPECT_EQ(result.errorOutput, CauseLine(name, cause) + "\n");
    EXPECT_EQ(result.status, 1);
  }

  TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> files_;
};

TEST_F(ArchiveRunTest, ListsEveryKind) {
  struct Row {
    const char* name;
    MixPlan plan;
    std::string listing;
  };
  const MixKind td = MixKind::kTiberianDawn;
  const MixKind ra = MixKind::kRedAlert;
  const Row rows[] = {
      {"Tiberian Dawn", Plan(td, false, false, false),
       SnowListing(false, "4 entries (2 templates), Tiberian Dawn header, body 10117 bytes")},
      {"Tiberian Dawn with names", Plan(td, false, false, true),
       SnowListing(true, "5 entries (2 templates), Tiberian Dawn header, body 10210 bytes")},
      {"Red Alert", Plan(ra, false, false, false),
       SnowListing(false, "4 entries (2 templates), Red Alert header, body 10117 bytes")},
      {"checksum", Plan(ra, true, false, true),
       SnowListing(true, "5 entries (2 templates), Red Alert header, checksum, body 10210 bytes")},
      {"encrypted", Plan(ra, false, true, false),
       SnowListing(false, "4 entries (2 templates), Red Alert header, encrypted index, body 10117 bytes")},
      {"checksum and encrypted", Plan(ra, true, true, true),
       SnowListing(true, "5 entries (2 templates), Red Alert header, checksum, encrypted index, "
                         "body 10210 bytes")},
      {"one entry", Plan(ra, false, false, false, {{"CLEAR1.SNO", kClear}}),
       "0xAB71E2FF\tCLEAR1.SNO\t0\t2356\t1x1\t4\tYes\tC\n"
       "1 entry (1 template), Red Alert header, body 2356 bytes\n"},
      {"empty", Plan(ra, true, true, false, {}),
       "0 entries (0 templates), Red Alert header, checksum, encrypted index, body 0 bytes\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Put(MakeMix(row.plan), "SNOW.MIX");
    const RunResult result = Run({path});
    EXPECT_EQ(result.output, kBanner + row.listing);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.status, 0);
    files_.clear();
  }
}

// An archive inside an archive, to any depth: named, or by its id; its
// offsets count from its own body.
TEST_F(ArchiveRunTest, ListsNestedArchives) {
  const Bytes snow = MakeMix(Plan(MixKind::kRedAlert, true, true, true));
  const Bytes main = MakeMix(Plan(MixKind::kTiberianDawn, false, false, false,
                                  {{"NOTES.TXT", kNotes}, {"SNOW.MIX", snow}}));
  MixPlan outerPlan = Plan(MixKind::kRedAlert, true, false, true, {{"MAIN.MIX", main}});
  const std::string outer = Put(MakeMix(outerPlan), "OUTER.mix");
  const std::string snowListing = SnowListing(
      true, "5 entries (2 templates), Red Alert header, checksum, encrypted index, body 10210 bytes");
  struct Row {
    const char* name;
    std::string argument;
    std::string listing;
  };
  const Row rows[] = {
      {"outer", outer,
       "0xF4DBCFC8\tMAIN.MIX\t0\t" + std::to_string(main.size()) + "\t-\t-\t-\t-\n" +
           "0x54C2D545\tlocal mix database.dat\t" + std::to_string(main.size()) +
           "\t61\t-\t-\t-\t-\n" + "2 entries (0 templates), Red Alert header, checksum, body " +
           std::to_string(main.size() + 61) + " bytes\n"},
      {"inner", outer + "::MAIN.MIX",
       "0xC5F99A33\t-\t0\t5\t-\t-\t-\t-\n0x06E7E9D4\t-\t5\t" + std::to_string(snow.size()) +
           "\t-\t-\t-\t-\n" + "2 entries (0 templates), Tiberian Dawn header, body " +
           std::to_string(snow.size() + 5) + " bytes\n"},
      {"innermost", outer + "::MAIN.MIX::SNOW.MIX", snowListing},
      {"names in any case", outer + "::main.mix::Snow.Mix", snowListing},
      {"innermost by id", outer + "::MAIN.MIX::0x06E7E9D4", snowListing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult result = Run({row.argument});
    EXPECT_EQ(result.output, kBanner + row.listing);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Each broken archive: its one line, exit status 1, and the entries listed
// as far as its index could be read.
TEST_F(ArchiveRunTest, RefusesBrokenArchives) {
  struct Row {
    const char* name;
    MixKind kind;
    bool checksum;
    bool encrypted;
    MixFault fault;
    bool listed;  // its index is read all the same
    std::string cause;
  };
  const MixKind td = MixKind::kTiberianDawn;
  const MixKind ra = MixKind::kRedAlert;
  const Row rows[] = {
      {"short Tiberian Dawn header", td, false, false, MixFault::kTooShort, false,
       "too short for an archive's header (5 bytes)"},
      {"short Red Alert header", ra, false, false, MixFault::kTooShort, false,
       "too short for an archive's header (9 bytes)"},
      {"unknown flags", ra, true, false, MixFault::kUnknownFlags, false,
       "unknown flag bits 0x00040000 in its header"},
      {"key block cut off", ra, false, true, MixFault::kKeyBlockCut, false,
       "too short for an encrypted archive's key block and header (44 bytes)"},
      {"key block not below N", ra, false, true, MixFault::kKeyNotBelowN, false,
       "its key block holds a number not below the game's public key"},
      {"longer file", ra, false, false, MixFault::kLongerFile, true,
       "its header gives a length of 10175 bytes, but it has 10176"},
      {"longer encrypted file", ra, true, true, MixFault::kLongerFile, true,
       "its decrypted header gives a length of 10277 bytes, but it has 10278"},
      {"entry outside the body", ra, false, false, MixFault::kEntryOutsideBody, true,
       "entry 0xFADFECD4 (offset 9344, size 10885) lies outside its body of 10117 bytes"},
      {"two entries with one id", td, false, false, MixFault::kDuplicateId, true,
       "two entries have the id 0xAB71E2FF"},
      {"not sorted", ra, false, true, MixFault::kUnsorted, true,
       "its index is not sorted as the game searches it: 0xC5F99A33 comes before 0xAB71E2FF"},
      {"checksum", ra, true, true, MixFault::kBadChecksum, true,
       "its checksum does not match its body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MixPlan plan = Plan(row.kind, row.checksum, row.encrypted, false);
    plan.fault = row.fault;
    const std::string path = Put(MakeMix(plan), "SNOW.MIX");
    std::string listed;
    if (row.listed) {
      std::string clear = kClearLine;
      std::string notes = NotesLine(false);
      std::string palette = kPaletteLine;
      if (row.fault == MixFault::kDuplicateId) notes.replace(2, 8, "AB71E2FF");
      if (row.fault == MixFault::kEntryOutsideBody) {
        palette = "0xFADFECD4\tSNOW.PAL\t9344\t10885\t-\t-\t-\t-\n";
      }
      listed = row.fault == MixFault::kUnsorted ? notes + clear : clear + notes;
      // The changed byte is the template's first: no template any more.
      listed += row.fault == MixFault::kBadChecksum ? "0xD78DD6CF\t-\t0\t6988\t-\t-\t-\t-\n"
                                                    : HillLine(false);
      listed += palette;
      if (row.fault == MixFault::kDuplicateId) {
        listed = clear + "0xAB71E2FF\tCLEAR1.SNO\t10112\t5\t-\t-\t-\t-\n" + HillLine(false) + palette;
      }
    }
    ExpectRefused(Run({path}), listed, path, row.cause);
    files_.clear();
  }
}

// A nested archive that is broken is named with the names that lead to it;
// a key block that gives another key decrypts a header that does not fit.
TEST_F(ArchiveRunTest, RefusesBrokenInnerArchives) {
  MixPlan inner = Plan(MixKind::kRedAlert, false, false, false);
  inner.fault = MixFault::kUnsorted;
  const std::string outer = Put(MakeMix(Plan(MixKind::kTiberianDawn, false, false, false,
                                             {{"SNOW.MIX", MakeMix(inner)}})),
                                "MAIN.MIX");
  const std::string cause =
      "its index is not sorted as the game searches it: 0xC5F99A33 comes before 0xAB71E2FF";
  ExpectRefused(Run({outer + "::SNOW.MIX::CLEAR1.SNO"}), "", outer + "::SNOW.MIX", cause);

  Bytes otherKey = MakeMix(Plan(MixKind::kRedAlert, false, true, false));
  otherKey[kMixFlagsSize] ^= 0x01;
  const std::string path = Put(otherKey, "KEY.MIX");
  const RunResult result = Run({path});
  EXPECT_EQ(result.status, 1);
  const std::string line = CauseLine(path, "its decrypted header gives a length of ");
  EXPECT_EQ(result.errorOutput.compare(0, line.size(), line), 0) << result.errorOutput;
  EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1);
}

// libgcrypt is never started for a loose template or an archive without a
// checksum or an encrypted index (the listings of every kind show that
// those that need it start it). Each case
// runs in a process of its own under CTest; where an earlier case in this
// process started it, there is nothing to see.
TEST_F(ArchiveRunTest, StartsLibgcryptOnlyWhereNeeded) {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
    GTEST_SKIP() << "libgcrypt was started by an earlier case in this process";
  }
  const std::string loose = Put(kHill, "hill01.tem");
  const std::string plain = Put(MakeMix(Plan(MixKind::kTiberianDawn, false, false, false)), "P.MIX");
  ASSERT_EQ(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P), 0u);  // the generator did not need it
  EXPECT_EQ(Run({loose}).status, 0);
  EXPECT_EQ(Run({plain}).status, 0);
  EXPECT_EQ(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P), 0u);
}

// A read that fails anywhere in a listing, at any level, the checksum's
// included: the run says so on one line, exits 1, and the archive stays as
// it was.
TEST_F(ArchiveRunTest, EveryFailedReadIsOneLine) {
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
  const Bytes snow = MakeMix(Plan(MixKind::kRedAlert, true, true, true));
  const Bytes main =
      MakeMix(Plan(MixKind::kRedAlert, true, false, false, {{"SNOW.MIX", snow}, {"NOTES.TXT", kNotes}}));
  const std::string path = Put(main, "MAIN.MIX");
  for (const std::string& argument : {path, path + "::SNOW.MIX", path + "::SNOW.MIX::HILL01.SNO"}) {
    FaultPlatform counting(*system);
    ASSERT_EQ(RunInProcess(counting, {argument}).errorOutput.find(": cannot read"), std::string::npos);
    const int reads = counting.Calls(FaultKind::kRead);
    ASSERT_GT(reads, 3);
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(argument + ", read " + std::to_string(n));
      FaultPlatform faults(*system);
      faults.FailCall(FaultKind::kRead, n, "Input/output error");
      const RunResult result = RunInProcess(faults, {argument});
      EXPECT_EQ(result.status, 1);
      const std::string cause = ": cannot read: Input/output error\n";
      ASSERT_GE(result.errorOutput.size(), cause.size());
      EXPECT_EQ(result.errorOutput.substr(result.errorOutput.size() - cause.size()), cause);
      // The archive's name, or a name inside it: its quote not yet closed.
      const std::string named = "varnosk: " + QuoteName(path).substr(0, QuoteName(path).size() - 1);
      EXPECT_EQ(result.errorOutput.compare(0, named.size(), named), 0) << result.errorOutput;
      EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1);
      EXPECT_EQ(ReadFileBytes(path), main);
    }
  }
}

// Names with "::" that lead to no archive to list, and options for a
// listing: one line, exit 1. (An entry shown: entry_run_test.cc; edited:
// entry_edit_test.cc.)
TEST_F(ArchiveRunTest, RefusesWhatIsNoListing) {
  const std::string path = Put(MakeMix(Plan(MixKind::kRedAlert, false, true, true)), "SNOW.MIX");
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string refused;  // the name the line gives
    std::string cause;
  };
  const Row rows[] = {
      {"no such entry", {path + "::HILL02.SNO"}, path, "no entry \"HILL02.SNO\" (id 0xD78DD8CF)"},
      {"no such id", {path + "::0x00000001"}, path, "no entry \"0x00000001\" (id 0x00000001)"},
      {"an empty name", {path + "::"}, path, "no entry \"\" (id 0x00000000)"},
      {"an entry inside a template", {path + "::HILL01.SNO::X"}, path + "::HILL01.SNO",
       "a template, not an archive"},
      {"options", {path, "-t", "C"}, path,
       "an archive is only listed, with no options; its templates are shown and edited as "
       "ARCHIVE::NAME"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefused(Run(row.arguments), "", row.refused, row.cause);
  }
}

const std::string kHillReport = kBanner + TestText("report", {{"cells", "12"},
                                                              {"width", "4"},
                                                              {"height", "3"},
                                                              {"multiple", "No"},
                                                              {"mask", "HIIIHIHHIIHC"}});

// A loose template is what it always was, whatever its name: one named
// .MIX is a template, and no file of that name is no archive either.
TEST_F(ArchiveRunTest, LooseTemplatesStayTemplates) {
  const std::string& report = kHillReport;
  const std::string plain = Put(kHill, "hill01.tem");
  const RunResult expected = Run({plain});
  ASSERT_EQ(expected.output, report);
  ASSERT_EQ(expected.status, 0);

  const std::string named = Put(kHill, "HILL01.MIX");
  const RunResult asMix = Run({named});
  EXPECT_EQ(asMix.output, report);
  EXPECT_EQ(asMix.errorOutput, "");
  EXPECT_EQ(asMix.status, 0);

  const std::string missing = dir_.File("NONE.MIX");
  const RunResult none = Run({missing, "-t", "C"});
  EXPECT_EQ(none.output, kBanner + "Error: Input file " + missing + " not found!\n" + kClosingHint);
  EXPECT_EQ(none.status, 1);
}

// A loose template whose name holds "::" where no archive has the part
// before it is a template; where both exist the run will not choose.
TEST_F(ArchiveRunTest, LooseFilesNamedWithColons) {
  const std::string& report = kHillReport;
  // Windows has no such names.
  const std::string colons = dir_.File("a::b.tem");
  try {
    Put(kHill, "a::b.tem");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no file can be named a::b.tem here";
  }
  if (ReadFileBytes(colons) != kHill || std::filesystem::exists(dir_.File("a"))) {
    GTEST_SKIP() << "no file can be named a::b.tem here";
  }
  const RunResult loose = Run({colons});
  EXPECT_EQ(loose.output, report);
  EXPECT_EQ(loose.errorOutput, "");
  EXPECT_EQ(loose.status, 0);

  const std::string archive = Put(MakeMix(Plan(MixKind::kRedAlert, false, false, false)), "a");
  ExpectRefused(Run({colons, "-t", "C"}), "", colons,
                "ambiguous: both the file " + QuoteName(colons) + " and the archive " +
                    QuoteName(archive) + " exist");
}

}  // namespace
}  // namespace varnosk::testing
