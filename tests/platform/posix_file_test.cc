// Tests of the POSIX platform's edit copy as whole runs in process: what the
// copy carries over from the template (permission bits, owner and group),
// a symbolically linked template edited where it lies, a folder where no copy
// can be made, and a file that another program put in the template's place,
// which the edit must not overwrite.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/entry_file.h"
#include "safe_write/open_file.h"
#include "safe_write/safe_write.h"
#include "support/capture_platform.h"
#include "support/fault_platform.h"
#include "support/platform_wrapper.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

const std::vector<std::string> kOnlyTarget = {"t.tem"};

struct stat StatOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class PosixFileTest : public FaultRunTest {};

TEST_F(PosixFileTest, PermissionBitsSurviveAnEdit) {
  for (const ::mode_t mode : {0640u, 0604u, 0600u, 0666u, 0751u, 02640u}) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(StatOf(path).st_mode & 07777, mode);
    const RunResult edited = Run(path, {"-t", "HIIH"});
    ASSERT_EQ(edited.status, 0) << edited.output;
    EXPECT_EQ(ReadFileBytes(path)[TemplateBuilder(2, 2, TypesFromCodes("CCCC")).typeTableOffset()],
              TypesFromCodes("H")[0]);
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode);
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

TEST_F(PosixFileTest, OwnerAndGroupSurviveAnEdit) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const RunResult edited = Run(path, {"-t", "HIIH"});
  ASSERT_EQ(edited.status, 0) << edited.output;
  const struct stat info = StatOf(path);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A new file (a picture where none was) gets what any new file of the
// user gets: 0666 less the umask, never the private mode it is staged with.
TEST_F(PosixFileTest, NewPictureTakesThePermissionsTheUmaskLeaves) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  const std::string picture = dir_.File("p.png");
  for (const ::mode_t mask : {022u, 077u, 002u, 027u, 0u}) {
    SCOPED_TRACE(mask);
    const ::mode_t before = ::umask(mask);
    const RunResult drawn = Run(path, {"-p", picture});
    ::umask(before);
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    EXPECT_EQ(StatOf(picture).st_mode & 07777, 0666u & ~mask);
    std::filesystem::remove(picture);
  }
}

// A flag that the folder hands down to every new file (nodump, on ext4 and
// XFS) and that the template lacks is not given to the edit: the edit has
// the template's flags, not its folder's.
TEST_F(PosixFileTest, FlagsTheFolderHandsDownAreNotGivenToTheEdit) {
  if (!VARNOSK_KEEPS_FILE_FLAGS) GTEST_SKIP() << "this build neither reads nor sets file flags";
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(folder);
    GTEST_SKIP() << "this file system has no file flags";
  }
  int handedDown = flags | FS_NODUMP_FL;
  if (::ioctl(folder, FS_IOC_SETFLAGS, &handedDown) != 0) {
    ::close(folder);
    GTEST_SKIP() << "the folder takes no nodump flag here";
  }
  const RunResult edited = Run(path, {"-t", "HIIH"});
  (void)::ioctl(folder, FS_IOC_SETFLAGS, &flags);
  ::close(folder);
  ASSERT_EQ(edited.status, 0) << edited.output;
  const int file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  int fileFlags = 0;
  ASSERT_EQ(::ioctl(file, FS_IOC_GETFLAGS, &fileFlags), 0);
  ::close(file);
  EXPECT_EQ(fileFlags & FS_NODUMP_FL, 0);
}

