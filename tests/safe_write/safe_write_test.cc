// Tests of the one way the tool writes a file, through whole runs in
// process on real files: every call of every kind that a run makes is
// failed in turn, for template edits and pictures alike, and each template,
// source and picture must then be byte for byte as it was (or as the run
// left it, where the failure came after a finished edit), with no file
// left beside them, the cause in the run's output, and at every call the
// ending signals held whenever a new file has a name. Then the order of the
// steps, what the new file starts with, failures on the way back, and other
// programs changing the file while it is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_settings.h"
#include "support/capture_platform.h"
#include "support/fault_platform.h"
#include "support/other_program.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

const std::vector<std::string> kOnlyTarget = {"t.tem"};
const Bytes kOldPicture = [] {
  const std::string text = "\x89PNG\r\n\x1a\n an old picture";
  return Bytes(text.begin(), text.end());
}();
constexpr const char* kCause = "injected fault";

// Whether `failed` is what `clean` printed up to the first error line, the
// error line and what follows it: a run stops where it was, and ends an
// unfinished line ("Changing file...") before its error line.
bool StopsWhereItWas(const std::string& failed, const std::string& clean) {
  std::size_t error = failed.find("Error");
  if (error == std::string::npos) return false;
  error = failed.rfind('\n', error);
  std::string shown = error == std::string::npos ? std::string() : failed.substr(0, error + 1);
  if (clean.starts_with(shown)) return true;
  shown.pop_back();
  return clean.starts_with(shown);
}

using Files = std::map<std::string, Bytes>;

class SafeWriteTest : public FaultRunTest {
 protected:
  // Makes the folder hold exactly these files.
  void Restore(const Files& files) {
    for (const std::string& name : dir_.List()) {
      if (files.count(name) == 0) std::filesystem::remove(dir_.File(name));
    }
    for (const auto& [name, bytes] : files) dir_.Put(bytes, name);
  }

  Files Read() const {
    Files files;
    for (const std::string& name : dir_.List()) files[name] = ReadFileBytes(dir_.File(name));
    return files;
  }

  static std::vector<std::string> Names(const Files& files) {
    std::vector<std::string> names;
    for (const auto& entry : files) names.push_back(entry.first);
    return names;
  }
};

struct Scenario {
  const char* name;
  Files files;                       // before the run: t.tem, and a source or picture
  std::vector<std::string> options;  // after the target t.tem
};

std::vector<Scenario> Scenarios() {
  const Bytes grid = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  return {
      {"types that fit the table", {{"t.tem", grid}}, {"-t", "HIIH"}},
      {"a longer old table is cut off",
       {{"t.tem",
         TemplateBuilder(2, 2, TypesFromCodes("CCCC")).Append(TypesFromCodes("BBBBBB")).bytes()}},
       {"-t", "HIIH"}},
      {"more types than cells grow the file", {{"t.tem", grid}}, {"-t!", "HIIHWW"}},
      {"a conversion writes the dimensions", {{"t.tem", grid}}, {"-1", "W"}},
      {"types from a source",
       {{"t.tem", grid}, {"s.tem", TemplateBuilder(2, 2, TypesFromCodes("WWBB")).bytes()}},
       {"-f", "s.tem"}},
      {"a new picture", {{"t.tem", grid}}, {"-p", "p.png"}},
      {"a picture over an old one", {{"t.tem", grid}, {"p.png", kOldPicture}}, {"-p", "p.png"}},
      {"an edit, then a picture", {{"t.tem", grid}}, {"-t", "HIIH", "-p", "p.png"}},
  };
}

