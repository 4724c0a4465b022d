// The fault-injecting platform, its file wrappers, and the fixture of runs
// through it.

#include "support/fault_platform.h"

#include <utility>

namespace varnosk::testing {
namespace {

// The calls of a file, counted and failed, then handed to the real file:
// one it owns (an opened file), or one that a staging owns (a new file).
class FaultFile final : public File {
 public:
  // `owned` must not be null. owned_ is declared before real_, so it already holds the file when
  // real_ is bound to it; with the members the other way round, real_ would be bound through an
  // empty pointer.
  FaultFile(FaultPlatform& faults, std::unique_ptr<File> owned)
      : faults_(faults), owned_(std::move(owned)), real_(*owned_) {}
  // owned_ stays empty here, so whoever owns `real` must keep it alive for as long as this wrapper
  // is used.
  FaultFile(FaultPlatform& faults, File& real) : faults_(faults), real_(real) {}

  Status Size(std::uint64_t* size) override {
    return faults_.Forward(FaultKind::kSize, [&] { return real_.Size(size); });
  }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    // Written out instead of using Forward, so that an injected failure also reports zero bytes
    // read. The signal rule is therefore checked before the read but not again after it.
    Status failure;
    if (faults_.Intercept(FaultKind::kRead, &failure)) {
      *read = 0;
      return failure;
    }
    return real_.ReadAt(offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    return faults_.Forward(FaultKind::kWrite, [&] { return real_.WriteAt(offset, data, n); });
  }
  Status Truncate(std::uint64_t size) override {
    return faults_.Forward(FaultKind::kTruncate, [&] { return real_.Truncate(size); });
  }
  Status Sync() override {
    return faults_.Forward(FaultKind::kSync, [&] { return real_.Sync(); });
  }
  Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) override {
    return faults_.Forward(FaultKind::kFindData, [&] { return real_.FindData(from, start, end); });
  }
  Status State(FileState* state) override {
    return faults_.Forward(FaultKind::kState, [&] { return real_.State(state); });
  }
  Status Look(FileLook* look) override {
    return faults_.Forward(FaultKind::kLookFile, [&] { return real_.Look(look); });
  }
  Status Metadata(FileMetadata* metadata) override {
    return faults_.Forward(FaultKind::kMetadata, [&] { return real_.Metadata(metadata); });
  }
  Status CheckAlone() override {
    return faults_.Forward(FaultKind::kCheckAlone, [&] { return real_.CheckAlone(); });
  }
  Status Close() override {
    Status failure;
    // The handle is gone even when the close fails.
    if (faults_.Intercept(FaultKind::kClose, &failure)) {
      (void)real_.Close();
      // The injected failure is what the caller sees, whatever the real close returned.
      return failure;
    }
    return real_.Close();
  }
  // Not counted. Stage passes `replaced` on as it is, so the real platform may be handed this
  // wrapper; the handle it then gets is the real file's.
  std::intptr_t SystemHandle() const override { return real_.SystemHandle(); }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<File> owned_;
  File& real_;
};

// A found file whose look and open are counted and may be failed; what it
// opens is wrapped in turn.
class FaultFoundFile final : public FoundFile {
 public:
  FaultFoundFile(FaultPlatform& faults, std::unique_ptr<FoundFile> real)
      : faults_(faults), real_(std::move(real)) {}

  Status Look(FileLook* look) override {
    return faults_.Forward(FaultKind::kLookFile, [&] { return real_->Look(look); });
  }
  // Neither this nor MayWrite has a FaultKind, so both go straight to the real file and leave the
  // counts alone.
  bool HeldElsewhere(FileHold hold) override { return real_->HeldElsewhere(hold); }
  Status MayWrite() override { return real_->MayWrite(); }
  Status Open(FileHold hold, std::unique_ptr<File>* file) override {
    Status failure;
    if (faults_.Intercept(FaultKind::kOpen, &failure)) return failure;
    std::unique_ptr<File> real;
    Status status = real_->Open(hold, &real);
    // Wrapped only on success: after a failed open `real` may be empty, and FaultFile's
    // constructor dereferences it. A real failure is returned unchanged and leaves *file
    // untouched.
    if (status.ok()) *file = std::make_unique<FaultFile>(faults_, std::move(real));
    return status;
  }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<FoundFile> real_;
};

// A staging whose every move and fact is counted and may be failed.
class FaultStaging final : public Staging {
 public:
  // content_ refers to a file that real_ owns, so real_ is declared first: it is set before
  // content_ needs it and destroyed after it.
  FaultStaging(FaultPlatform& faults, std::unique_ptr<Staging> real)
      : faults_(faults), real_(std::move(real)), content_(faults, real_->Content()) {
    // From here on CheckSignalRule asks this staging for its names at counted calls. The set holds
    // bare pointers, so the destructor has to take this one out again.
    faults_.liveStagings.insert(this);
  }
  ~FaultStaging() override { faults_.liveStagings.erase(this); }

