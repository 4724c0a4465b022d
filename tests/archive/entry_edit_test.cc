// Whole runs in process that edit a template inside an archive that
// make_mix makes: the run says what the same edit of the loose template
// says, and the archive afterwards is byte for byte the one make_mix makes
// of the edited template, for every kind of archive, nesting, and an edit
// of the same size or a new one; the checks that refuse an archive before
// anything is written; and a failure at any call of the write, which leaves
// the archive as it was or as the edit made it, and says which.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive/entry_edit.h"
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

// A theater archive with the template between other entries, so that
// entries lie both before and after it.
MixPlan Theater(MixKind kind, bool checksum, bool encrypted, const Bytes& hill) {
  MixPlan plan = PlanOf(kind, checksum, encrypted,
                        {{"NOTES.TXT", kNotes},
                         {"HILL01.SNO", hill},
                         {"CLEAR1.SNO", kClear},
                         {"SNOW.PAL", MakePalette()}});
  plan.nameList = kind == MixKind::kRedAlert;
  return plan;
}

// How deep the theater lies.
enum class Nest { kNone, kInMain, kThreeDeep };

// The archive's file for the theater, and the name of the template in it.
Bytes Wrapped(Nest nest, const Bytes& theater) {
  const auto wrap = [](const Bytes& inner, bool checksum, bool encrypted) {
    return MakeMix(PlanOf(MixKind::kRedAlert, checksum, encrypted,
                          {{"A.TXT", kNotes}, {"SNOW.MIX", inner}, {"B.TXT", kNotes}}));
  };
  switch (nest) {
    case Nest::kNone:
      return theater;
    case Nest::kInMain:
      return wrap(theater, true, false);
    case Nest::kThreeDeep:
      return wrap(wrap(theater, false, true), true, true);
  }
  return theater;
}

std::string EntryPath(Nest nest) {
  switch (nest) {
    case Nest::kNone:
      return "::HILL01.SNO";
    case Nest::kInMain:
      return "::SNOW.MIX::HILL01.SNO";
    case Nest::kThreeDeep:
      return "::SNOW.MIX::SNOW.MIX::HILL01.SNO";
  }
  return "";
}

class EntryEditTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// The edit of an entry is the edit of the loose template, inside the
// archive: the same lines and status, and the archive make_mix makes of the
// edited template, whatever the kind, the flags and the nesting, whether
// the entry keeps its size or not.
TEST_F(EntryEditTest, EditsAnEntryAsTheLooseTemplate) {
  struct Edit {
    const char* name;
    Bytes hill;
    std::vector<std::string> options;  // "SOURCE" stands for the -f template
  };
  const Bytes cut = TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC"))
                        .Append(Bytes(9, 0xEE))
                        .bytes();
  const Edit edits[] = {
      {"the same size", kHill, {"-t", "CCCCCCCCCCCC"}},
      {"more types", kHill, {"-t!", "CCCCCCCCCCCCHHHHHHH"}},
      {"the bytes after the table cut", cut, {"-tx", "333333333333"}},
      {"made a 1x1-multiple", kHill, {"-1", "W"}},
      {"from another entry", kHill, {"-f!", "SOURCE", "-d", "R"}},
  };
  struct Kind {
    const char* name;
    MixKind kind;
    bool checksum;
    bool encrypted;
  };
  const Kind kinds[] = {
      {"Tiberian Dawn", MixKind::kTiberianDawn, false, false},
      {"Red Alert", MixKind::kRedAlert, false, false},
      {"checksum", MixKind::kRedAlert, true, false},
      {"encrypted", MixKind::kRedAlert, false, true},
      {"checksum and encrypted", MixKind::kRedAlert, true, true},
  };
  for (const Edit& edit : edits) {
    const std::string loose = dir_.Put(edit.hill, "hill01.sno");
    const std::string looseSource = dir_.Put(kClear, "clear1.sno");
    std::vector<std::string> arguments = {loose};
    for (const std::string& option : edit.options) {
      arguments.push_back(option == "SOURCE" ? looseSource : option);
    }
    const RunResult expected = RunInProcess(arguments);
    ASSERT_EQ(expected.status, 0) << edit.name << expected.output;
    const Bytes edited = ReadFileBytes(loose);

    for (const Kind& kind : kinds) {
      for (const Nest nest : {Nest::kNone, Nest::kInMain, Nest::kThreeDeep}) {
        SCOPED_TRACE(std::string(edit.name) + ", " + kind.name + ", nest " +
                     std::to_string(static_cast<int>(nest)));
        const auto archive = [&](const Bytes& hill) {
          return Wrapped(nest, MakeMix(Theater(kind.kind, kind.checksum, kind.encrypted, hill)));
        };
        const std::string path = dir_.Put(archive(edit.hill), "MAIN.MIX");
        const std::string entry = path + EntryPath(nest);
        const std::string source =
            entry.substr(0, entry.size() - std::string("HILL01.SNO").size()) + "CLEAR1.SNO";
        arguments = {entry};
        for (const std::string& option : edit.options) {
          arguments.push_back(option == "SOURCE" ? source : option);
        }
        const RunResult result = RunInProcess(arguments);
        EXPECT_EQ(result.output, expected.output);
        EXPECT_EQ(result.errorOutput, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadFileBytes(path), archive(edited));
        EXPECT_EQ(dir_.List(), (std::vector<std::string>{"MAIN.MIX", "clear1.sno", "hill01.sno"}));
      }
    }
  }
}

