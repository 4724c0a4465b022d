// The in-memory folder, its files, and the staging of a write in it.

#include "support/fake_staging.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace varnosk::testing {
namespace {

FileIdentity IdentityOf(const FakeNode* node) {
  return node == nullptr ? FileIdentity() : FileIdentity{1, node->id};
}

class FakeFile final : public File {
 public:
  FakeFile(FakeFolder& folder, std::shared_ptr<FakeNode> node)
      : folder_(folder), node_(std::move(node)) {}

  const std::shared_ptr<FakeNode>& node() const { return node_; }

  Status Size(std::uint64_t* size) override {
    *size = node_->bytes.size();
    return Status::Ok();
  }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    const std::string& bytes = node_->bytes;
    *read = offset >= bytes.size() ? 0 : std::min<std::size_t>(n, bytes.size() - offset);
    if (*read > 0) std::memcpy(buffer, bytes.data() + offset, *read);
    return Status::Ok();
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    std::string& bytes = node_->bytes;
    if (bytes.size() < offset + n) bytes.resize(offset + n);
    std::memcpy(bytes.data() + offset, data, n);
    node_->modified = ++folder_.clock;
    return Status::Ok();
  }
  Status Truncate(std::uint64_t size) override {
    node_->bytes.resize(size);
    node_->modified = ++folder_.clock;
    return Status::Ok();
  }
  Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) override {
    *start = std::min<std::uint64_t>(from, node_->bytes.size());
    *end = node_->bytes.size();
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  Status State(FileState* state) override {
    *state = {node_->bytes.size(), node_->modified, node_->modified};
    return Status::Ok();
  }
  Status Look(FileLook* look) override {
    *look = {FileKind::kFile, IdentityOf(node_.get()), false};
    return Status::Ok();
  }
  Status Metadata(FileMetadata* metadata) override {
    *metadata = node_->metadata;
    return Status::Ok();
  }
  Status CheckAlone() override { return Status::Ok(); }
  Status Close() override { return Status::Ok(); }
  std::intptr_t SystemHandle() const override { return 0; }

 private:
  FakeFolder& folder_;
  std::shared_ptr<FakeNode> node_;
};

class FakeFound final : public FoundFile {
 public:
  FakeFound(FakeFolder& folder, std::shared_ptr<FakeNode> node)
      : folder_(folder), node_(std::move(node)) {}
  Status Look(FileLook* look) override {
    *look = {FileKind::kFile, IdentityOf(node_.get()), false};
    return Status::Ok();
  }
  bool HeldElsewhere(FileHold) override { return false; }
  Status MayWrite() override { return Status::Ok(); }
  Status Open(FileHold, std::unique_ptr<File>* file) override {
    *file = OpenFake(folder_, node_);
    return Status::Ok();
  }

 private:
  FakeFolder& folder_;
  std::shared_ptr<FakeNode> node_;
};

class FakeStaging final : public Staging {
 public:
  FakeStaging(FakePlatform& platform, std::string target, std::shared_ptr<FakeNode> old)
      : platform_(platform),
        folder_(platform.folder()),
        abilities_(platform.abilities()),
        target_(std::move(target)),
        old_(std::move(old)),
        newNode_(folder_.NewFile("")),
        content_(OpenFake(folder_, newNode_)) {}

  File& Content() override { return *content_; }
  std::unique_ptr<File> TakeContent() override { return std::move(content_); }

  Status LookAt(StagedName name, FileIdentity* identity) override {
    return platform_.Call(FakeStep::kLookAt, [&] {
      const std::string& path = PathOf(name);
      *identity = path.empty() ? FileIdentity() : IdentityOf(folder_.At(path).get());
      return Status::Ok();
    });
  }
  bool Has(StagedName name) const override { return !PathOf(name).empty(); }
  std::string ShownPath(StagedName name) const override { return PathOf(name); }

  Status LookAtLeftovers(std::vector<Leftover>* found) override {
    found->clear();
    for (const std::string& path : {OwnBase(), AsideBase()}) {
      const std::shared_ptr<FakeNode> node = folder_.At(path);
      if (node == nullptr || path == own_ || path == aside_) continue;
      found->push_back({path, {node->bytes.size(), node->modified, node->modified}});
    }
    return Status::Ok();
  }

