// A platform over an in-memory folder whose moves a case chooses: whether the
// system can swap two names, make hard links, rename only to a free name, or
// move an open file through its handle. Each way of putting a new file in
// place is taken by choosing what the fake can do, on every build. A case
// can make any call of the staging fail, act as another program in the
// moment before any call, and look at the names and the files' bytes after
// each one.

#ifndef VARNOSK_TESTS_SUPPORT_FAKE_STAGING_H_
#define VARNOSK_TESTS_SUPPORT_FAKE_STAGING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "safe_write/safe_write.h"

namespace varnosk::testing {

// A file of the folder: which it is, and what it holds.
struct FakeNode {
  std::uint64_t id = 0;
  std::string bytes;
  std::int64_t modified = 0;
  FileMetadata metadata;
};

// A folder: names leading to files, several names to one file where it has
// hard links. The moves of another program are made here, by name, as a
// program that knows nothing of a run makes them.
class FakeFolder {
 public:
  // A file with no name yet.
  std::shared_ptr<FakeNode> NewFile(std::string bytes);
  // The file at the name, or null.
  std::shared_ptr<FakeNode> At(const std::string& name) const;
  // Whether any name leads to the file.
  bool Named(const FakeNode& node) const;
  // A new file with these bytes takes the name, replacing what has it: a
  // save by rename, or a file put at a free name.
  void Save(const std::string& name, std::string bytes);
  // Renames, replacing what has `to`; nothing where `from` has no file.
  void Move(const std::string& from, const std::string& to);
  void Unlink(const std::string& name) { names.erase(name); }
  // Every name and the bytes of its file, "name=bytes name=bytes", in the
  // order of the names.
  std::string Shown() const;

  std::map<std::string, std::shared_ptr<FakeNode>> names;
  std::int64_t clock = 1000;

 private:
  std::uint64_t lastId_ = 0;
};

// What the fake system can do.
struct FakeAbilities {
  bool exchange = false;         // swaps two names in one step
  bool hardLinks = false;        // a second name of a file, and a link at a free name
  bool renameOver = true;        // a rename over the file that has the name, while it is open
  bool renameNoReplace = false;  // a rename only to a free name
  // The open old file moves to a hidden name through its handle; that name
  // is then Platform::MovedAsideName's.
  bool moveAside = false;
  // The name renamed to a hidden name, whatever has it, and back to the
  // free name; that name is then Platform::MovedAsideName's.
  bool renameAside = false;
  // What its copy of the metadata keeps (Staging::Carried): a part that it
  // does not carry stays as the new file has it.
  MetadataCarried carried = {};
};

// The calls of a staging, which a case can fail, or act before.
enum class FakeStep {
  kLookAt,
  kNameContent,
  kExchange,
  kLinkAside,
  kMoveAside,
  kRenameAside,
  kPutAsideBack,
  kRenameOver,
  kLinkAtTarget,
  kRenameNoReplace,
  kRenameAsideBack,
  kRemove,
  kSyncFolder,
};
const char* FakeStepName(FakeStep step);

// An open file of the folder.
std::unique_ptr<File> OpenFake(FakeFolder& folder, std::shared_ptr<FakeNode> node);
// The old file opened as a write replaces it, and its state taken into the
// options; nothing where there is no old file.
std::unique_ptr<File> OpenReplaced(FakeFolder& folder, const std::shared_ptr<FakeNode>& old,
                                   SafeWriteOptions* options);

// The platform. The target name of a staging is the name given to Stage;
// the new file's own hidden name is "." + name + ".new", the old content's
// "~" + name + ".old", or the next of a few others ("...1", "...2") where
// that is taken.
class FakePlatform : public Platform {
 public:
  FakePlatform(FakeFolder& folder, FakeAbilities abilities)
      : folder_(folder), abilities_(abilities) {}

  FakeFolder& folder() { return folder_; }
  const FakeAbilities& abilities() const { return abilities_; }

  // Makes call number `n` of the step (1 for the first, counted over every
  // staging of this platform) fail with `failure`, changing nothing.
  void FailCall(FakeStep step, int n, Status failure) { faults_[{step, n}] = std::move(failure); }
  int Calls(FakeStep step) const;

  // Runs before each call of a staging, with its step and number: another
  // program's moment.
  std::function<void(FakeStep, int)> beforeCall;
  // Runs after each call of a staging, with what it returned.
  std::function<void(FakeStep, int, const Status&)> afterCall;

  // Whether the ending signals are held now.
  bool SignalsHeld() const { return signalsHeld_; }
  std::vector<std::string> errorLines;

  // For the staging: counts the call, lets another program act, then makes
  // the move or the armed failure, then reports.
  Status Call(FakeStep step, const std::function<Status()>& move);

  Status SetUpStatus() override { return Status::Ok(); }
  void WriteErrorLine(std::string_view line) override { errorLines.emplace_back(line); }
  bool InputIsConsole() override { return false; }
  void WaitForKeyPress() override {}
  void ReportOutputFailures() override {}
  Status LookAt(const std::string& name, bool followLinks, FileLook* look) override;
  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override;
  std::string MovedAsideName(const std::string& name) override;
  Status RenameToFreeName(const std::string& from, const std::string& to) override;
  bool IsStandardStream(const std::string&) override { return false; }
  Status Stage(const std::string& name, File* replaced, bool followLinks, bool privateUntilDone,
               std::unique_ptr<Staging>* staging) override;
  Status HoldEndingSignals() override {
    signalsHeld_ = true;
    return Status::Ok();
  }
  void ReleaseEndingSignals() override { signalsHeld_ = false; }

 protected:
  Status WriteConsole(std::string_view text) override {
    console_ += text;
    return Status::Ok();
  }

 private:
  FakeFolder& folder_;
  FakeAbilities abilities_;
  std::map<std::pair<FakeStep, int>, Status> faults_;
  std::map<FakeStep, int> calls_;
  bool signalsHeld_ = false;
  std::string console_;
};

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_FAKE_STAGING_H_