// An archive that ends in a hole (a large entry of nothing) keeps the hole
// and its length through an edit that copies all of it.
TEST_F(EntryEditTest, AnArchiveThatEndsInAHoleKeepsIt) {
  const std::size_t hole = std::size_t{8} << 20;
  const auto archive = [&](const Bytes& hill) {
    return MakeMix(PlanOf(MixKind::kRedAlert, false, true,
                          {{"HILL01.SNO", hill}, {"EMPTY.DAT", Bytes(hole, 0)}}));
  };
  const std::string loose = dir_.Put(kHill, "hill01.sno");
  ASSERT_EQ(RunInProcess({loose, "-t", "CCCCCCCCCCCC"}).status, 0);
  const Bytes before = archive(kHill);
  const Bytes data(before.begin(), before.end() - static_cast<std::ptrdiff_t>(hole));
  const std::string path = dir_.Put(data, "SNOW.MIX");
  std::filesystem::resize_file(path, before.size());
  // Where this build's copy finds holes and the file system keeps them,
  // the edit keeps this one.
#if VARNOSK_COPY_KEEPS_HOLES
  const auto blocks = [&] {
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
  };
  const bool keepsHoles = blocks() < hole / 2;
#endif
  const RunResult result = RunInProcess({path + "::HILL01.SNO", "-t", "CCCCCCCCCCCC"});
  ASSERT_EQ(result.status, 0) << result.output << result.errorOutput;
  EXPECT_EQ(ReadFileBytes(path), archive(ReadFileBytes(loose)));
#if VARNOSK_COPY_KEEPS_HOLES
  if (keepsHoles) {
    EXPECT_LT(blocks(), hole / 2);
  }
#endif
}

// An entry edited and drawn in one run is drawn as it now is, in its
// theater's palette.
TEST_F(EntryEditTest, DrawsTheEditedEntry) {
  const std::string path = dir_.Put(MakeMix(Theater(MixKind::kRedAlert, true, true, kHill)),
                                    "SNOW.MIX");
  const std::string drawn = dir_.File("drawn.png");
  const std::string looseDrawn = dir_.File("loose.png");
  const RunResult edit = RunInProcess({path + "::HILL01.SNO", "-t", "CCCCCCCCCCCC", "-p", drawn});
  ASSERT_EQ(edit.status, 0) << edit.output << edit.errorOutput;
  EXPECT_NE(edit.output.find("SNOW.PAL"), std::string::npos) << edit.output;
  // The same picture as a show of the edited entry draws.
  const RunResult shown = RunInProcess({path + "::HILL01.SNO", "-p", looseDrawn});
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(ReadFileBytes(drawn), ReadFileBytes(looseDrawn));
}

// What is wrong with an archive, at any level, is refused before anything
// is written: one line naming the archive at fault, exit 1, the archive as
// it was.
TEST_F(EntryEditTest, RefusesAnArchiveThatCannotBeWrittenSafely) {
  // The template's entry overlapped by the notes: the offset of the notes
  // moved into the template.
  Bytes overlapped = MakeMix(PlanOf(MixKind::kTiberianDawn, false, false,
                                    {{"NOTES.TXT", kNotes}, {"HILL01.SNO", kHill}}));
  const bool notesFirst = static_cast<std::int32_t>(MixId("NOTES.TXT")) <
                          static_cast<std::int32_t>(MixId("HILL01.SNO"));
  overlapped[kMixHeaderSize + kMixEntrySize * (notesFirst ? 0 : 1) + 4] =
      static_cast<std::uint8_t>(kNotes.size() + 10);
  MixPlan badSum = Theater(MixKind::kRedAlert, true, false, kHill);
  badSum.fault = MixFault::kBadChecksum;
  const Bytes badInner = Wrapped(Nest::kInMain, MakeMix(badSum));
  const Bytes huge = TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC"))
                         .Append(Bytes(kMaxEditedEntrySize, 0))
                         .bytes();
  struct Row {
    const char* name;
    Bytes archive;
    std::string entry;
    std::vector<std::string> options;
    std::string refused;  // after the archive's path
    std::string cause;
  };
  const Row rows[] = {
      {"an entry that overlaps the template", overlapped, "::HILL01.SNO", {"-t", "CCCCCCCCCCCC"},
       "", "entry " + MixIdText(MixId("NOTES.TXT")) + " overlaps the entry " +
               MixIdText(MixId("HILL01.SNO")) + " that holds the template"},
      {"a checksum that does not match, inside", badInner, "::SNOW.MIX::HILL01.SNO",
       {"-t!", "CCCCCCCCCCCCC"}, "::SNOW.MIX", "its checksum does not match its body"},
      {"an entry too large to edit",
       MakeMix(PlanOf(MixKind::kRedAlert, false, false, {{"HILL01.SNO", huge}})), "::HILL01.SNO",
       {"-t", "CCCCCCCCCCCC"}, "::HILL01.SNO",
       "cannot edit: an entry of " + std::to_string(huge.size()) + " bytes is too large to edit (" +
           std::to_string(kMaxEditedEntrySize) + " at most)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.Put(row.archive, "MAIN.MIX");
    std::vector<std::string> arguments = {path + row.entry};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = RunInProcess(arguments);
    EXPECT_EQ(result.errorOutput, CauseLine(path + row.refused, row.cause) + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFileBytes(path), row.archive);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"MAIN.MIX"});
  }
}

