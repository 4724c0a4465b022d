// The fault-injecting platform, its file wrappers, and the fixture of runs
// through it.

#include "support/fault_platform.h"

#include <utility>

namespace varnosk::testing {
namespace {

// The calls that every file shares, counted and failed, then handed to the
// real file of the same interface: File for an opened file, NewFile for a
// new one.
template <class Base>
class FaultFileOps : public Base {
 public:
  FaultFileOps(FaultPlatform& faults, std::unique_ptr<Base> real)
      : faults_(faults), real_(std::move(real)) {}

  Base& real() { return *real_; }

  Status Size(std::uint64_t* size) override {
    Status failure;
    return faults_.Intercept(FaultKind::kSize, &failure) ? failure : real_->Size(size);
  }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    Status failure;
    if (faults_.Intercept(FaultKind::kRead, &failure)) {
      *read = 0;
      return failure;
    }
    return real_->ReadAt(offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    Status failure;
    return faults_.Intercept(FaultKind::kWrite, &failure) ? failure
                                                          : real_->WriteAt(offset, data, n);
  }
  Status Truncate(std::uint64_t size) override {
    Status failure;
    return faults_.Intercept(FaultKind::kTruncate, &failure) ? failure : real_->Truncate(size);
  }
  Status Sync() override {
    Status failure;
    return faults_.Intercept(FaultKind::kSync, &failure) ? failure : real_->Sync();
  }
  Status State(FileState* state) override {
    Status failure;
    return faults_.Intercept(FaultKind::kState, &failure) ? failure : real_->State(state);
  }
  Status CheckAlone() override {
    Status failure;
    return faults_.Intercept(FaultKind::kCheckAlone, &failure) ? failure : real_->CheckAlone();
  }
  Status Close() override {
    Status failure;
    // The handle is gone even when the close fails.
    if (faults_.Intercept(FaultKind::kClose, &failure)) {
      (void)real_->Close();
      return failure;
    }
    return real_->Close();
  }

 protected:
  FaultPlatform& faults_;
  std::unique_ptr<Base> real_;
};

class FaultFile final : public FaultFileOps<File> {
 public:
  using FaultFileOps::FaultFileOps;
};

class FaultNewFile final : public FaultFileOps<NewFile> {
 public:
  FaultNewFile(FaultPlatform& faults, std::unique_ptr<NewFile> real)
      : FaultFileOps(faults, std::move(real)) {
    faults_.liveNewFiles.insert(real_.get());
  }
  ~FaultNewFile() override { faults_.liveNewFiles.erase(real_.get()); }