  File& Content() override { return content_; }
  std::unique_ptr<File> TakeContent() override {
    return std::make_unique<FaultFile>(faults_, real_->TakeContent());
  }
  Status LookAt(StagedName name, FileIdentity* identity) override {
    return faults_.Forward(FaultKind::kLookAtName, [&] { return real_->LookAt(name, identity); });
  }
  bool Has(StagedName name) const override { return real_->Has(name); }
  Status LookAtLeftovers(std::vector<Leftover>* found) override {
    return real_->LookAtLeftovers(found);
  }
  std::string ShownPath(StagedName name) const override { return real_->ShownPath(name); }
  MetadataCarried Carried() override { return real_->Carried(); }
  Status CopyRange(std::uint64_t offset, std::uint64_t length, std::uint64_t* copied) override {
    faults_.lastCopyEnd = offset + length;
    *copied = 0;
    return faults_.Forward(FaultKind::kCopyRange,
                           [&] { return real_->CopyRange(offset, length, copied); });
  }
  Status CopyEarlyFlags() override {
    return faults_.Forward(FaultKind::kCopyEarlyFlags, [&] { return real_->CopyEarlyFlags(); });
  }
  Status CopyMetadata(bool ownerRequired) override {
    return faults_.Forward(FaultKind::kCopyMetadata,
                           [&] { return real_->CopyMetadata(ownerRequired); });
  }
  Status NameContent() override {
    return faults_.Forward(FaultKind::kNameContent, [&] { return real_->NameContent(); });
  }
  Status Exchange() override {
    return faults_.Forward(FaultKind::kExchange, [&] { return real_->Exchange(); });
  }
  Status LinkAside() override {
    return faults_.Forward(FaultKind::kLinkAside, [&] { return real_->LinkAside(); });
  }
  Status MoveAside() override {
    return faults_.Forward(FaultKind::kMoveAside, [&] { return real_->MoveAside(); });
  }
  Status RenameOver() override {
    return faults_.Forward(FaultKind::kRenameOver, [&] { return real_->RenameOver(); });
  }
  Status LinkAtTarget() override {
    return faults_.Forward(FaultKind::kLinkAtTarget, [&] { return real_->LinkAtTarget(); });
  }
  Status RenameNoReplace() override {
    return faults_.Forward(FaultKind::kRenameNoReplace, [&] { return real_->RenameNoReplace(); });
  }
  Status RenameAsideBack() override {
    return faults_.Forward(FaultKind::kRenameAsideBack, [&] { return real_->RenameAsideBack(); });
  }
  Status RenameAside() override {
    return faults_.Forward(FaultKind::kRenameAside, [&] { return real_->RenameAside(); });
  }
  Status PutAsideBack() override {
    return faults_.Forward(FaultKind::kPutAsideBack, [&] { return real_->PutAsideBack(); });
  }
  Status Remove(StagedName name, const FileIdentity& identity) override {
    return faults_.Forward(FaultKind::kRemove, [&] { return real_->Remove(name, identity); });
  }
  Status SyncFolder() override {
    return faults_.Forward(FaultKind::kSyncFolder, [&] { return real_->SyncFolder(); });
  }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<Staging> real_;
  FaultFile content_;
};

const char* const kKindNames[kFaultKindCount] = {
    "open",          "look",         "find",       "stage",        "look-at-name",
    "early-flags",   "copy-range",    "copy-metadata",    "name-content", "exchange",
    "link-aside",    "move-aside",   "rename-over",      "link-at-target",
    "rename-no-replace", "rename-aside-back", "rename-aside", "put-aside-back",
    "remove",        "sync-folder",  "hold-signals",
    "size",          "read",         "write",            "truncate",     "find-data",    "sync",
    "state",         "look-file",     "metadata",         "check-alone",  "close",
};

}  // namespace

std::vector<FaultKind> AllFaultKinds() {
  std::vector<FaultKind> kinds;
  // The cast relies on the enumerators running from 0 without gaps and on kFaultKindCount being
  // kept in step with them by hand.
  for (std::size_t i = 0; i < kFaultKindCount; ++i) kinds.push_back(static_cast<FaultKind>(i));
  return kinds;
}

