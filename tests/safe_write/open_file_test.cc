// The rules of opening a file, on real files through the system's platform:
// what is refused unopened, and what is refused once it turns out that the
// file opened is not the one looked at. A wrapper stands in for the other
// program, acting at the very moment between two calls.

#include "safe_write/open_file.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fault_platform.h"
#include "support/platform_wrapper.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

namespace fs = std::filesystem;

// A found file whose hold and open another program can step into: `held`
// answers HeldElsewhere, `beforeOpen` and `afterOpen` run around the real
// open, and with `openInstead` the name is opened again elsewhere, as a
// system without a handle to open through would meet a file put there.
struct Meddling {
  bool held = false;
  std::function<void()> beforeOpen;
  std::function<void()> afterOpen;
  std::string openInstead;
  int opens = 0;
};

class MeddledFoundFile final : public FoundFile {
 public:
  MeddledFoundFile(Platform& real, Meddling& meddling, std::unique_ptr<FoundFile> found)
      : real_(real), meddling_(meddling), found_(std::move(found)) {}

  Status Look(FileLook* look) override { return found_->Look(look); }
  bool HeldElsewhere(FileHold hold) override {
    return meddling_.held || found_->HeldElsewhere(hold);
  }
  Status MayWrite() override { return found_->MayWrite(); }
  Status Open(FileHold hold, std::unique_ptr<File>* file) override {
    ++meddling_.opens;
    if (meddling_.beforeOpen) meddling_.beforeOpen();
    Status opened;
    if (meddling_.openInstead.empty()) {
      opened = found_->Open(hold, file);
    } else {
      std::unique_ptr<FoundFile> other;
      opened = real_.FindFile(meddling_.openInstead, true, &other);
      if (opened.ok()) opened = other->Open(hold, file);
    }
    if (meddling_.afterOpen) meddling_.afterOpen();
    return opened;
  }

 private:
  Platform& real_;
  Meddling& meddling_;
  std::unique_ptr<FoundFile> found_;
};

class MeddledPlatform final : public PlatformWrapper {
 public:
  explicit MeddledPlatform(Platform& real) : PlatformWrapper(real) {}

  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override {
    std::unique_ptr<FoundFile> real;
    Status status = target().FindFile(name, followLinks, &real);
    if (status.ok()) {
      *found = std::make_unique<MeddledFoundFile>(target(), meddling, std::move(real));
    }
    return status;
  }

  Meddling meddling;
};

class OpenFileTest : public ::testing::Test {
 protected:
  OpenFileTest() : system_(MakeSystemPlatform()), platform_(*system_) {}

  Status Open(const std::string& path, FileHold hold = FileHold::kEdit, bool followLinks = true) {
    std::unique_ptr<File> file;
    Status status = OpenFile(platform_, path, hold, followLinks, &file);
    if (file) (void)file->Close();
    return status;
  }

  TempDir dir_;
  std::unique_ptr<Platform> system_;
  MeddledPlatform platform_;
};

TEST_F(OpenFileTest, WhatIsNoRegularFileIsRefusedUnopened) {
  const std::string file = dir_.Put(Bytes{1, 2, 3}, "f.tem");
  const std::string folder = dir_.File("d");
  fs::create_directory(folder);
  std::error_code linked;
  fs::create_symlink(file, dir_.File("link.tem"), linked);
  struct Row {
    const char* name;
    std::string path;
    bool followLinks;
    const char* cause;  // null: opened
  };
  std::vector<Row> rows = {
      {"a regular file", file, true, nullptr},
      {"a folder", folder, true, kFolderNotFile},
#ifndef _WIN32
      {"a device", "/dev/null", true, kNotRegular},
#endif
  };
  // A symbolic link needs a right that a Windows user may lack.
  if (!linked) {
    rows.push_back({"a link, followed", dir_.File("link.tem"), true, nullptr});
    rows.push_back({"a link, not followed", dir_.File("link.tem"), false, kSymbolicLink});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform_.meddling.opens = 0;
    const Status status = Open(row.path, FileHold::kEdit, row.followLinks);
    if (row.cause == nullptr) {
      EXPECT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(platform_.meddling.opens, 1);
    } else {
      EXPECT_EQ(status.message(), row.cause);
      EXPECT_EQ(platform_.meddling.opens, 0);
    }
  }
  EXPECT_FALSE(Open(dir_.File("missing.tem")).ok());
}