  Status CopyRange(std::uint64_t, std::uint64_t, std::uint64_t* copied) override {
    *copied = 0;
    return Status::Unsupported("no copy by the system");
  }
  Status CopyEarlyFlags() override { return Status::Ok(); }
  MetadataCarried Carried() override { return abilities_.carried; }
  Status CopyMetadata(bool) override {
    if (old_ == nullptr) return Status::Ok();
    FileMetadata given = old_->metadata;
    if (!abilities_.carried.accessList) given.accessList = newNode_->metadata.accessList;
    if (!abilities_.carried.attributes) given.attributes = newNode_->metadata.attributes;
    newNode_->metadata = given;
    return Status::Ok();
  }

  Status NameContent() override {
    return platform_.Call(FakeStep::kNameContent, [&] {
      if (!own_.empty()) return Status::Ok();
      const std::string name = FreeName(OwnBase());
      if (name.empty()) return Status::Error("File exists");
      own_ = name;
      folder_.names[own_] = newNode_;
      return Status::Ok();
    });
  }

  Status Exchange() override {
    return platform_.Call(FakeStep::kExchange, [&] {
      if (!abilities_.exchange) return Status::Unsupported("no swap of names");
      auto target = folder_.names.find(target_);
      auto own = own_.empty() ? folder_.names.end() : folder_.names.find(own_);
      if (target == folder_.names.end() || own == folder_.names.end()) {
        return Status::Of(StatusKind::kNotFound);
      }
      std::swap(target->second, own->second);
      return Status::Ok();
    });
  }

  Status LinkAside() override {
    return platform_.Call(FakeStep::kLinkAside, [&] {
      if (!abilities_.hardLinks) return Status::Unsupported("no hard links");
      const std::shared_ptr<FakeNode> there = folder_.At(target_);
      if (there == nullptr) return Status::Of(StatusKind::kNotFound);
      const std::string name = FreeName(AsideBase());
      if (name.empty()) return Status::Error("File exists");
      aside_ = name;
      folder_.names[aside_] = there;
      return Status::Ok();
    });
  }

  // Through the handle: the old file moves from whatever name it has.
  Status MoveAside() override {
    return platform_.Call(FakeStep::kMoveAside, [&] {
      if (!abilities_.moveAside) return Status::Unsupported("no move through a handle");
      std::string from;
      if (old_ != nullptr && folder_.At(target_) == old_) {
        from = target_;
      } else {
        for (const auto& [name, node] : folder_.names) {
          if (node == old_ && name != own_) from = name;
        }
      }
      if (from.empty()) return Status::Of(StatusKind::kNotFound);
      const std::string name = FreeName(AsideBase());
      if (name.empty()) return Status::Error("File exists");
      aside_ = name;
      folder_.Move(from, aside_);
      return Status::Ok();
    });
  }

  // By the name: whatever has it moves.
  Status RenameAside() override {
    return platform_.Call(FakeStep::kRenameAside, [&] {
      if (!abilities_.renameAside) return Status::Unsupported("no move aside by name");
      if (folder_.At(target_) == nullptr) return Status::Of(StatusKind::kNotFound);
      const std::string name = FreeName(AsideBase());
      if (name.empty()) return Status::Error("File exists");
      aside_ = name;
      folder_.Move(target_, aside_);
      return Status::Ok();
    });
  }

  Status PutAsideBack() override {
    return platform_.Call(FakeStep::kPutAsideBack, [&] {
      if (aside_.empty()) return Status::Error("the old content has no name left");
      if (folder_.At(aside_) == nullptr) return Status::Of(StatusKind::kNotFound);
      if (folder_.At(target_) != nullptr) return Status::Error("File exists");
      folder_.Move(aside_, target_);
      aside_.clear();
      return Status::Ok();
    });
  }

  Status RenameOver() override {
    return platform_.Call(FakeStep::kRenameOver, [&] {
      if (!abilities_.renameOver) return Status::Unsupported("no rename over an open file");
      if (own_.empty() || folder_.At(own_) == nullptr) return Status::Of(StatusKind::kNotFound);
      folder_.Move(own_, target_);
      own_.clear();
      return Status::Ok();
    });
  }

