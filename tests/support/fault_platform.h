// A platform that injects failures: it hands every call to a real platform
// beneath it, counts the calls by kind, and makes a chosen call fail with a
// chosen message instead of passing it on. Tests use it to fail each step of
// a run in turn, on real files, without a fake file system. It also watches
// the rule that the ending signals are held whenever a new file would be
// left behind, at every call.
// FaultRunTest is a fixture for whole runs through it on files in a fresh
// directory.

#ifndef VARNOSK_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define VARNOSK_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/platform_wrapper.h"
#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {

// The calls that can be made to fail. A call of File counts for every open
// file alike: a template, a picture, a new file.
enum class FaultKind {
  kOpen,             // FoundFile::Open
  kLook,             // Platform::LookAt
  kFind,             // Platform::FindFile
  kStage,            // Platform::Stage
  kLookAtName,       // Staging::LookAt
  kCopyEarlyFlags,   // Staging::CopyEarlyFlags
  kCopyRange,        // Staging::CopyRange
  kCopyMetadata,     // Staging::CopyMetadata
  kNameContent,      // Staging::NameContent
  kExchange,         // Staging::Exchange
  kLinkAside,        // Staging::LinkAside
  kMoveAside,        // Staging::MoveAside
  kRenameOver,       // Staging::RenameOver
  kLinkAtTarget,     // Staging::LinkAtTarget
  kRenameNoReplace,  // Staging::RenameNoReplace
  kRenameAsideBack,  // Staging::RenameAsideBack
  kRenameAside,      // Staging::RenameAside
  kPutAsideBack,     // Staging::PutAsideBack
  kRemove,           // Staging::Remove
  kSyncFolder,       // Staging::SyncFolder
  kHoldSignals,      // Platform::HoldEndingSignals
  kSize,             // File::Size
  kRead,             // File::ReadAt
  kWrite,            // File::WriteAt
  kTruncate,         // File::Truncate
  kFindData,         // File::FindData
  kSync,             // File::Sync
  kState,            // File::State
  kLookFile,         // File::Look, FoundFile::Look
  kMetadata,         // File::Metadata
  kCheckAlone,       // File::CheckAlone
  kClose,            // File::Close
};
inline constexpr std::size_t kFaultKindCount = 32;

// Every kind, in the order above.
std::vector<FaultKind> AllFaultKinds();

// A short name of the kind for test traces ("sync-folder").
const char* FaultKindName(FaultKind kind);

class FaultPlatform : public PlatformWrapper {
 public:
  // Everything goes to `real`, which must outlive this platform and every
  // file opened through it.
  explicit FaultPlatform(Platform& real) : PlatformWrapper(real) {}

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

  // Makes every call of the kind fail as one that the system cannot make
  // at all (Status::Unsupported), without being passed on: a file system
  // without hard links, a system that cannot swap names.
  void Unsupport(FaultKind kind) { unsupported_.insert(kind); }
  // Whether the last new file had a name of its own from the start.
  bool newFileNamedAtCreation = false;
  // Where the last range that CopyRange was asked to copy ends.
  std::uint64_t lastCopyEnd = 0;
  // The calls, by kind and number, at which a new file or the old content
  // would have been left behind under a hidden name by a signal, because
  // the ending signals were not held.
  std::vector<std::string> unheldNamedFiles;
  // The stagings that are alive, for the signal rule.
  std::set<const Staging*> liveStagings;

  // Counts a call of the kind and tells whether it is to fail; on failure
  // `*failure` gets the armed message. For the wrapped files.
  bool Intercept(FaultKind kind, Status* failure);

  Status LookAt(const std::string& name, bool followLinks, FileLook* look) override;
  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override;
  Status Stage(const std::string& name, File* replaced, bool followLinks, bool privateUntilDone,
               std::unique_ptr<Staging>* staging) override;
  Status HoldEndingSignals() override;
  void ReleaseEndingSignals() override;

 private:
  struct KindState {
    int calls = 0;
    int failAt = 0;  // 0: no fault armed
    bool andLater = false;
    std::string message;
  };

  static std::size_t Index(FaultKind kind) { return static_cast<std::size_t>(kind); }

  // Notes a call at which a new file could be left behind unprotected.
  void CheckSignalRule(FaultKind kind, int n);

 public:

  // A call of the kind: counted, failed where armed, else made; and the
  // signal rule looked at again once the call has done its work.
  template <class Call>
  Status Forward(FaultKind kind, Call call) {
    Status failure;
    if (Intercept(kind, &failure)) return failure;
    Status done = call();
    CheckSignalRule(kind, Calls(kind));
    return done;
  }

  std::array<KindState, kFaultKindCount> kinds_;
  std::set<FaultKind> unsupported_;
  int failures_ = 0;
  bool signalsHeld_ = false;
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
