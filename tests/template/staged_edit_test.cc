// Tests that an edit is all or nothing: every file operation of an edit is
// failed in turn through the fault-injecting platform, and the template must
// then be byte for byte as it was, with no copy left beside it and the cause
// on the line after "Changing file...". Also that a template with a second
// hard link becomes a file of its own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_settings.h"
#include "support/capture_platform.h"
#include "support/fault_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "template/template_file.h"

namespace varnosk::testing {
namespace {

const std::vector<std::string> kOnlyTarget = {"t.tem"};

// The output of a run up to and including "Changing file...", from the
// output of the same run that finished.
std::string UpToChanging(const std::string& finished) {
  const std::size_t done = finished.rfind(" done.\n");
  return done == std::string::npos ? finished : finished.substr(0, done);
}

class StagedEditTest : public FaultRunTest {};

struct EditCase {
  const char* name;
  TemplateBuilder builder;
  std::vector<std::string> options;
};

struct FaultCase {
  FaultKind kind;
  const char* cause;
  // The action named in the error line for the nth call; the last one
  // stands for all later calls.
  std::vector<std::string> actions;
  bool onlyInTheEdit;  // the kind of call comes only once the edit has begun
};

TEST_F(StagedEditTest, EachFailedFileOperationLeavesTheTemplateAsItWas) {
  const EditCase edits[] = {
      {"types that fit the table", TemplateBuilder(2, 2, TypesFromCodes("CCCC")),
       {"-t", "HIIH"}},
      {"a longer old table is cut off",
       TemplateBuilder(2, 2, TypesFromCodes("CCCC")).Append(TypesFromCodes("BBBBBB")),
       {"-t", "HIIH"}},
      {"more types than cells grow the file", TemplateBuilder(2, 2, TypesFromCodes("CCCC")),
       {"-t!", "HIIHWW"}},
      {"a conversion writes the dimensions", TemplateBuilder(2, 2, TypesFromCodes("CCCC")),
       {"-1", "W"}},
  };
  const FaultCase faults[] = {
      {FaultKind::kStage, "No space left on device", {"make a temporary copy of"}, true},
      {FaultKind::kWrite, "No space left on device", {"write"}, true},
      {FaultKind::kTruncate, "Input/output error", {"cut off"}, true},
      {FaultKind::kSync, "Input/output error", {"flush the edit of"}, true},
      {FaultKind::kReplace, "Device or resource busy", {"replace"}, true},
      {FaultKind::kSyncDirectory, "Input/output error", {"flush the folder of"}, true},
      // The original is let go first, then the copy drops the old content.
      {FaultKind::kClose, "Input/output error", {"close", "finish the edit of"}, true},
      {FaultKind::kSize, "Value too large for defined data type", {"get the size of"}, false},
      {FaultKind::kRead, "Input/output error", {"read"}, false},
  };
  int cutOffs = 0;
  for (const EditCase& edit : edits) {
    SCOPED_TRACE(edit.name);
    const Bytes original = edit.builder.bytes();
    const std::string path = dir_.Put(original);
    faults_.Reset();
    const RunResult finished = Run(path, edit.options);
    ASSERT_EQ(finished.status, 0) << finished.output;
    const Bytes edited = ReadFileBytes(path);
    ASSERT_FALSE(SameBytes(edited, original));
    // Where the system can only rename the copy over the template, nothing
    // after that can undo the edit.
    const bool undoable = faults_.replaceCouldBeUndone;
    const std::string changing = UpToChanging(finished.output);
    ASSERT_NE(changing, finished.output);
    cutOffs += faults_.Calls(FaultKind::kTruncate);

    std::array<int, kFaultKindCount> calls{};
    for (std::size_t kind = 0; kind < kFaultKindCount; ++kind) {
      calls[kind] = faults_.Calls(static_cast<FaultKind>(kind));
    }
    for (const FaultCase& fault : faults) {
      const int count = calls[static_cast<std::size_t>(fault.kind)];
      if (fault.kind != FaultKind::kTruncate) {
        EXPECT_GT(count, 0) << FaultKindName(fault.kind) << " is never called";
      }
      int inTheEdit = 0;
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string(FaultKindName(fault.kind)) + " call " + std::to_string(n));
        WriteFileBytes(path, original);
        faults_.Reset();
        faults_.FailCall(fault.kind, n, fault.cause);
        const RunResult failed = Run(path, edit.options);

        EXPECT_EQ(faults_.Failures(), 1);
        if (!undoable && (fault.kind == FaultKind::kSyncDirectory || fault.kind == FaultKind::kClose)) {
          // The edit stands: letting go of the files cannot change that, and
          // a failed folder flush says what is then true.
          EXPECT_TRUE(SameBytes(ReadFileBytes(path), edited));
          EXPECT_EQ(dir_.List(), kOnlyTarget);
          if (fault.kind == FaultKind::kClose) {
            EXPECT_EQ(failed.status, 0);
            EXPECT_EQ(failed.output, finished.output);
          } else {
            EXPECT_EQ(failed.status, 1);
            EXPECT_EQ(failed.output, changing + "\nError: cannot flush the folder of \"" + path + "\": " +
                                         fault.cause + "; the file holds the edit, which a crash may undo\n");
          }
          ++inTheEdit;
          continue;
        }
        EXPECT_EQ(failed.status, 1);
        EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
        EXPECT_EQ(dir_.List(), kOnlyTarget);
        const std::string& action =
            fault.actions[std::min<std::size_t>(static_cast<std::size_t>(n), fault.actions.size()) - 1];
        const std::string error = ErrorLine(action, path, fault.cause);
        ASSERT_GE(failed.output.size(), error.size()) << failed.output;
        EXPECT_EQ(failed.output.substr(failed.output.size() - error.size()), error);
        const std::string before = failed.output.substr(0, failed.output.size() - error.size());
        if (before.find("Changing file...") != std::string::npos) {
          ++inTheEdit;
          EXPECT_EQ(before, changing + "\n");
        } else {
          // A failure while the template is read for its report: the report
          // stops where it was, and the cause follows on a line of its own.
          EXPECT_FALSE(fault.onlyInTheEdit);
          ASSERT_FALSE(before.empty());
          ASSERT_EQ(before.back(), '\n');
          const std::string shown = before.substr(0, before.size() - 1);
          EXPECT_EQ(finished.output.substr(0, shown.size()), shown);
        }
      }
      if (fault.onlyInTheEdit) {
        EXPECT_EQ(inTheEdit, count);
      }
      if (fault.kind == FaultKind::kSize) {
        EXPECT_GT(inTheEdit, 0);
      }
    }
  }
  EXPECT_GT(cutOffs, 0);
}