TEST_F(PosixFileTest, LinkedTargetIsEditedWhereItLies) {
  std::filesystem::create_directory(dir_.path() / "maps");
  std::filesystem::create_directory(dir_.path() / "links");
  const TemplateBuilder builder(2, 2, TypesFromCodes("CCCC"));
  const std::string real = dir_.Put(builder.bytes(), "maps/t.tem");
  const std::string link = dir_.File("links/t.tem");
  std::filesystem::create_symlink("../maps/t.tem", link);

  // Look at both folders right after the replace: the copy, and the old
  // content while it still has a name, lie beside the file, not beside the
  // link.
  std::vector<std::string> mapsAtReplace;
  std::vector<std::string> linksAtReplace;
  faults_.beforeCall = [&](FaultKind kind, int) {
    if (kind != FaultKind::kSyncFolder) return;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "maps")) {
      mapsAtReplace.push_back(entry.path().filename().string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "links")) {
      linksAtReplace.push_back(entry.path().filename().string());
    }
  };
  const RunResult edited = Run(link, {"-t", "HIIH"});
  ASSERT_EQ(edited.status, 0) << edited.output;
  // The old content keeps a second name until the end, under the copy's
  // name after a swap, under a name of its own before a rename.
  EXPECT_EQ(mapsAtReplace.size(), 2u);
  EXPECT_EQ(linksAtReplace, kOnlyTarget);

  EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../maps/t.tem");
  const Bytes after = ReadFileBytes(real);
  EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(builder.typeTableOffset()), after.end()),
            TypesFromCodes("HIIH"));
  EXPECT_EQ(std::filesystem::directory_iterator(dir_.path() / "maps")->path().filename(), "t.tem");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "maps"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PosixFileTest, FolderWithoutRoomForTheCopyLeavesTheTemplateAsItWas) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::string path = dir_.Put(original);
  const bool root = ::geteuid() == 0;
  // The superuser may create files in any folder, so there the refusal is
  // injected; everyone else meets the real one.
  if (root) {
    faults_.FailCall(FaultKind::kStage, 1, "Permission denied");
  } else {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  }
  const RunResult failed = Run(path, {"-t", "HIIH"});
  ::chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output.substr(failed.output.rfind("Changing file...")),
            "Changing file...\n" + ErrorLine("make a temporary copy of", path, "Permission denied"));
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), original));
  EXPECT_EQ(dir_.List(), kOnlyTarget);
}

TEST_F(PosixFileTest, FileThatAnotherProgramPutInPlaceIsNotOverwritten) {
  struct Row {
    const char* name;
    FaultKind moment;  // the call before which the other program acts
    const char* action;
  };
  const Row rows[] = {
      {"before the copy is made", FaultKind::kStage, "make a temporary copy of"},
      {"before the copy replaces the file", FaultKind::kExchange, "replace"},
  };
  const Bytes theirs = TemplateBuilder(1, 1, TypesFromCodes("W")).Append({1, 2, 3}).bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
    faults_.Reset();
    // It acts once.
    faults_.beforeCall = [&](FaultKind kind, int n) {
      if (kind != row.moment || n != 1) return;
      const std::string staged = dir_.File("theirs.new");
      WriteFileBytes(staged, theirs);
      std::filesystem::rename(staged, path);
    };
    const Bytes before = ReadFileBytes(path);
    const RunResult failed = Run(path, {"-t", "HIIH"});
    faults_.beforeCall = nullptr;
    EXPECT_EQ(failed.status, 1);
    const std::string changing = failed.output.substr(failed.output.rfind("Changing file..."));
    // Where the names were swapped, the swap took their file to the hidden
    // name: the run looks, moves nothing on a guess, and says what is where.
    // Without a swap, the check before the rename sees it at the name.
    const std::string hidden = dir_.File(".t.tem.varnosk");
    if (row.moment == FaultKind::kExchange && std::filesystem::exists(hidden)) {
      EXPECT_EQ(changing, "Changing file...\n" +
                              ErrorLine(row.action, path,
                                        "another program moved or replaced it meanwhile; the file "
                                        "holds the edit, and \"" + hidden +
                                            "\" is not the old content but another program's"));
      EXPECT_NE(failed.errorOutput.find("; the edit was made"), std::string::npos);
      EXPECT_FALSE(SameBytes(ReadFileBytes(path), before));
      EXPECT_TRUE(SameBytes(ReadFileBytes(hidden), theirs));
      EXPECT_EQ(dir_.List(), (std::vector<std::string>{".t.tem.varnosk", "t.tem"}));
      std::filesystem::remove(hidden);
      continue;
    }
    EXPECT_EQ(changing, "Changing file...\n" + ErrorLine(row.action, path,
                                                          "another program moved or replaced it "
                                                          "meanwhile"));
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), theirs));
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

