// The fault-injecting platform, its file wrappers, and the fixture of runs
// through it.

#include "support/fault_platform.h"

#include <utility>

namespace varnosk::testing {
namespace {

// The calls that every file shares, counted and failed, then handed to the
// real file of the same interface: File for a template, StagedFile for an
// edit's copy.
template <class Base>
class FaultFileOps : public Base {
 public:
  FaultFileOps(FaultPlatform& faults, std::unique_ptr<Base> real)
      : faults_(faults), real_(std::move(real)) {}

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
    return faults_.Intercept(FaultKind::kWrite, &failure) ? failure : real_->WriteAt(offset, data, n);
  }
  Status Truncate(std::uint64_t size) override {
    Status failure;
    return faults_.Intercept(FaultKind::kTruncate, &failure) ? failure : real_->Truncate(size);
  }
  Status Close() override {
    Status failure;
    return faults_.Intercept(FaultKind::kClose, &failure) ? failure : real_->Close();
  }

 protected:
  FaultPlatform& faults_;
  std::unique_ptr<Base> real_;
};

// An open file of the real platform, with its calls counted and failed.
class FaultFile final : public FaultFileOps<File> {
 public:
  using FaultFileOps::FaultFileOps;

  File& real() { return *real_; }
};

// An edit's copy made by the real platform, with its calls counted and failed.
class FaultStagedFile final : public FaultFileOps<StagedFile> {
 public:
  using FaultFileOps::FaultFileOps;

  Status Sync() override {
    Status failure;
    return faults_.Intercept(FaultKind::kSync, &failure) ? failure : real_->Sync();
  }
  Status Replace(File& original) override {
    Status failure;
    if (faults_.Intercept(FaultKind::kReplace, &failure)) return failure;
    const Status replaced = real_->Replace(FaultPlatform::Unwrap(original));
    if (replaced.ok()) faults_.replaceCouldBeUndone = ReplaceCanBeUndone();
    return replaced;
  }
  Status SyncDirectory() override {
    Status failure;
    return faults_.Intercept(FaultKind::kSyncDirectory, &failure) ? failure
                                                                   : real_->SyncDirectory();
  }
  bool ReplaceCanBeUndone() const override {
    return !faults_.replaceCannotBeUndone && real_->ReplaceCanBeUndone();
  }
  // Never fails: it is what a failure leads to.
  void Discard() override { real_->Discard(); }
};

}  // namespace

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOpen: return "open";
    case FaultKind::kStage: return "stage";
    case FaultKind::kSize: return "size";
    case FaultKind::kRead: return "read";
    case FaultKind::kWrite: return "write";
    case FaultKind::kTruncate: return "truncate";
    case FaultKind::kClose: return "close";
    case FaultKind::kSync: return "sync";
    case FaultKind::kReplace: return "replace";
    case FaultKind::kSyncDirectory: return "sync-directory";
  }
  return "?";
}

void FaultPlatform::FailCall(FaultKind kind, int n, std::string message, bool andLater) {
  KindState& state = kinds_[Index(kind)];
  state.failAt = n;
  state.andLater = andLater;
  state.message = std::move(message);
}

void FaultPlatform::Reset() {
  kinds_ = {};
  failures_ = 0;
}

bool FaultPlatform::Intercept(FaultKind kind, Status* failure) {
  KindState& state = kinds_[Index(kind)];
  ++state.calls;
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
  auto* wrapped = dynamic_cast<FaultFile*>(&file);
  return wrapped != nullptr ? wrapped->real() : file;
}

Status FaultPlatform::OpenExclusive(const std::string& name, std::unique_ptr<File>* file) {
  Status failure;
  if (Intercept(FaultKind::kOpen, &failure)) return failure;
  std::unique_ptr<File> real;
  Status status = real_.OpenExclusive(name, &real);
  if (status.ok()) *file = std::make_unique<FaultFile>(*this, std::move(real));
  return status;
}

Status FaultPlatform::StageCopy(const std::string& name, File& original,
                                std::unique_ptr<StagedFile>* staged) {
  Status failure;
  if (Intercept(FaultKind::kStage, &failure)) return failure;
  std::unique_ptr<StagedFile> real;
  Status status = real_.StageCopy(name, Unwrap(original), &real);
  if (status.ok()) *staged = std::make_unique<FaultStagedFile>(*this, std::move(real));
  return status;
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