// The copy is on the disk before it takes the template's name, and nothing
// is written to it after that flush; otherwise a crash right after the
// replace could leave a template with unwritten data.
TEST_F(StagedEditTest, CopyIsFlushedBeforeItReplacesTheTemplate) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  std::vector<FaultKind> order;
  faults_.beforeCall = [&](FaultKind kind, int) { order.push_back(kind); };
  ASSERT_EQ(Run(path, {"-t", "HIIH"}).status, 0);
  auto first = [&](FaultKind kind) { return std::find(order.begin(), order.end(), kind); };
  const auto sync = first(FaultKind::kSync);
  ASSERT_NE(sync, order.end());
  EXPECT_LT(sync, first(FaultKind::kReplace));
  EXPECT_LT(first(FaultKind::kReplace), first(FaultKind::kSyncDirectory));
  EXPECT_EQ(std::find_if(sync, order.end(),
                         [](FaultKind kind) {
                           return kind == FaultKind::kWrite || kind == FaultKind::kTruncate;
                         }),
            order.end());
}

// Where the replace cannot be undone (a plain rename), a failed flush of the
// folder leaves the edit in place, and the line says so instead of claiming
// the template was left as it was.
TEST_F(StagedEditTest, FolderFlushThatCannotBeUndoneSaysTheEditStands) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  ASSERT_EQ(Run(path, {"-t", "HIIH"}).status, 0);
  const Bytes edited = ReadFileBytes(path);

  WriteFileBytes(path, original);
  faults_.Reset();
  faults_.replaceCannotBeUndone = true;
  faults_.FailCall(FaultKind::kSyncDirectory, 1, "Input/output error");
  const RunResult result = Run(path, {"-t", "HIIH"});
  EXPECT_EQ(result.status, 1);
  const std::string line = "\nError: cannot flush the folder of \"" + path +
                           "\": Input/output error; the file holds the edit, which a crash may "
                           "undo\n";
  ASSERT_GE(result.output.size(), line.size());
  EXPECT_EQ(result.output.substr(result.output.size() - line.size()), line);
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), edited));
  EXPECT_EQ(dir_.List(), kOnlyTarget);
}

TEST_F(StagedEditTest, FullDiskDuringTheEditLeavesTheTemplateAsItWas) {
  // Every write from the first on fails, as when the disk filled up.
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  faults_.FailCall(FaultKind::kWrite, 1, "No space left on device", true);
  const RunResult failed = Run(path, {"-1", "H"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output.substr(failed.output.rfind("Changing file...")),
            "Changing file...\n" + ErrorLine("write", path, "No space left on device"));
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
  EXPECT_EQ(dir_.List(), kOnlyTarget);
}

TEST_F(StagedEditTest, ErrorLineIsCutAt255Characters) {
  // A path of about 230 characters: the argument fits, the composed line not.
  const std::string folder(230 - dir_.path().string().size() - 7, 'd');
  std::filesystem::create_directory(dir_.path() / folder);
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes(),
                               folder + "/t.tem");
  ASSERT_LT(path.size(), kMaxTextLength);
  faults_.FailCall(FaultKind::kSync, 1, "Input/output error");
  const RunResult failed = Run(path, {"-t", "HHHH"});
  EXPECT_EQ(failed.status, 1);
  const std::string full = ErrorLine("flush the edit of", path, "Input/output error");
  ASSERT_GT(full.size(), kMaxTextLength + 1);
  EXPECT_EQ(failed.output.substr(failed.output.rfind("Changing file...")),
            "Changing file...\n" + full.substr(0, kMaxTextLength) + "\n");
}

TEST_F(StagedEditTest, HardLinkedTemplateBecomesAFileOfItsOwn) {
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

}  // namespace
}  // namespace varnosk::testing
