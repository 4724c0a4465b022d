// Tests of how the POSIX platform tells, on Linux, that another program has
// a file open or opens it: the look at /proc/locks before an open, the
// lease taken at the open (kept for an edit and a source, given back for a
// file that is only shown), the retake after an open that the lease turned
// away, and the refusal when the other program keeps the file. "Another
// program" is played by plain descriptors and threads of this test, which
// the system tells apart from the tool's own open file as it would another
// process.

#include "platform/lease_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "safe_write/open_file.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

// A descriptor of the test's own, closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class LeaseTest : public ::testing::Test {
 protected:
  LeaseTest()
      : system_(MakeSystemPlatform()),
        path_(dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes())) {
    // The leases the test takes as "another program" tell this process of
    // their breaks too, with a signal that would end it.
    ::signal(SIGIO, SIG_IGN);
  }

  Status Open(FileHold hold, std::unique_ptr<File>* file) {
    return OpenFile(*system_, path_, hold, true, file);
  }

  // An open by another program that does not wait for a lease: as another
  // run of the tool opens.
  bool OpensWithoutWaiting(int flags) {
    const int fd = ::open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  TempDir dir_;
  std::unique_ptr<Platform> system_;
  std::string path_;
};

TEST_F(LeaseTest, LockListTellsWhoHoldsTheFile) {
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  struct Row {
    const char* name;
    std::function<bool(int)> hold;  // on a descriptor open for reading and writing
    bool held;                      // for a writer
    bool heldAgainstReaders;
  };
  const Row rows[] = {
      {"nothing", [](int) { return true; }, false, false},
      {"an exclusive flock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, true, true},
      {"a shared flock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }, true, false},
      {"a write lease", [](int fd) { return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0; }, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Descriptor other(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(row.hold(other.fd()));
    EXPECT_EQ(LockedElsewhere(info.st_dev, info.st_ino, false), row.held);
    EXPECT_EQ(LockedElsewhere(info.st_dev, info.st_ino, true), row.heldAgainstReaders);
  }
  const Descriptor reader(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::fcntl(reader.fd(), F_SETLEASE, F_RDLCK), 0);
  EXPECT_TRUE(LockedElsewhere(info.st_dev, info.st_ino, false));
  EXPECT_FALSE(LockedElsewhere(info.st_dev, info.st_ino, true));
}

// A file that another run holds with a lease is refused without being
// opened: the open, even one turned away, would break that run's lease.
TEST_F(LeaseTest, HeldFileIsRefusedWithoutBreakingItsLease) {
  const Descriptor other(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(other.fd(), LOCK_EX), 0);
  ASSERT_EQ(::fcntl(other.fd(), F_SETLEASE, F_WRLCK), 0);
  for (const FileHold hold : {FileHold::kRead, FileHold::kShow, FileHold::kEdit}) {
    std::unique_ptr<File> file;
    const Status opened = Open(hold, &file);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(::fcntl(other.fd(), F_GETLEASE), F_WRLCK) << "the other run's lease was broken";
  }
}

// A file that another program has open is refused, whether or not that
// program locks: for writing and showing while it is open at all, for
// reading while it is open for writing.
TEST_F(LeaseTest, FileOpenElsewhereIsRefused) {
  struct Row {
    const char* name;
    int flags;
    bool refusedForReading;
  };
  const Row rows[] = {
      {"open for reading", O_RDONLY, false},
      {"open for writing", O_WRONLY, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Descriptor other(::open(path_.c_str(), row.flags | O_CLOEXEC));
    for (const FileHold hold : {FileHold::kShow, FileHold::kEdit}) {
      std::unique_ptr<File> file;
      const Status opened = Open(hold, &file);
      EXPECT_FALSE(opened.ok());
      EXPECT_EQ(opened.message(), "another program has it open");
    }
    std::unique_ptr<File> source;
    const Status read = Open(FileHold::kRead, &source);
    EXPECT_EQ(read.ok(), !row.refusedForReading) << read.message();
    if (row.refusedForReading) {
      EXPECT_EQ(read.message(), "another program has it open for writing");
    }
  }
}

// An open file that is only passing through (another run that lost the race
// for the lock, an opener turned away) does not make the lease fail: it is
// given a moment to go.
TEST_F(LeaseTest, LeaseWaitsForAFileThatIsOnlyPassing) {
  const Descriptor mine(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  std::atomic<bool> opened = false;
  std::thread passing([&] {
    const Descriptor other(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    opened = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  while (!opened) std::this_thread::yield();
  bool taken = false;
  const Status leased = TakeLease(mine.fd(), LeaseType::kWrite, &taken);
  passing.join();
  EXPECT_TRUE(leased.ok()) << leased.message();
  EXPECT_TRUE(taken);
}

// Only shown, the file is not kept from others after the open: a program
// that opens it meanwhile is not held up.
TEST_F(LeaseTest, ShownFileGivesItsLeaseBack) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(Open(FileHold::kShow, &file).ok());
  EXPECT_TRUE(OpensWithoutWaiting(O_RDONLY));
}

// Edited, the file is held from the open: another program's open is turned
// away (or waits), and one that went again leaves the edit standing.
TEST_F(LeaseTest, EditedFileIsHeldAndSurvivesAnOpenerTurnedAway) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(Open(FileHold::kEdit, &file).ok());
  EXPECT_FALSE(OpensWithoutWaiting(O_RDONLY));
  EXPECT_FALSE(OpensWithoutWaiting(O_RDWR));
  const Status alone = file->CheckAlone();
  EXPECT_TRUE(alone.ok()) << alone.message();
  // And held again after it.
  EXPECT_FALSE(OpensWithoutWaiting(O_RDONLY));
}

// An opener that waits gets the file once the edit looks, and keeps it: the
// edit must be given up.
TEST_F(LeaseTest, EditedFileTellsOfAnOpenerThatKeepsIt) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(Open(FileHold::kEdit, &file).ok());
  std::atomic<bool> got = false;
  std::atomic<bool> done = false;
  std::thread opener([&] {
    const Descriptor other(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    got = other.fd() >= 0;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The opener waits in its open for the lease to be given up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  const Status alone = file->CheckAlone();
  EXPECT_FALSE(alone.ok());
  EXPECT_EQ(alone.message(), "another program opened it meanwhile");
  // Closed, the file lets the opener in at once, rather than after the
  // system's time for a lease break (45 seconds).
  file.reset();
  done = true;
  opener.join();
  EXPECT_TRUE(got);
}

// A source is read by many runs at once, but written by none while held.
TEST_F(LeaseTest, SourceIsSharedWithReadersAndHeldAgainstWriters) {
  std::unique_ptr<File> first;
  std::unique_ptr<File> second;
  ASSERT_TRUE(Open(FileHold::kRead, &first).ok());
  ASSERT_TRUE(Open(FileHold::kRead, &second).ok());
  EXPECT_TRUE(OpensWithoutWaiting(O_RDONLY));
  EXPECT_FALSE(OpensWithoutWaiting(O_WRONLY));
  std::unique_ptr<File> edited;
  EXPECT_FALSE(Open(FileHold::kEdit, &edited).ok());
}

}  // namespace
}  // namespace varnosk::testing