TEST_F(SafeWriteTest, EveryFailedCallLeavesEveryFileAsItWasOrAsTheRunLeftIt) {
  std::filesystem::current_path(dir_.path());
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    Restore(scenario.files);
    faults_.Reset();
    const RunResult clean = Run("t.tem", scenario.options);
    ASSERT_EQ(clean.status, 0) << clean.output;
    EXPECT_EQ(clean.errorOutput, "");
    EXPECT_EQ(faults_.unheldNamedFiles, std::vector<std::string>{});
    const Files after = Read();
    ASSERT_NE(after, scenario.files);
    std::map<FaultKind, int> calls;
    for (const FaultKind kind : AllFaultKinds()) calls[kind] = faults_.Calls(kind);

    for (const FaultKind kind : AllFaultKinds()) {
      for (int n = 1; n <= calls[kind]; ++n) {
        SCOPED_TRACE(std::string(FaultKindName(kind)) + " call " + std::to_string(n));
        Restore(scenario.files);
        faults_.Reset();
        faults_.FailCall(kind, n, kCause);
        const RunResult failed = Run("t.tem", scenario.options);
        EXPECT_EQ(faults_.Failures(), 1);
        EXPECT_EQ(faults_.unheldNamedFiles, std::vector<std::string>{});
        const Files now = Read();
        if (failed.status == 0) {
          // Only letting go of a file that was only read, or that has
          // already taken its name, can fail without harm.
          EXPECT_EQ(kind, FaultKind::kClose);
          EXPECT_EQ(failed.output, clean.output);
          EXPECT_EQ(now, after);
          continue;
        }
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE((failed.output + failed.errorOutput).find(kCause), std::string::npos)
            << failed.output << failed.errorOutput;
        // What a failure leaves: the edit, if it was done before; nothing
        // else of the run, and nothing beside the files.
        Files expected = scenario.files;
        const bool made = failed.output.find("Changing file... done.\n") != std::string::npos;
        if (made) expected["t.tem"] = after.at("t.tem");
        // The error stream gives the cause too, on lines of the program's
        // own, each of which says whether the edit was made.
        EXPECT_NE(failed.errorOutput.find(kCause), std::string::npos) << failed.errorOutput;
        std::istringstream lines(failed.errorOutput);
        for (std::string line; std::getline(lines, line);) {
          EXPECT_EQ(line.rfind("varnosk: ", 0), 0u) << line;
          EXPECT_EQ(line.ends_with("; the edit was made"), made) << line;
        }
        EXPECT_EQ(Names(now), Names(expected));
        for (const auto& [name, bytes] : expected) {
          EXPECT_TRUE(now.count(name) && SameBytes(now.at(name), bytes)) << name;
        }
        EXPECT_TRUE(StopsWhereItWas(failed.output, clean.output)) << failed.output;
      }
    }
  }
}

// The new file is complete and on the disk, its metadata given, before it
// takes the name, and nothing is written to it after that flush; otherwise
// a crash right after the swap could leave a file with data unwritten, or
// a write could clear what the metadata set.
TEST_F(SafeWriteTest, NewFileIsFlushedWithItsMetadataBeforeItTakesTheName) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  std::vector<FaultKind> order;
  faults_.beforeCall = [&](FaultKind kind, int) { order.push_back(kind); };
  ASSERT_EQ(Run(path, {"-t", "HIIH"}).status, 0);
  auto first = [&](FaultKind kind) { return std::find(order.begin(), order.end(), kind); };
  const auto write = first(FaultKind::kWrite);
  const auto metadata = first(FaultKind::kCopyMetadata);
  const auto sync = first(FaultKind::kSync);
  const auto put = first(FaultKind::kExchange);
  ASSERT_NE(put, order.end());
  EXPECT_LT(write, metadata);
  EXPECT_LT(metadata, sync);
  EXPECT_LT(sync, put);
  EXPECT_LT(put, first(FaultKind::kSyncFolder));
  // The old content is dropped after the folder is flushed.
  EXPECT_NE(std::find(first(FaultKind::kSyncFolder), order.end(), FaultKind::kRemove),
            order.end());
  EXPECT_EQ(std::find_if(metadata, order.end(),
                         [](FaultKind kind) {
                           return kind == FaultKind::kWrite || kind == FaultKind::kTruncate;
                         }),
            order.end());
}