const char* FaultKindName(FaultKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The count of calls is left as it is. After five calls, arming n = 3 does nothing without
// `andLater`, but with it the sixth call fails. An n of 0 disarms the kind.
void FaultPlatform::FailCall(FaultKind kind, int n, std::string message, bool andLater) {
  KindState& state = kinds_[Index(kind)];
  state.failAt = n;
  state.andLater = andLater;
  state.message = std::move(message);
}

void FaultPlatform::Reset() {
  // Clears calls and armed faults together. signalsHeld_ and liveStagings are kept, as they mirror
  // signals and stagings still in effect; kinds given to Unsupport stay unsupported too.
  kinds_ = {};
  failures_ = 0;
  unheldNamedFiles.clear();
}

void FaultPlatform::CheckSignalRule(FaultKind kind, int n) {
  if (signalsHeld_) return;
  for (const Staging* staging : liveStagings) {
    if (staging->Has(StagedName::kOwn) || staging->Has(StagedName::kAside)) {
      // One entry such as "sync-folder 2" is enough for a check, however many stagings have a
      // name. A call checked both before and after its work can still be entered twice.
      unheldNamedFiles.push_back(std::string(FaultKindName(kind)) + " " + std::to_string(n));
      return;
    }
  }
}

bool FaultPlatform::Intercept(FaultKind kind, Status* failure) {
  KindState& state = kinds_[Index(kind)];
  // Counted before anything else, so the first call is number 1 and failed calls use up numbers
  // too.
  ++state.calls;
  CheckSignalRule(kind, state.calls);
  // The hook runs before the fault is decided, so it can still arm or clear one for this very
  // call.
  if (beforeCall) beforeCall(kind, state.calls);
  // With failAt 3, call 3 fails and call 4 passes, unless andLater is set; failAt 0 matches no
  // call.
  const bool fails = state.failAt > 0 && (state.calls == state.failAt ||
                                          (state.andLater && state.calls > state.failAt));
  if (fails) {
    ++failures_;
    *failure = Status::Error(state.message);
    return true;
  }
  // Comes second, so an armed fault wins with its own message. Failures for an unsupported kind
  // are not added to failures_.
  if (unsupported_.count(kind) != 0) {
    *failure = Status::Unsupported("Operation not supported");
    return true;
  }
  return false;
}

Status FaultPlatform::LookAt(const std::string& name, bool followLinks, FileLook* look) {
  return Forward(FaultKind::kLook, [&] { return target().LookAt(name, followLinks, look); });
}

Status FaultPlatform::FindFile(const std::string& name, bool followLinks,
                               std::unique_ptr<FoundFile>* found) {
  Status failure;
  if (Intercept(FaultKind::kFind, &failure)) return failure;
  std::unique_ptr<FoundFile> real;
  Status status = target().FindFile(name, followLinks, &real);
  // Wrapped so that the look and open made later on the found file are counted here as well.
  if (status.ok()) *found = std::make_unique<FaultFoundFile>(*this, std::move(real));
  return status;
}

Status FaultPlatform::Stage(const std::string& name, File* replaced, bool followLinks,
                            bool privateUntilDone, std::unique_ptr<Staging>* staging) {
  Status failure;
  if (Intercept(FaultKind::kStage, &failure)) return failure;
  std::unique_ptr<Staging> real;
  Status status = target().Stage(name, replaced, followLinks, privateUntilDone, &real);
  if (status.ok()) {
    // Has to be read before `real` is moved into the wrapper, which leaves it empty.
    newFileNamedAtCreation = real->Has(StagedName::kOwn);
    *staging = std::make_unique<FaultStaging>(*this, std::move(real));
  }
  // Intercept's check ran before this staging existed. Its constructor has now registered it, so a
  // new file that has a name from the start while the signals are not held is noted under this
  // same call.
  CheckSignalRule(FaultKind::kStage, Calls(FaultKind::kStage));
  return status;
}

Status FaultPlatform::HoldEndingSignals() {
  Status failure;
  if (Intercept(FaultKind::kHoldSignals, &failure)) return failure;
  Status held = target().HoldEndingSignals();
  // Set only once the real hold has succeeded; after an injected or real failure the rule goes on
  // treating the signals as it did before.
  if (held.ok()) signalsHeld_ = true;
  return held;
}

void FaultPlatform::ReleaseEndingSignals() {
  target().ReleaseEndingSignals();
  signalsHeld_ = false;
  // Releasing has no kind of its own, so a name still present at this point is noted under the
  // latest hold: "hold-signals 2" after the second one.
  CheckSignalRule(FaultKind::kHoldSignals, Calls(FaultKind::kHoldSignals));
}

RunResult FaultRunTest::Run(const std::string& target, std::vector<std::string> options) {
  options.insert(options.begin(), target);
  // faults_ belongs to the fixture, so counts and faults carry over from one run to the next
  // within a test unless Reset is called; the captured console is new each time.
  return RunInProcess(faults_, options);
}

std::string FaultRunTest::ErrorLine(const std::string& action, const std::string& path,
                                    const std::string& cause) {
  // The closing newline matches the one that CapturePlatform adds to each error line, so the
  // result can be compared with errorOutput directly.
  return "Error: cannot " + action + " \"" + path + "\": " + cause + "\n";
}

::testing::AssertionResult FaultRunTest::SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // If one is a prefix of the other, the scan stops at the shorter size: 10 and 12 bytes with the
  // first 10 equal report byte 10.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

}  // namespace varnosk::testing