// Where names cannot be swapped, another run's put leaves the name without
// its file for a moment. That run may end its put in between this run's
// look, which finds no file, and its look at the hidden name, which then
// finds none either: the name leads to a file again, which is found and
// opened, never said to be missing.
TEST_F(PosixFileTest, NameWithoutItsFileForAMomentIsLookedAtAgain) {
  // The other run: the old file at its hidden name before this run looks,
  // and the new file in place, the hidden name gone, once this run asks
  // for that name.
  class AnotherRunsPut : public PlatformWrapper {
   public:
    AnotherRunsPut(Platform& target, const TempDir& dir) : PlatformWrapper(target), dir_(dir) {
      std::filesystem::rename(dir_.path() / "t.tem", dir_.path() / ".t.tem.varnosk-moved");
    }
    std::string MovedAsideName(const std::string& name) override {
      if (!ended_) {
        ended_ = true;
        dir_.Put(Bytes{'n', 'e', 'w'});
        std::filesystem::remove(dir_.path() / ".t.tem.varnosk-moved");
      }
      return target().MovedAsideName(name);
    }

   private:
    const TempDir& dir_;
    bool ended_ = false;
  };
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "the open" : "the look");
    const std::string path = dir_.Put(Bytes{'o', 'l', 'd'});
    AnotherRunsPut platform(*system_, dir_);
    if (open) {
      std::unique_ptr<File> file;
      const Status opened = OpenNamedFile(platform, path, FileHold::kShow, &file);
      ASSERT_TRUE(opened.ok()) << opened.message();
      Bytes bytes(3);
      std::size_t read = 0;
      EXPECT_TRUE(file->ReadAt(0, bytes.data(), bytes.size(), &read).ok());
      EXPECT_EQ(bytes, (Bytes{'n', 'e', 'w'}));
      (void)file->Close();
    } else {
      const Status found = ExistingNamedFile(platform, path);
      EXPECT_TRUE(found.ok()) << found.message();
    }
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

// The old content's second name takes the name back from the edit only: a
// save that another program renamed over the edit the moment before stays
// at the name, and the old content keeps its second name.
TEST_F(PosixFileTest, OldContentTakesTheNameBackOnlyFromTheEdit) {
  const Bytes old = {'o', 'l', 'd'};
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "a save at the name" : "the edit at the name");
    for (const std::string& name : dir_.List()) std::filesystem::remove(dir_.path() / name);
    const std::string path = dir_.Put(old);
    std::unique_ptr<File> file;
    ASSERT_TRUE(OpenFile(*system_, path, FileHold::kEdit, true, &file).ok());
    FileLook oldLook;
    ASSERT_TRUE(file->Look(&oldLook).ok());
    std::unique_ptr<Staging> staging;
    ASSERT_TRUE(system_->Stage(path, file.get(), true, true, &staging).ok());
    ASSERT_TRUE(staging->Content().WriteAt(0, "new", 3).ok());
    ASSERT_TRUE(staging->NameContent().ok());
    ASSERT_TRUE(staging->LinkAside().ok());
    ASSERT_TRUE(staging->RenameOver().ok());
    if (saved) {
      WriteFileBytes(path + ".save", theirs);
      std::filesystem::rename(path + ".save", path);
    }
    const Status back = staging->RenameAsideBack();
    if (saved) {
      EXPECT_EQ(back.kind(), StatusKind::kMovedMeanwhile) << back.message();
      EXPECT_EQ(ReadFileBytes(path), theirs);
      // (The old file is looked at, not read: its lease would hold a read.)
      ASSERT_TRUE(staging->Has(StagedName::kAside));
      FileIdentity aside;
      ASSERT_TRUE(staging->LookAt(StagedName::kAside, &aside).ok());
      EXPECT_EQ(aside, oldLook.identity);
      ASSERT_TRUE(staging->Remove(StagedName::kAside, oldLook.identity).ok());
    } else {
      ASSERT_TRUE(back.ok()) << back.message();
      FileIdentity there;
      ASSERT_TRUE(staging->LookAt(StagedName::kTarget, &there).ok());
      EXPECT_EQ(there, oldLook.identity);
      EXPECT_FALSE(staging->Has(StagedName::kAside));
    }
    // The edit that had the name keeps one of its own, for its removal; the
    // save took the name from the other.
    ASSERT_EQ(staging->Has(StagedName::kOwn), !saved);
    FileLook edit;
    ASSERT_TRUE(staging->Content().Look(&edit).ok());
    ASSERT_TRUE(staging->Remove(StagedName::kOwn, edit.identity).ok());
    staging.reset();
    ASSERT_TRUE(file->Close().ok());
    EXPECT_EQ(dir_.List(), kOnlyTarget);
  }
}

}  // namespace
}  // namespace varnosk::testing