// The edit rewrites everything from the type table on, so the new file
// starts with the bytes before it and no more: a template made huge behind
// its table costs no copy of that.
TEST_F(SafeWriteTest, NewFileStartsWithTheBytesBeforeTheTableOnly) {
  const TemplateBuilder builder(2, 2, TypesFromCodes("CCCC"));
  const std::string path = dir_.Put(builder.bytes());
  // 64 MiB of nothing behind the table, without writing it.
  std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
  const RunResult result = Run(path, {"-t", "HIIH"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(faults_.Calls(FaultKind::kCopyRange), 1);
  EXPECT_EQ(faults_.lastCopyEnd, builder.typeTableOffset());
  EXPECT_EQ(std::filesystem::file_size(path), builder.typeTableOffset() + 4u);
}

// Where the old content could keep no second name, nothing can take the
// new one back once it has the name: a failed flush of the folder, or a
// program that opened the old file in the moment of the rename, leave the
// edit standing, and the line says what is then true instead of claiming
// the template was left as it was.
TEST_F(SafeWriteTest, FailuresAfterAReplaceThatCannotBeUndoneSayTheEditStands) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  faults_.Unsupport(FaultKind::kExchange);
  faults_.Unsupport(FaultKind::kRenameAside);
  faults_.Unsupport(FaultKind::kLinkAside);
  ASSERT_EQ(Run(path, {"-t", "HIIH"}).status, 0);
  if (faults_.Calls(FaultKind::kMoveAside) > 0) {
    GTEST_SKIP() << "this system replaces no file that is open: the old one is moved aside "
                    "first, so a failure after the put can still be undone";
  }
  const Bytes edited = ReadFileBytes(path);
  struct Row {
    FaultKind kind;
    int call;
    const char* cause;
    std::string line;
  };
  const Row rows[] = {
      {FaultKind::kSyncFolder, 1, "Input/output error",
       "\nError: cannot flush the folder of \"" + path +
           "\": Input/output error; the file holds the edit, which a crash may undo\n"},
      // The check after the swap is the second of the edit.
      {FaultKind::kCheckAlone, 2, "another program opened it meanwhile",
       "\nError: cannot replace \"" + path +
           "\": another program opened it meanwhile; the file holds the edit, and what that "
           "program writes goes to the old content\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(FaultKindName(row.kind));
    WriteFileBytes(path, original);
    faults_.Reset();
    // No swap of names, no move of the name aside, and no second name of
    // the old content.
    faults_.Unsupport(FaultKind::kExchange);
    faults_.Unsupport(FaultKind::kRenameAside);
    faults_.Unsupport(FaultKind::kLinkAside);
    faults_.FailCall(row.kind, row.call, row.cause);
    const RunResult result = Run(path, {"-t", "HIIH"});
    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.output.size(), row.line.size());
    EXPECT_EQ(result.output.substr(result.output.size() - row.line.size()), row.line);
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), edited));
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

// A failure on the way back is no reason to lose anything: where the new
// file cannot be removed, or the old content cannot be put back, the line
// says where it lies.
TEST_F(SafeWriteTest, FailuresOnTheWayBackSayWhereWhatIsLeftLies) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  // Where the put itself removes a name (a second name that could not
  // serve), the removal that fails is the one after the failure.
  int removesBeforeTheFlush = 0;
  bool flushed = false;
  faults_.beforeCall = [&](FaultKind kind, int) {
    flushed = flushed || kind == FaultKind::kSyncFolder;
    if (kind == FaultKind::kRemove && !flushed) ++removesBeforeTheFlush;
  };
  ASSERT_EQ(Run(path, {"-t", "HIIH"}).status, 0);
  faults_.beforeCall = nullptr;
  const Bytes edited = ReadFileBytes(path);
  // The new file has a name of its own to remove from its start where the
  // system makes no unnamed files, else only once it was put in place and
  // taken back.
  const bool namedFromTheStart = faults_.newFileNamedAtCreation;
  // The old content comes back by a second swap, by its second name or
  // the name it was moved aside to through its handle, or from the name it
  // was moved aside to by the name (where the new file was then linked in;
  // a system that moves nothing aside by name turns the move down).
  const bool renamedAside =
      faults_.Calls(FaultKind::kRenameAside) > 0 && faults_.Calls(FaultKind::kLinkAtTarget) > 0;
  const bool renamedBack =
      faults_.Calls(FaultKind::kRenameOver) > 0 || faults_.Calls(FaultKind::kMoveAside) > 0;
  const FaultKind undo = renamedAside  ? FaultKind::kPutAsideBack
                         : renamedBack ? FaultKind::kRenameAsideBack
                                       : FaultKind::kExchange;
  const int undoCall = undo == FaultKind::kExchange ? 2 : 1;
  struct Row {
    const char* name;
    FaultKind first;
    const char* failedStep;
    FaultKind second;
    const char* note;        // before the quoted path
    const Bytes* template_;  // what t.tem holds afterwards
    const Bytes* left;       // what the file left beside it holds
  };
  const Row rows[] = {
      {"the new file cannot be removed",
       namedFromTheStart ? FaultKind::kSync : FaultKind::kSyncFolder,
       namedFromTheStart ? "flush the edit of" : "flush the folder of", FaultKind::kRemove,
       "; a copy was left at \"", &original, &edited},
      {"the old content cannot be put back", FaultKind::kSyncFolder, "flush the folder of",
       undo, "; the file holds the new content, and the old is at \"", &edited,
       &original},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, original);
    faults_.Reset();
    faults_.FailCall(row.first, 1, "Input/output error");
    faults_.FailCall(row.second,
                     row.second == undo                ? undoCall
                     : row.second == FaultKind::kRemove ? removesBeforeTheFlush + 1
                                                        : 1,
                     "Permission denied");
    const RunResult result = Run(path, {"-t", "HIIH"});
    EXPECT_EQ(result.status, 1);
    if (row.second == FaultKind::kRemove &&
        faults_.Calls(FaultKind::kRemove) <= removesBeforeTheFlush) {
      // Where the system takes an undone new file away by itself (Windows:
      // it is marked for deletion again), there is nothing to remove.
      EXPECT_TRUE(result.output.ends_with("\nError: cannot " + std::string(row.failedStep) +
                                          " \"" + path + "\": Input/output error\n"))
          << result.output;
      EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
      EXPECT_EQ(dir_.List(), kOnlyTarget);
      continue;
    }
    const std::string start = "\nError: cannot " + std::string(row.failedStep) + " \"" + path +
                              "\": Input/output error" + row.note;
    const std::size_t at = result.output.rfind(start);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string rest = result.output.substr(at + start.size());
    const std::string left = rest.substr(0, rest.find('"'));
    EXPECT_EQ(rest, left + "\"\n");
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), *row.template_));
    ASSERT_TRUE(std::filesystem::exists(left)) << left;
    EXPECT_TRUE(SameBytes(ReadFileBytes(left), *row.left));
    EXPECT_EQ(std::filesystem::path(left).parent_path(), std::filesystem::path(path).parent_path());
    std::filesystem::remove(left);
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