// An entry that is no template is refused as a loose file that is none.
TEST_F(EntryEditTest, RefusesAnEntryThatIsNoTemplate) {
  const Bytes archive = MakeMix(Theater(MixKind::kRedAlert, false, true, kHill));
  const std::string path = dir_.Put(archive, "SNOW.MIX");
  const std::string loose = dir_.Put(MakePalette(), "snow.pal");
  const RunResult expected = RunInProcess({loose, "-t", "C"});
  const RunResult result = RunInProcess({path + "::SNOW.PAL", "-t", "C"});
  EXPECT_EQ(result.output, expected.output);
  EXPECT_EQ(result.errorOutput,
            CauseLine(path + "::SNOW.PAL",
                      "its cells are not 24x24 pixels: no Red Alert template") + "\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFileBytes(path), archive);
}

// A failure at any call that the edit makes leaves the archive as it was,
// or as the edit made it where the line says the edit was made; no hidden
// file stays unless the line names it; no failure says "done.".
TEST_F(EntryEditTest, AFailureAnywhereLeavesTheArchiveWhole) {
  const std::string loose = dir_.Put(kHill, "hill01.sno");
  ASSERT_EQ(RunInProcess({loose, "-t!", "CCCCCCCCCCCCC"}).status, 0);
  const Bytes edited = ReadFileBytes(loose);
  std::filesystem::remove(loose);
  const auto archive = [](const Bytes& hill) {
    return Wrapped(Nest::kInMain, MakeMix(Theater(MixKind::kRedAlert, true, true, hill)));
  };
  const Bytes before = archive(kHill);
  const Bytes after = archive(edited);
  const std::string path = dir_.File("MAIN.MIX");
  const std::vector<std::string> arguments = {path + EntryPath(Nest::kInMain), "-t!",
                                              "CCCCCCCCCCCCC"};
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
  const FaultKind kinds[] = {FaultKind::kRead,       FaultKind::kWrite,      FaultKind::kTruncate,
                             FaultKind::kSync,       FaultKind::kState,      FaultKind::kStage,
                             FaultKind::kCopyRange,  FaultKind::kExchange,   FaultKind::kRemove,
                             FaultKind::kSyncFolder, FaultKind::kCopyMetadata};
  for (const FaultKind kind : kinds) {
    WriteFileBytes(path, before);
    FaultPlatform counting(*system);
    ASSERT_EQ(RunInProcess(counting, arguments).status, 0);
    ASSERT_EQ(ReadFileBytes(path), after);
    const int calls = counting.Calls(kind);
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of kind " +
                   std::to_string(static_cast<int>(kind)));
      WriteFileBytes(path, before);
      FaultPlatform faults(*system);
      faults.FailCall(kind, n, "Input/output error");
      const RunResult result = RunInProcess(faults, arguments);
      const Bytes now = ReadFileBytes(path);
      ASSERT_TRUE(now == before || now == after);
      const bool made = result.errorOutput.find("the edit was made") != std::string::npos;
      if (result.status == 0) {
        EXPECT_EQ(now, after);
        EXPECT_EQ(result.errorOutput, "");
      } else {
        EXPECT_EQ(now == after, made) << result.errorOutput;
        EXPECT_EQ(result.output.find(" done."), std::string::npos) << result.output;
      }
      for (const std::string& name : dir_.List()) {
        if (name != "MAIN.MIX") {
          EXPECT_NE(result.errorOutput.find(name), std::string::npos) << name;
        }
      }
      for (const std::string& name : dir_.List()) {
        if (name != "MAIN.MIX") std::filesystem::remove(dir_.File(name));
      }
    }
  }
}

}  // namespace
}  // namespace varnosk::testing