  Status LinkAtTarget() override {
    return platform_.Call(FakeStep::kLinkAtTarget, [&] {
      if (!abilities_.hardLinks) return Status::Unsupported("no hard links");
      if (folder_.At(target_) != nullptr) return Status::Error("File exists");
      folder_.names[target_] = newNode_;
      return Status::Ok();
    });
  }

  Status RenameNoReplace() override {
    return platform_.Call(FakeStep::kRenameNoReplace, [&] {
      if (!abilities_.renameNoReplace) return Status::Unsupported("no rename to a free name only");
      if (own_.empty() || folder_.At(own_) == nullptr) return Status::Of(StatusKind::kNotFound);
      if (folder_.At(target_) != nullptr) {
        return old_ != nullptr ? Status::Of(StatusKind::kMovedMeanwhile)
                               : Status::Error("File exists");
      }
      folder_.Move(own_, target_);
      own_.clear();
      return Status::Ok();
    });
  }

  // As a rename does: over whatever has the name.
  // The new file leaves the name through its handle, then the old content
  // takes the name only where it is free.
  Status RenameAsideBack() override {
    return platform_.Call(FakeStep::kRenameAsideBack, [&] {
      if (aside_.empty()) return Status::Error("the old content has no name left");
      if (folder_.At(aside_) == nullptr) return Status::Of(StatusKind::kNotFound);
      if (folder_.At(target_) == newNode_ && !own_.empty()) {
        folder_.Unlink(target_);
      } else if (folder_.At(target_) == newNode_) {
        own_ = FreeName(OwnBase());
        if (own_.empty()) return Status::Error("File exists");
        folder_.Move(target_, own_);
      }
      if (folder_.At(target_) != nullptr) return Status::Of(StatusKind::kMovedMeanwhile);
      folder_.Move(aside_, target_);
      aside_.clear();
      return Status::Ok();
    });
  }

  Status Remove(StagedName which, const FileIdentity& identity) override {
    return platform_.Call(FakeStep::kRemove, [&] {
      const std::string path = PathOf(which);
      if (path.empty()) return Status::Ok();
      if (IdentityOf(folder_.At(path).get()) != identity) {
        return Status::Of(StatusKind::kMovedMeanwhile);
      }
      folder_.Unlink(path);
      if (which == StagedName::kOwn) own_.clear();
      if (which == StagedName::kAside) aside_.clear();
      return Status::Ok();
    });
  }

  Status SyncFolder() override {
    return platform_.Call(FakeStep::kSyncFolder, [] { return Status::Ok(); });
  }

 private:
  const std::string& PathOf(StagedName name) const {
    return name == StagedName::kTarget ? target_ : name == StagedName::kOwn ? own_ : aside_;
  }
  std::string OwnBase() const { return "." + target_ + ".new"; }
  std::string AsideBase() const { return "~" + target_ + ".old"; }
  // The first of the hidden names of that kind that nothing has.
  std::string FreeName(const std::string& base) const {
    for (int i = 0; i < 3; ++i) {
      const std::string name = i == 0 ? base : base + std::to_string(i);
      if (folder_.At(name) == nullptr) return name;
    }
    return std::string();
  }

  FakePlatform& platform_;
  FakeFolder& folder_;
  const FakeAbilities abilities_;
  const std::string target_;
  const std::shared_ptr<FakeNode> old_;
  const std::shared_ptr<FakeNode> newNode_;
  std::unique_ptr<File> content_;
  std::string own_;    // empty while the new file has no name of its own
  std::string aside_;  // empty while the old content has no second name
};

}  // namespace

std::shared_ptr<FakeNode> FakeFolder::NewFile(std::string bytes) {
  auto node = std::make_shared<FakeNode>();
  node->id = ++lastId_;
  node->bytes = std::move(bytes);
  node->modified = ++clock;
  return node;
}

std::shared_ptr<FakeNode> FakeFolder::At(const std::string& name) const {
  const auto found = names.find(name);
  return found == names.end() ? nullptr : found->second;
}

bool FakeFolder::Named(const FakeNode& node) const {
  return std::any_of(names.begin(), names.end(),
                     [&](const auto& entry) { return entry.second.get() == &node; });
}