// A file that another program puts at the new file's hidden name in the
// moment before the run removes it, after a failure, is that program's: it
// stays, and the line does not call it a copy of the run's.
TEST_F(SafeWriteTest, AnotherProgramsFileAtAHiddenNameIsNotCalledTheRunsCopy) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  // Flushing the edit fails; the new file has a hidden name of its own
  // either from the start or from the put that is then undone.
  for (const FaultKind failure : {FaultKind::kSync, FaultKind::kSyncFolder}) {
    SCOPED_TRACE(FaultKindName(failure));
    WriteFileBytes(path, original);
    faults_.Reset();
    faults_.FailCall(failure, 1, "Input/output error");
    std::string hidden;
    faults_.beforeCall = [&](FaultKind kind, int) {
      if (kind != FaultKind::kRemove || !hidden.empty()) return;
      for (const std::string& name : dir_.List()) {
        // The new file's, not the old content's ("-old", "-moved").
        if (name.starts_with(".t.tem.varnosk") && name.find("-old") == std::string::npos &&
            name.find("-moved") == std::string::npos) {
          hidden = name;
        }
      }
      if (hidden.empty()) return;
      WriteFileBytes(dir_.File("theirs"), theirs);
      std::filesystem::rename(dir_.File("theirs"), dir_.File(hidden));
    };
    const RunResult result = Run(path, {"-t", "HIIH"});
    faults_.beforeCall = nullptr;
    if (hidden.empty()) continue;  // this way's removal of the new file took no name
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.ends_with("\": Input/output error\n")) << result.output;
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir_.File(hidden)), theirs));
    std::filesystem::remove(dir_.File(hidden));
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

