// A platform that injects file-system failures: it hands every call of
// Platform, File and StagedFile to a real platform beneath it, counts the
// calls by kind, and makes a chosen call fail with a chosen message instead of
// passing it on. Tests use it to fail each file operation of a run in turn,
// without a fake file system.
// FaultRunTest is a fixture for whole runs through it on files in a fresh
// directory.

#ifndef VARNOSK_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define VARNOSK_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {

// The calls that can be made to fail. A call of File counts for an open
// template and an edit's copy alike.
enum class FaultKind {
  kOpen,           // Platform::OpenExclusive
  kStage,          // Platform::StageCopy
  kSize,           // File::Size
  kRead,           // File::ReadAt
  kWrite,          // File::WriteAt
  kTruncate,       // File::Truncate
  kClose,          // File::Close, StagedFile::Close
  kSync,           // StagedFile::Sync
  kReplace,        // StagedFile::Replace
  kSyncDirectory,  // StagedFile::SyncDirectory
};

inline constexpr std::size_t kFaultKindCount = 10;

// A short name of the kind for test traces ("sync-directory").
const char* FaultKindName(FaultKind kind);

class FaultPlatform : public Platform {
 public:
  // Files, the console and key presses go to `real`, which must outlive this
  // platform and every file opened through it.
  explicit FaultPlatform(Platform& real) : real_(real) {}

  // Makes call number `n` (1 for the first) of the kind, counted since the
  // construction or the last Reset, fail with `message` without being passed
  // on. With `andLater`, every later call of the kind fails too, as on a full
  // disk. One fault per kind; arming a kind again replaces its fault.
  void FailCall(FaultKind kind, int n, std::string message, bool andLater = false);

  // Forgets every fault and count.
  void Reset();

  // The calls of the kind so far, the failed ones included.
  int Calls(FaultKind kind) const { return kinds_[Index(kind)].calls; }

  // How many calls have been made to fail.
  int Failures() const { return failures_; }

  // Runs before each counted call is passed on or failed, with the kind and
  // its number, so a test can look at the files or change them at that very
  // moment. May be empty.
  std::function<void(FaultKind, int)> beforeCall;

  // Makes an edit's copy say that its Replace cannot be undone, as on a
  // system that can only rename the copy over the file.
  bool replaceCannotBeUndone = false;

  // Whether the last edit's copy, once it had replaced its file, could still
  // have been undone: false where the system only renames the copy over it.
  bool replaceCouldBeUndone = true;

  void WriteErrorLine(std::string_view line) override { real_.WriteErrorLine(line); }
  bool InputIsConsole() override { return real_.InputIsConsole(); }
  void WaitForKeyPress() override { real_.WaitForKeyPress(); }
  bool FileExists(const std::string& name) override { return real_.FileExists(name); }
  Status ReadWholeFile(const std::string& name, std::size_t limit,
                       std::vector<std::uint8_t>* data) override {
    return real_.ReadWholeFile(name, limit, data);
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    return real_.SameFile(a, b);
  }
  Status WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& data) override {
    return real_.WriteWholeFile(name, data);
  }
  Status OpenExclusive(const std::string& name, std::unique_ptr<File>* file) override;
  Status StageCopy(const std::string& name, File& original,
                   std::unique_ptr<StagedFile>* staged) override;

  // Counts a call of the kind and tells whether it is to fail; on failure
  // `*failure` gets the armed message. For the wrapped files.
  bool Intercept(FaultKind kind, Status* failure);

  // The real file behind a file opened through this platform, or `file`
  // itself when it came from elsewhere.
  static File& Unwrap(File& file);

 protected:
  Status WriteConsole(std::string_view text) override {
    real_.Write(text);
    return Status::Ok();
  }

 private:
  struct KindState {
    int calls = 0;
    int failAt = 0;  // 0: no fault armed
    bool andLater = false;
    std::string message;
  };

  static std::size_t Index(FaultKind kind) { return static_cast<std::size_t>(kind); }

  Platform& real_;
  std::array<KindState, kFaultKindCount> kinds_;
  int failures_ = 0;
};

// Whole runs of the program in process, through a fault platform over the
// system's, on files in a fresh directory.
class FaultRunTest : public ::testing::Test {
 protected:
  FaultRunTest() : system_(MakeSystemPlatform()), faults_(*system_) {}

  // A whole run through the fault-injecting platform, with the target as
  // the first argument and the options after it.
  RunResult Run(const std::string& target, std::vector<std::string> options);

  // The line that reports a failed file operation on the path.
  static std::string ErrorLine(const std::string& action, const std::string& path,
                               const std::string& cause);

  // Equal bytes, or where the first difference lies (the dumps of whole
  // templates say little).
  static ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

  TempDir dir_;
  std::unique_ptr<Platform> system_;
  FaultPlatform faults_;
};

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_FAULT_PLATFORM_H_