TEST_F(OpenFileTest, FileHeldElsewhereIsRefusedUnopened) {
  const std::string path = dir_.Put(Bytes{1, 2, 3});
  platform_.meddling.held = true;
  EXPECT_EQ(Open(path, FileHold::kEdit).message(), kOpenElsewhere);
  EXPECT_EQ(Open(path, FileHold::kRead).message(), kOpenForWritingElsewhere);
  EXPECT_EQ(platform_.meddling.opens, 0);
}

TEST_F(OpenFileTest, ReadOnlyFileIsRefusedForEveryHoldButReadWhole) {
  const std::string path = dir_.Put(Bytes{1, 2, 3});
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const FileHold hold : {FileHold::kRead, FileHold::kShow, FileHold::kEdit}) {
    EXPECT_EQ(Open(path, hold).message(), kReadOnly);
  }
  EXPECT_EQ(platform_.meddling.opens, 0);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(ReadWholeFile(platform_, path, 2, true, &data).ok());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));  // the limit and one more
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// Another program acts between the look and the open, or between the open
// and the hold: whatever was opened is let go, and the run says why.
TEST_F(OpenFileTest, FileChangedAroundTheOpenIsRefused) {
  const std::string path = dir_.Put(Bytes{1, 2, 3});
  const std::string other = dir_.Put(Bytes{4, 5, 6}, "other.tem");
  struct Row {
    const char* name;
    std::function<void(Meddling&)> meddle;
    const char* cause;
  };
  const std::vector<Row> rows = {
      {"another file opened by the name", [&](Meddling& m) { m.openInstead = other; },
       kMovedMeanwhile},
      {"another file put at the name once it is held",
       [&](Meddling& m) {
         // Where the hold comes with the open (Windows' sharing), no
         // program can put a file there, and the open stands.
         m.afterOpen = [&] {
           fs::copy_file(other, dir_.File("swap.tem"), fs::copy_options::overwrite_existing);
           std::error_code refused;
           fs::rename(dir_.File("swap.tem"), path, refused);
           if (refused) m.openInstead = "held";
         };
       },
       kMovedMeanwhile},
      {"made read-only before the open",
       [&](Meddling& m) {
         m.beforeOpen = [&] {
           fs::permissions(path,
                           fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write,
                           fs::perm_options::remove);
         };
       },
       kReadOnly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform_.meddling = {};
    row.meddle(platform_.meddling);
    const Status status = Open(path, FileHold::kShow);
    const bool keptOut = platform_.meddling.openInstead == "held";
    platform_.meddling = {};
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    // A system that refuses the open of a read-only file itself says so in
    // its own words, which is a refusal too.
    if (keptOut) {
      EXPECT_TRUE(status.ok()) << status.message();
      continue;
    }
    EXPECT_FALSE(status.ok());
    if (row.cause != kReadOnly || status.message() != "Access is denied.") {
      EXPECT_EQ(status.message(), row.cause);
    }
  }
  // A file read whole is not held, so only the look tells it from another.
  platform_.meddling.openInstead = other;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(ReadWholeFile(platform_, path, 10, true, &data).message(), kMovedMeanwhile);
}

TEST_F(OpenFileTest, ExistingFileSaysWhyNot) {
  const std::string file = dir_.Put(Bytes{1});
  fs::create_directory(dir_.File("d"));
  EXPECT_TRUE(ExistingFile(platform_, file).ok());
  EXPECT_EQ(ExistingFile(platform_, "").message(), "no name given");
  EXPECT_EQ(ExistingFile(platform_, dir_.File("missing")).message(), kNoSuchFile);
  EXPECT_EQ(ExistingFile(platform_, dir_.File("d")).message(), kFolderNotFile);
  std::error_code linked;
  fs::create_symlink(dir_.File("missing"), dir_.File("dangling"), linked);
  if (!linked) {
    EXPECT_EQ(ExistingFile(platform_, dir_.File("dangling")).message(), kNoSuchFile);
  }
  bool same = false;
  ASSERT_TRUE(SameFile(platform_, file, dir_.path().string() + "/./t.tem", &same).ok());
  EXPECT_TRUE(same);
  ASSERT_TRUE(SameFile(platform_, file, dir_.File("d"), &same).ok());
  EXPECT_FALSE(same);
  ASSERT_TRUE(SameFile(platform_, dir_.File("missing"), dir_.File("missing"), &same).ok());
  EXPECT_FALSE(same);
}

}  // namespace
}  // namespace varnosk::testing