// Another program that changes the template, its permissions or its name
// while the run writes it makes the run give up, says so, and keeps what
// that program did. Each change comes while the old file's metadata is
// copied (after the run has read it) and at the flush of the new file,
// after its content and metadata are taken. Nothing here opens the
// template: an open would wait for the run's lease, which this very thread
// holds; the lease has tests of its own.
TEST_F(SafeWriteTest, ChangesByAnotherProgramMeanwhileAreKept) {
  namespace fs = std::filesystem;
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  struct Row {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* cause;
  };
  const Row rows[] = {
      // No write for anyone: on Windows, the read-only attribute.
      {"its permissions",
       [](const std::string& path) {
         fs::permissions(path, fs::perms::owner_write | fs::perms::group_write |
                                   fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "another program changed it meanwhile"},
      // A write by another program changes the file's times as this does.
      {"its modification time",
       [](const std::string& path) { MoveModificationTimeBack(path); },
       "another program changed it meanwhile"},
      {"its name",
       [&original](const std::string& path) {
         fs::rename(path, path + ".moved");
         WriteFileBytes(path, original);
       },
       "another program moved or replaced it meanwhile"},
  };
  for (const FaultKind moment : {FaultKind::kCopyMetadata, FaultKind::kSync}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " at " + FaultKindName(moment));
      for (const std::string& name : dir_.List()) {
        fs::permissions(dir_.File(name), fs::perms::owner_write, fs::perm_options::add);
        fs::remove(dir_.File(name));
      }
      const std::string path = dir_.Put(original);
      fs::perms changedPermissions = fs::perms::unknown;
      fs::file_time_type changedTime;
      faults_.Reset();
      faults_.beforeCall = [&](FaultKind kind, int n) {
        if (kind != moment || n != 1) return;
        row.change(path);
        changedPermissions = fs::status(path).permissions();
        changedTime = fs::last_write_time(path);
      };
      const RunResult result = Run(path, {"-t", "HIIH"});
      faults_.beforeCall = nullptr;
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find(ErrorLine("replace", path, row.cause)), std::string::npos)
          << result.output;
      EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
      EXPECT_EQ(fs::status(path).permissions(), changedPermissions);
      EXPECT_EQ(fs::last_write_time(path), changedTime);
    }
  }
}

TEST_F(SafeWriteTest, ErrorLineIsCutAt255Characters) {
  // A path of about 230 characters: the argument fits, the composed line not.
  const std::string folder(230 - dir_.path().string().size() - 7, 'd');
  std::filesystem::create_directory(dir_.path() / folder);
  const std::string path =
      dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes(), folder + "/t.tem");
  ASSERT_LT(path.size(), kMaxTextLength);
  faults_.FailCall(FaultKind::kSync, 1, "Input/output error");
  const RunResult failed = Run(path, {"-t", "HHHH"});
  EXPECT_EQ(failed.status, 1);
  const std::string full = ErrorLine("flush the edit of", path, "Input/output error");
  ASSERT_GT(full.size(), kMaxTextLength + 1);
  EXPECT_EQ(failed.output.substr(failed.output.rfind("Changing file...")),
            "Changing file...\n" + full.substr(0, kMaxTextLength) + "\n");
}

TEST_F(SafeWriteTest, HardLinkedTemplateBecomesAFileOfItsOwn) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  const std::string other = dir_.File("other.tem");
  std::filesystem::create_hard_link(path, other);
  const RunResult edited = Run(path, {"-t", "HIIH"});
  ASSERT_EQ(edited.status, 0) << edited.output;
  EXPECT_FALSE(SameBytes(ReadFileBytes(path), original));
  EXPECT_TRUE(SameBytes(ReadFileBytes(other), original));
  EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
  EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
}

// On a file system without hard links (FAT, exFAT, many FUSE file
// systems) a new picture takes its name with a rename that refuses to
// replace; only where the system has neither does it fail, and says so,
// leaving nothing behind.
TEST_F(SafeWriteTest, NewPictureWithoutHardLinksIsRenamedIn) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  const std::string picture = dir_.File("t.png");
  faults_.Unsupport(FaultKind::kLinkAtTarget);
  const RunResult result = Run(path, {"-p", picture});
  EXPECT_EQ(faults_.Calls(FaultKind::kLinkAtTarget), 1);
  EXPECT_EQ(faults_.Calls(FaultKind::kRenameNoReplace), 1);
  if (result.status != 0 &&
      result.output.find("can neither link nor rename") != std::string::npos) {
    // This system has no rename that refuses to replace: the picture is
    // refused, and leaves nothing.
    EXPECT_EQ(dir_.List(), kOnlyTarget);
    GTEST_SKIP() << "no rename that refuses to replace here";
  }
  faults_.Reset();
  faults_.Unsupport(FaultKind::kLinkAtTarget);
  faults_.Unsupport(FaultKind::kRenameNoReplace);
  const RunResult neither = Run(path, {"-p", picture + ".2"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_NE(neither.output.find("Operation not supported"), std::string::npos) << neither.output;
  ASSERT_EQ(result.status, 0) << result.output;
  const Bytes written = ReadFileBytes(picture);
  ASSERT_GE(written.size(), 8u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 8),
            (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"t.png", "t.tem"}));
}

}  // namespace
}  // namespace varnosk::testing