void FakeFolder::Save(const std::string& name, std::string bytes) {
  names[name] = NewFile(std::move(bytes));
}

void FakeFolder::Move(const std::string& from, const std::string& to) {
  const std::shared_ptr<FakeNode> node = At(from);
  if (node == nullptr || from == to) return;
  names.erase(from);
  names[to] = node;
}

std::string FakeFolder::Shown() const {
  std::string shown;
  for (const auto& [name, node] : names) {
    shown += (shown.empty() ? "" : " ") + name + "=" + node->bytes;
  }
  return shown;
}

const char* FakeStepName(FakeStep step) {
  switch (step) {
    case FakeStep::kLookAt: return "LookAt";
    case FakeStep::kNameContent: return "NameContent";
    case FakeStep::kExchange: return "Exchange";
    case FakeStep::kLinkAside: return "LinkAside";
    case FakeStep::kMoveAside: return "MoveAside";
    case FakeStep::kRenameAside: return "RenameAside";
    case FakeStep::kPutAsideBack: return "PutAsideBack";
    case FakeStep::kRenameOver: return "RenameOver";
    case FakeStep::kLinkAtTarget: return "LinkAtTarget";
    case FakeStep::kRenameNoReplace: return "RenameNoReplace";
    case FakeStep::kRenameAsideBack: return "RenameAsideBack";
    case FakeStep::kRemove: return "Remove";
    case FakeStep::kSyncFolder: return "SyncFolder";
  }
  return "?";
}

std::unique_ptr<File> OpenFake(FakeFolder& folder, std::shared_ptr<FakeNode> node) {
  return std::make_unique<FakeFile>(folder, std::move(node));
}

std::unique_ptr<File> OpenReplaced(FakeFolder& folder, const std::shared_ptr<FakeNode>& old,
                                   SafeWriteOptions* options) {
  if (old == nullptr) return nullptr;
  std::unique_ptr<File> replaced = OpenFake(folder, old);
  options->replaced = replaced.get();
  if (!replaced->State(&options->replacedState).ok()) throw std::logic_error("no state");
  return replaced;
}

int FakePlatform::Calls(FakeStep step) const {
  const auto found = calls_.find(step);
  return found == calls_.end() ? 0 : found->second;
}

Status FakePlatform::Call(FakeStep step, const std::function<Status()>& move) {
  const int n = ++calls_[step];
  if (beforeCall) beforeCall(step, n);
  const auto fault = faults_.find({step, n});
  const Status done = fault != faults_.end() ? fault->second : move();
  if (afterCall) afterCall(step, n, done);
  return done;
}

Status FakePlatform::LookAt(const std::string& name, bool, FileLook* look) {
  const std::shared_ptr<FakeNode> node = folder_.At(name);
  *look = node == nullptr ? FileLook() : FileLook{FileKind::kFile, IdentityOf(node.get()), false};
  return Status::Ok();
}

Status FakePlatform::FindFile(const std::string& name, bool, std::unique_ptr<FoundFile>* found) {
  std::shared_ptr<FakeNode> node = folder_.At(name);
  if (node == nullptr) return Status::Of(StatusKind::kNotFound);
  *found = std::make_unique<FakeFound>(folder_, std::move(node));
  return Status::Ok();
}

std::string FakePlatform::MovedAsideName(const std::string& name) {
  if (!abilities_.moveAside && !abilities_.renameAside) return std::string();
  return folder_.At("~" + name + ".old") != nullptr ? "~" + name + ".old" : std::string();
}

Status FakePlatform::RenameToFreeName(const std::string& from, const std::string& to) {
  if (folder_.At(from) == nullptr) return Status::Of(StatusKind::kNotFound);
  if (folder_.At(to) != nullptr) return Status::Error("File exists");
  folder_.Move(from, to);
  return Status::Ok();
}

Status FakePlatform::Stage(const std::string& name, File* replaced, bool, bool,
                           std::unique_ptr<Staging>* staging) {
  std::shared_ptr<FakeNode> old;
  if (replaced != nullptr) old = dynamic_cast<FakeFile&>(*replaced).node();
  *staging = std::make_unique<FakeStaging>(*this, name, std::move(old));
  return Status::Ok();
}

}  // namespace varnosk::testing