  bool LeftBehindOnExit() const override { return real_->LeftBehindOnExit(); }
  std::string ShownPath() const override { return real_->ShownPath(); }
};

const char* const kKindNames[kFaultKindCount] = {
    "open",       "look",          "read-whole",   "locate", "check-place",   "create",
    "copy-range", "copy-metadata", "put-in-place", "undo",   "drop-replaced", "sync-folder",
    "remove",     "hold-signals",  "size",         "read",   "write",         "truncate",
    "sync",       "state",         "check-alone",  "close",
};

}  // namespace

std::vector<FaultKind> AllFaultKinds() {
  std::vector<FaultKind> kinds;
  for (std::size_t i = 0; i < kFaultKindCount; ++i) kinds.push_back(static_cast<FaultKind>(i));
  return kinds;
}

const char* FaultKindName(FaultKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void FaultPlatform::FailCall(FaultKind kind, int n, std::string message, bool andLater) {
  KindState& state = kinds_[Index(kind)];
  state.failAt = n;
  state.andLater = andLater;
  state.message = std::move(message);
}

void FaultPlatform::Reset() {
  kinds_ = {};
  failures_ = 0;
  unheldNamedFiles.clear();
}

void FaultPlatform::CheckSignalRule(FaultKind kind, int n) {
  if (signalsHeld_) return;
  for (const NewFile* file : liveNewFiles) {
    if (file->LeftBehindOnExit()) {
      unheldNamedFiles.push_back(std::string(FaultKindName(kind)) + " " + std::to_string(n));
      return;
    }
  }
}

bool FaultPlatform::Intercept(FaultKind kind, Status* failure) {
  KindState& state = kinds_[Index(kind)];
  ++state.calls;
  CheckSignalRule(kind, state.calls);
  if (beforeCall) beforeCall(kind, state.calls);
  const bool fails = state.failAt > 0 && (state.calls == state.failAt ||
                                          (state.andLater && state.calls > state.failAt));
  if (fails) {
    ++failures_;
    *failure = Status::Error(state.message);
  }
  return fails;
}

File& FaultPlatform::Unwrap(File& file) {
  if (auto* wrapped = dynamic_cast<FaultFile*>(&file)) return wrapped->real();
  if (auto* made = dynamic_cast<FaultNewFile*>(&file)) return made->real();
  return file;
}

NewFile& FaultPlatform::Unwrap(NewFile& file) {
  auto* made = dynamic_cast<FaultNewFile*>(&file);
  return made != nullptr ? made->real() : file;
}

Status FaultPlatform::LookAt(const std::string& name, bool followLinks, FileKind* kind) {
  return Forward(FaultKind::kLook, [&] { return target().LookAt(name, followLinks, kind); });
}

Status FaultPlatform::OpenFile(const std::string& name, FileHold hold, bool followLinks,
                               std::unique_ptr<File>* file) {
  Status failure;
  if (Intercept(FaultKind::kOpen, &failure)) return failure;
  std::unique_ptr<File> real;
  Status status = target().OpenFile(name, hold, followLinks, &real);
  if (status.ok()) *file = std::make_unique<FaultFile>(*this, std::move(real));
  return status;
}

Status FaultPlatform::ReadWholeFile(const std::string& name, std::size_t limit, bool followLinks,
                                    std::vector<std::uint8_t>* data) {
  return Forward(FaultKind::kReadWhole,
                 [&] { return target().ReadWholeFile(name, limit, followLinks, data); });
}

Status FaultPlatform::LocatePlace(const std::string& name, File* opened, bool followLinks,
                                  std::unique_ptr<Place>* place) {
  return Forward(FaultKind::kLocate, [&] {
    return target().LocatePlace(name, opened ? &Unwrap(*opened) : nullptr, followLinks, place);
  });
}

Status FaultPlatform::CheckPlace(Place& place, File* opened) {
  return Forward(FaultKind::kCheckPlace,
                 [&] { return target().CheckPlace(place, opened ? &Unwrap(*opened) : nullptr); });
}

Status FaultPlatform::CreateBeside(Place& place, bool privateUntilDone,
                                   std::unique_ptr<NewFile>* file) {
  Status failure;
  if (Intercept(FaultKind::kCreate, &failure)) return failure;
  std::unique_ptr<NewFile> real;
  Status status = target().CreateBeside(place, privateUntilDone, &real);
  if (status.ok()) {
    newFileNamedAtCreation = real->LeftBehindOnExit();
    *file = std::make_unique<FaultNewFile>(*this, std::move(real));
  }
  CheckSignalRule(FaultKind::kCreate, Calls(FaultKind::kCreate));
  return status;
}

Status FaultPlatform::CopyRange(File& from, File& to, std::uint64_t length) {
  lastCopyLength = length;
  return Forward(FaultKind::kCopyRange,
                 [&] { return target().CopyRange(Unwrap(from), Unwrap(to), length); });
}

Status FaultPlatform::CopyMetadata(File& from, File& to, bool ownerRequired) {
  return Forward(FaultKind::kCopyMetadata,
                 [&] { return target().CopyMetadata(Unwrap(from), Unwrap(to), ownerRequired); });
}

Status FaultPlatform::PutInPlace(Place& place, NewFile& file, File* replaced, bool* undoable) {
  Status failure;
  if (Intercept(FaultKind::kPutInPlace, &failure)) return failure;
  Status status =
      target().PutInPlace(place, Unwrap(file), replaced ? &Unwrap(*replaced) : nullptr, undoable);
  if (status.ok()) {
    if (putCannotBeUndone) *undoable = false;
    putCouldBeUndone = *undoable;
  }
  CheckSignalRule(FaultKind::kPutInPlace, Calls(FaultKind::kPutInPlace));
  return status;
}

Status FaultPlatform::UndoPutInPlace(Place& place, NewFile& file) {
  return Forward(FaultKind::kUndo, [&] { return target().UndoPutInPlace(place, Unwrap(file)); });
}

Status FaultPlatform::DropReplaced(Place& place, NewFile& file) {
  return Forward(FaultKind::kDropReplaced,
                 [&] { return target().DropReplaced(place, Unwrap(file)); });
}

Status FaultPlatform::SyncFolder(Place& place) {
  return Forward(FaultKind::kSyncFolder, [&] { return target().SyncFolder(place); });
}

Status FaultPlatform::RemoveNewFile(Place& place, NewFile& file) {
  return Forward(FaultKind::kRemove, [&] { return target().RemoveNewFile(place, Unwrap(file)); });
}

Status FaultPlatform::HoldEndingSignals() {
  Status failure;
  if (Intercept(FaultKind::kHoldSignals, &failure)) return failure;
  Status held = target().HoldEndingSignals();
  if (held.ok()) signalsHeld_ = true;
  return held;
}

void FaultPlatform::ReleaseEndingSignals() {
  target().ReleaseEndingSignals();
  signalsHeld_ = false;
  CheckSignalRule(FaultKind::kHoldSignals, Calls(FaultKind::kHoldSignals));
}

RunResult FaultRunTest::Run(const std::string& target, std::vector<std::string> options) {
  options.insert(options.begin(), target);
  return RunInProcess(faults_, options);
}

std::string FaultRunTest::ErrorLine(const std::string& action, const std::string& path,
                                    const std::string& cause) {
  return "Error: cannot " + action + " \"" + path + "\": " + cause + "\n";
}

::testing::AssertionResult FaultRunTest::SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

}  // namespace varnosk::testing
