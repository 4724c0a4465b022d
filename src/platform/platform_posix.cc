// The platform on POSIX systems: the terminal, argv, and files reached with
// positioned reads and writes. A template is held exclusively with a
// non-blocking flock; an edit is staged in a copy beside the file that is
// swapped in with one rename.
//
// The calls that only some systems have are used where the build found them
// (VARNOSK_HAVE_*, set by CMakeLists.txt), each with a portable way beside
// it: copy_file_range and sync_file_range (else a buffered copy), renameat2
// with RENAME_EXCHANGE (else a plain rename, which cannot be undone), an
// O_TMPFILE copy named through /proc/self/fd (else mkostemp), write leases
// (else the flock alone), /proc/locks (else no look at other holders first),
// the folder's append-only flag (else no such check), and libacl/libattr for
// ACLs and extended attributes (else the permission bits alone).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if VARNOSK_HAVE_LIBACL
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/xattr.h>
#endif
#if VARNOSK_HAVE_PROC_LOCKS
#include <sys/sysmacros.h>
#endif
#if VARNOSK_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace varnosk {
namespace {

Status ErrorStatus(int error) { return Status::Error(std::strerror(error)); }

Status ReadFully(int fd, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *read = done;
      return ErrorStatus(errno);
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  *read = done;
  return Status::Ok();
}

Status WriteFully(int fd, std::uint64_t offset, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return ErrorStatus(errno);
    }
    if (put == 0) return ErrorStatus(ENOSPC);
    done += static_cast<std::size_t>(put);
  }
  return Status::Ok();
}

Status FileSize(int fd, std::uint64_t* size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return ErrorStatus(errno);
  *size = static_cast<std::uint64_t>(info.st_size);
  return Status::Ok();
}

Status TruncateFile(int fd, std::uint64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return ErrorStatus(errno);
  }
  return Status::Ok();
}

Status CloseFile(int& fd) {
  if (fd < 0) return Status::Ok();
  const int result = ::close(fd);
  fd = -1;
  // The descriptor is gone even when close reports an error.
  return result == 0 || errno == EINTR ? Status::Ok() : ErrorStatus(errno);
}

// The calls of File that a template and an edit's copy share, on the
// descriptor `fd_`, which the derived class closes.
template <class Base>
class DescriptorFileOps : public Base {
 public:
  Status Size(std::uint64_t* size) override { return FileSize(fd_, size); }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    return ReadFully(fd_, offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    return WriteFully(fd_, offset, data, n);
  }
  Status Truncate(std::uint64_t size) override { return TruncateFile(fd_, size); }

 protected:
  explicit DescriptorFileOps(int fd) : fd_(fd) {}

  int fd_;
};

// Where the system grants it, a template is also held with a write lease:
// the system then tells the holder, with this signal, when another program
// opens the file, whether or not that program uses flock. The signal only
// marks the lease as broken; it never ends the run.
#if VARNOSK_HAVE_LEASES
constexpr int kLeaseSignal = SIGIO;
volatile sig_atomic_t brokenLeaseFd = -1;

void OnLeaseBreak(int, siginfo_t* info, void*) { brokenLeaseFd = info->si_fd; }
#endif

// Takes a write lease on the descriptor where the system grants one (the
// file's owner or CAP_LEASE, a local file system). Fails only when another
// program has the file open; `*leased` tells whether a lease was taken.
Status TakeWriteLease(int fd, bool* leased) {
  *leased = false;
#if VARNOSK_HAVE_LEASES
  static const bool routed = [] {
    struct sigaction handler = {};
    handler.sa_sigaction = OnLeaseBreak;
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    return ::sigaction(kLeaseSignal, &handler, nullptr) == 0;
  }();
  if (!routed || ::fcntl(fd, F_SETSIG, kLeaseSignal) != 0) return Status::Ok();
  // Another run that lost the race for the lock has the file open only
  // until it sees that, a moment later; anything else that has it open is
  // still there after the last try.
  constexpr int kTries = 20;
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      *leased = true;
      return Status::Ok();
    }
    if (errno != EAGAIN && errno != EBUSY) break;
    if (attempt == kTries) return ErrorStatus(errno);
    ::usleep(5000);
  }
#else
  (void)fd;
#endif
  return Status::Ok();
}

class PosixFile final : public DescriptorFileOps<File> {
 public:
  explicit PosixFile(int fd) : DescriptorFileOps(fd) {}
  ~PosixFile() override { (void)CloseFile(fd_); }

  // Closing the descriptor also gives up the lease, so a program that opened
  // the file meanwhile goes on with it.
  Status Close() override { return CloseFile(fd_); }

  int fd() const { return fd_; }

  // Takes the lease that an edit holds until the file is closed, and notes
  // the file's size and times then.
  Status TakeLease() {
    if (Status s = TakeWriteLease(fd_, &leased_); !s.ok()) return s;
    if (leased_ && ::fstat(fd_, &leasedState_) != 0) leased_ = false;
    return Status::Ok();
  }

  // Fails when another program has the file open now. The lease is only
  // taken and given back: held while the report is shown, it would let
  // another run's failed open cost this run its edit.
  Status CheckNoOtherOpener() {
    if (Status s = TakeLease(); !s.ok()) return s;
#if VARNOSK_HAVE_LEASES
    if (leased_) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
#endif
    leased_ = false;
    return Status::Ok();
  }

  // False when another program has opened the file since the lease was
  // taken and may have changed it. An open breaks the lease whether or not
  // it succeeds: another run's open that the lease turned away (it opens
  // without blocking) breaks it too, and that run then has no descriptor.
  // So after a break the lease is given up for a moment, which lets an
  // opener that waited go on, and taken again: that fails while anyone has
  // the file open, and the file's size and times tell whether anyone who
  // had it open in between changed it.
  bool StillAlone() {
#if VARNOSK_HAVE_LEASES
    if (!leased_ || (brokenLeaseFd != fd_ && ::fcntl(fd_, F_GETLEASE) == F_WRLCK)) return true;
    brokenLeaseFd = -1;
    (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    // Time for a woken opener to finish its open.
    ::usleep(20000);
    if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
      leased_ = false;
      return false;
    }
    struct stat now;
    return ::fstat(fd_, &now) == 0 && now.st_size == leasedState_.st_size &&
           now.st_mtim.tv_sec == leasedState_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == leasedState_.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == leasedState_.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == leasedState_.st_ctim.tv_nsec;
#else
    return true;
#endif
  }

 private:
  bool leased_ = false;
  struct stat leasedState_ = {};  // the file when the lease was taken
};

// The signals that end a run from outside and can be caught. From the moment
// an edit's copy has a name until it has replaced the template, or has gone
// again, they are held back, so the run never ends with the copy left.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

// Swaps two names of one directory in one step. Fails with ENOSYS or EINVAL
// where the system or the file system cannot.
bool ExchangeNames(int dirFd, const std::string& a, const std::string& b) {
#if VARNOSK_HAVE_RENAME_EXCHANGE
  return ::renameat2(dirFd, a.c_str(), dirFd, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)dirFd, (void)a, (void)b;
  errno = ENOSYS;
  return false;
#endif
}

bool ExchangeIsUnsupported(int error) {
  return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// Whether the name in the directory is the file with that device and inode.
bool NameIsFile(int dirFd, const std::string& name, dev_t device, ino_t inode) {
  struct stat info;
  return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_dev == device && info.st_ino == inode;
}

constexpr const char* kTargetMoved = "another program moved or replaced it meanwhile";
constexpr const char* kTargetChanged = "another program changed it meanwhile";
constexpr const char* kTargetOpened = "another program opened it meanwhile";
constexpr const char* kTargetOpenElsewhere = "another program has it open";

// The copy of a template that an edit goes to, beside the template in its
// directory. Replace swaps the two names where the file system can, so the
// original stays under the copy's name until Close drops it, and Discard can
// still swap it back after a failed flush of the directory.
class PosixStagedFile final : public DescriptorFileOps<StagedFile> {
 public:
  // `copyName` is empty for a copy made without a name, which gets one
  // (`copyPrefix` and six random characters) only when it replaces the file.
  // A copy made with a name comes with the ending signals already held back
  // and the mask from before in `signalsBefore`.
  PosixStagedFile(int fd, int dirFd, std::string copyName, std::string copyPrefix,
                  std::string targetName, const struct stat& original,
                  const sigset_t* signalsBefore)
      : DescriptorFileOps(fd),
        dirFd_(dirFd),
        copyName_(std::move(copyName)),
        copyPrefix_(std::move(copyPrefix)),
        targetName_(std::move(targetName)),
        originalDevice_(original.st_dev),
        originalInode_(original.st_ino) {
    if (signalsBefore != nullptr) {
      signalsBefore_ = *signalsBefore;
      holdingSignals_ = true;
    }
  }
  ~PosixStagedFile() override {
    if (!closed_) Discard();
  }

  Status Sync() override { return ::fsync(fd_) == 0 ? Status::Ok() : ErrorStatus(errno); }

  Status Replace(File& original) override {
    // The original keeps its lock until the tool is done; the copy is locked
    // too, so a run that opens the new file meanwhile is turned away.
    auto* held = dynamic_cast<PosixFile*>(&original);
    auto openedMeanwhile = [held] { return held != nullptr && !held->StillAlone(); };
    if (openedMeanwhile()) return Status::Error(kTargetOpened);
    if (copyName_.empty()) {
      if (Status named = GiveCopyAName(); !named.ok()) return named;
    }
    if (ExchangeNames(dirFd_, copyName_, targetName_)) {
      exchanged_ = true;
      replaced_ = true;
      // The swap is one step, so checking afterwards what it took out of the
      // target's name leaves no gap: if that was not the file we copied,
      // another program put it there, and it gets its name back. A program
      // that opened the template meanwhile gets it back too, as it was.
      const bool moved = !NameIsFile(dirFd_, copyName_, originalDevice_, originalInode_);
      if (moved || openedMeanwhile()) {
        if (ExchangeNames(dirFd_, copyName_, targetName_)) replaced_ = exchanged_ = false;
        return Status::Error(moved ? kTargetMoved : kTargetOpened);
      }
      return Status::Ok();
    }
    if (!ExchangeIsUnsupported(errno)) return ErrorStatus(errno);
    // Without the swap, a plain rename; the old content goes with it.
    if (!NameIsFile(dirFd_, targetName_, originalDevice_, originalInode_)) {
      return Status::Error(kTargetMoved);
    }
    if (::renameat(dirFd_, copyName_.c_str(), dirFd_, targetName_.c_str()) != 0) {
      return ErrorStatus(errno);
    }
    replaced_ = true;
    return Status::Ok();
  }

  bool ReplaceCanBeUndone() const override { return !replaced_ || exchanged_; }

  Status SyncDirectory() override {
    return ::fsync(dirFd_) == 0 ? Status::Ok() : ErrorStatus(errno);
  }

  void Discard() override {
    if (closed_) return;
    if (replaced_ && exchanged_) {
      // Swap the old content back in; the copy's name then holds the edit.
      if (ExchangeNames(dirFd_, copyName_, targetName_)) {
        replaced_ = exchanged_ = false;
        (void)::fsync(dirFd_);
      }
    }
    // A copy that did not take the file's place goes. When the swap back
    // failed, the copy's name holds the old content, which is kept.
    if (!replaced_ && !copyName_.empty()) (void)::unlinkat(dirFd_, copyName_.c_str(), 0);
    Finish();
  }

  Status Close() override {
    if (closed_) return Status::Ok();
    if (!replaced_) {
      Discard();
      return Status::Ok();
    }
    // After a swap the copy's name holds the old content. Dropping it is the
    // one step that cannot be undone; if it fails, Discard can still put the
    // original back.
    if (exchanged_ && ::unlinkat(dirFd_, copyName_.c_str(), 0) != 0) return ErrorStatus(errno);
    // The data were flushed by Sync and the descriptor goes whatever close
    // says, so nothing it could report would change the outcome.
    Finish();
    return Status::Ok();
  }

 private:
  void Finish() {
    closed_ = true;
    (void)CloseFile(fd_);
    (void)CloseFile(dirFd_);
    // A signal that came meanwhile takes effect now.
    if (holdingSignals_) {
      holdingSignals_ = false;
      (void)::sigprocmask(SIG_SETMASK, &signalsBefore_, nullptr);
    }
  }

  // Links the unnamed copy into the directory under a new random name.
  Status GiveCopyAName() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    if (!holdingSignals_) {
      const sigset_t ending = EndingSignals();
      if (::sigprocmask(SIG_BLOCK, &ending, &signalsBefore_) != 0) return ErrorStatus(errno);
      holdingSignals_ = true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = copyPrefix_;
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      if (::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        copyName_ = std::move(name);
        return Status::Ok();
      }
      if (errno != EEXIST) return ErrorStatus(errno);
    }
    return ErrorStatus(EEXIST);
  }

  int dirFd_;
  std::string copyName_;    // in the target's directory, or empty while unnamed
  std::string copyPrefix_;  // of the name an unnamed copy gets
  std::string targetName_;  // in the same directory, links resolved
  dev_t originalDevice_;
  ino_t originalInode_;
  bool replaced_ = false;   // the copy has the target's name
  bool exchanged_ = false;  // ... and the original has the copy's
  bool closed_ = false;
  bool holdingSignals_ = false;  // the ending signals wait; see EndingSignals
  sigset_t signalsBefore_;       // the signal mask to go back to
};

Status CopyContent(int from, int to, std::uint64_t size) {
  off_t in = 0;
  off_t out = 0;
  std::uint64_t left = size;
  // In pieces, each handed to the disk as soon as it is copied: the flush
  // before the replace then waits only for the last piece, not the file.
  constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
#if VARNOSK_HAVE_COPY_FILE_RANGE
  while (left > 0) {
    const auto want = static_cast<std::size_t>(left < kPiece ? left : kPiece);
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, want, 0);
    if (copied > 0) {
      left -= static_cast<std::uint64_t>(copied);
#if VARNOSK_HAVE_SYNC_FILE_RANGE
      if (left > 0) (void)::sync_file_range(to, out - copied, copied, SYNC_FILE_RANGE_WRITE);
#endif
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
        errno != EOPNOTSUPP) {
      return ErrorStatus(errno);
    }
    break;  // copy the rest by hand
  }
#else
  (void)kPiece;
#endif
  // A bounded buffer, so memory does not grow with the file, and off the
  // stack, which may be small.
  std::vector<unsigned char> buffer(left > 0 ? 64 * 1024 : 0);
  while (left > 0) {
    const std::size_t want =
        left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    std::size_t got = 0;
    if (Status s = ReadFully(from, static_cast<std::uint64_t>(in), buffer.data(), want, &got);
        !s.ok()) {
      return s;
    }
    if (got == 0) break;
    if (Status s = WriteFully(to, static_cast<std::uint64_t>(out), buffer.data(), got); !s.ok()) {
      return s;
    }
    in += static_cast<off_t>(got);
    out += static_cast<off_t>(got);
    left -= got;
  }
  // The lock is advisory: a program that ignores it may have changed the
  // length meanwhile, and an edit of a partial copy must not replace it.
  std::uint64_t now = 0;
  if (Status s = FileSize(from, &now); !s.ok()) return s;
  if (left != 0 || now != size) return Status::Error(kTargetChanged);
  return Status::Ok();
}

// A new file without a name in the directory, which can be linked in later
// through /proc, or -1 where the system offers no such file or the link.
int OpenUnnamed(int dirFd) {
#if VARNOSK_HAVE_O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  (void)dirFd;
  return -1;
#endif
}

// Gives the file the group where the user belongs to it, when the owner
// could not be given too; nothing is lost where that fails as well.
void KeepGroupOnly(int fd, gid_t group) {
  if (::fchown(fd, static_cast<uid_t>(-1), group) != 0) return;
}

// A path as the folder it lies in and its name there: "." for a bare name.
struct PathParts {
  std::string folder;
  std::string name;
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The start of the name of a new file beside `name`: hidden, and short
// enough that six more characters fit in any file system's names.
// Built up in steps: g++ 12 at -O3 sees a false overlap (-Wrestrict) in the
// one-expression form.
std::string HiddenPrefix(const std::string& name) {
  std::string prefix = ".";
  prefix.append(name, 0, 200);
  prefix += '.';
  return prefix;
}

// Whether the named file is held with a flock or a lease, as a run holds
// its template, where the system lists its locks (/proc/locks on Linux).
bool FileIsHeld(const std::string& name) {
#if VARNOSK_HAVE_PROC_LOCKS
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // Each lock is a line such as "1: FLOCK  ADVISORY  WRITE 4711 fe:01:1234 0 EOF",
  // the file given as its device's major and minor number and its inode.
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", static_cast<unsigned>(major(info.st_dev)),
                static_cast<unsigned>(minor(info.st_dev)),
                static_cast<unsigned long long>(info.st_ino));
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    const std::string_view text(line);
    held = (text.find(" FLOCK ") != text.npos || text.find(" LEASE ") != text.npos) &&
           text.find("->") == text.npos && text.find(file) != text.npos;
  }
  std::fclose(locks);
  return held;
#else
  (void)name;
  return false;
#endif
}

// Whether names in the folder can be changed and removed: not in an
// append-only or immutable folder.
Status FolderLetsNamesChange(int dirFd) {
#if VARNOSK_HAVE_FS_IOC_GETFLAGS
  int flags = 0;
  if (::ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return ErrorStatus(EPERM);
  }
#else
  (void)dirFd;
#endif
  return Status::Ok();
}

// Gives the copy the original's access control list and extended
// attributes (security labels among them), so an edit never widens or
// narrows who may use the file. The system's list of attributes that are
// not to be copied is respected. Any that cannot be carried over refuses the
// edit, with the cause.
Status CopyAccessAndAttributes(const std::string& name, int from, int to) {
#if VARNOSK_HAVE_LIBACL
  // Without an ACL on either side (the copy may have inherited one from the
  // folder), the permission bits already copied say it all, and the copy
  // is spared a write of its metadata.
  auto hasAcl = [](int fd) {
    return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 || errno != ENODATA;
  };
  errno = 0;
  if ((hasAcl(from) || hasAcl(to)) &&
      ::perm_copy_fd(name.c_str(), from, name.c_str(), to, nullptr) != 0) {
    return ErrorStatus(errno != 0 ? errno : EPERM);
  }
  errno = 0;
  if (::attr_copy_fd(name.c_str(), from, name.c_str(), to, nullptr, nullptr) != 0) {
    return ErrorStatus(errno != 0 ? errno : EPERM);
  }
#else
  (void)name, (void)from, (void)to;
#endif
  return Status::Ok();
}

// Lets a write past the file-size limit fail with EFBIG rather than end the
// process, unless the caller has already chosen what SIGXFSZ does.
void IgnoreFileSizeSignal() {
  struct sigaction current = {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

// The terminal's settings while a key is awaited, so that a signal that ends
// or stops the run can put them back.
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;
struct termios waitingTerminal;

void OnSignalDuringWait(int signal) {
  if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  struct sigaction previous = {};
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(signal, &byDefault, &previous);
  ::raise(signal);
  // The signal is blocked while its handler runs; let it act now, which ends
  // the process or stops it.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Back from a stop: take the terminal again and keep waiting.
  ::sigaction(signal, &previous, nullptr);
  if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &waitingTerminal);
}

constexpr int kSignalsDuringWait[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// How long the bytes after the first of one key press may take. A terminal
// sends a cursor or function key as an escape sequence, and a non-ASCII
// character as several UTF-8 bytes, in one go.
constexpr int kFollowingByteMilliseconds = 50;

// The longest escape sequence taken as one key; anything longer is no key.
constexpr int kMaxSequenceBytes = 16;

// Reads one byte of the terminal, waiting for it as long as it takes.
bool ReadInputByte(unsigned char* byte) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;  // the end of the input, or the terminal has gone
  }
}

// Reads the next byte of a key press that has begun, if it comes in time.
bool ReadFollowingByte(unsigned char* byte) {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&input, 1, kFollowingByteMilliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && ReadInputByte(byte);
}

// Reads the bytes of exactly one key press: a key typed after it stays in
// the input for whatever reads the terminal next.
void ReadOneKey() {
  unsigned char first = 0;
  // A blocking read: the wait costs no processor time.
  if (!ReadInputByte(&first)) return;
  unsigned char next = 0;
  if (first == 0x1B) {
    // Escape alone, Alt with a key, or the start of a sequence.
    if (!ReadFollowingByte(&next)) return;
    if (next == 'O') {
      (void)ReadFollowingByte(&next);  // SS3: one final byte
      return;
    }
    if (next != '[') return;
    // CSI: parameter bytes, then a final byte from '@' to '~'. The Linux
    // console sends F1 to F5 as ESC [ [ and a letter.
    if (!ReadFollowingByte(&next)) return;
    if (next == '[') {
      (void)ReadFollowingByte(&next);
      return;
    }
    for (int i = 0; i < kMaxSequenceBytes && (next < 0x40 || next > 0x7E); ++i) {
      if (!ReadFollowingByte(&next)) return;
    }
    return;
  }
  int more = 0;
  if ((first & 0xE0) == 0xC0) more = 1;
  if ((first & 0xF0) == 0xE0) more = 2;
  if ((first & 0xF8) == 0xF0) more = 3;
  while (more-- > 0 && ReadFollowingByte(&next)) {
  }
}

// Sets the terminal's settings, again if a signal interrupted the call.
void SetTerminal(const struct termios& settings) {
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

class PosixPlatform final : public Platform {
 public:
  bool InputIsConsole() override { return ::isatty(STDIN_FILENO) == 1; }

  void WaitForKeyPress() override {
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    waitingTerminal = savedTerminal;
    // No line editing, no echo, and Ctrl+C or Ctrl+Z arrive as keys.
    waitingTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    waitingTerminal.c_iflag &= static_cast<tcflag_t>(~IXON);
    waitingTerminal.c_cc[VMIN] = 1;
    waitingTerminal.c_cc[VTIME] = 0;

    struct sigaction handler = {};
    handler.sa_handler = OnSignalDuringWait;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous[std::size(kSignalsDuringWait)];
    for (std::size_t i = 0; i < std::size(kSignalsDuringWait); ++i) {
      // A signal that whoever started us chose to ignore (nohup, a
      // background job's SIGINT) stays ignored.
      ::sigaction(kSignalsDuringWait[i], nullptr, &previous[i]);
      if (previous[i].sa_handler != SIG_IGN) ::sigaction(kSignalsDuringWait[i], &handler, nullptr);
    }
    terminalChanged = 1;
    SetTerminal(waitingTerminal);

    ReadOneKey();

    SetTerminal(savedTerminal);
    terminalChanged = 0;
    for (std::size_t i = 0; i < std::size(kSignalsDuringWait); ++i) {
      ::sigaction(kSignalsDuringWait[i], &previous[i], nullptr);
    }
  }

  bool FileExists(const std::string& name) override {
    struct stat info;
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }

  Status OpenExclusive(const std::string& name, std::unique_ptr<File>* file) override {
    // Opening a file that another run holds with a lease would make that run
    // give up its edit; a file that is held is refused before it is opened.
    if (FileIsHeld(name)) return ErrorStatus(EWOULDBLOCK);
    // Non-blocking, so that a FIFO cannot hold the open up.
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ErrorStatus(errno);
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return ErrorStatus(errno);
    if (!S_ISREG(info.st_mode)) return Status::Error("not a regular file");
    // A file that grants no write to anyone is read-only for the superuser
    // too, as the read-only attribute is on Windows.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return ErrorStatus(EACCES);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return ErrorStatus(errno);
    // Another run may have put a new file in place between our open and our
    // lock; the lock then holds a file that no longer has this name.
    struct stat now;
    if (::stat(name.c_str(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
      return ErrorStatus(EWOULDBLOCK);
    }
    // The lock keeps out only programs that lock too; the lease also tells
    // of any other program that has the file open.
    if (Status alone = opened->CheckNoOtherOpener(); !alone.ok()) return alone;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = std::move(opened);
    return Status::Ok();
  }

  Status ReadWholeFile(const std::string& name, std::size_t limit,
                       std::vector<std::uint8_t>* data) override {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ErrorStatus(errno);
    PosixFile file(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return ErrorStatus(errno);
    if (!S_ISREG(info.st_mode)) return Status::Error("not a regular file");
    data->assign(limit + 1, 0);
    std::size_t read = 0;
    if (Status s = ReadFully(fd, 0, data->data(), data->size(), &read); !s.ok()) return s;
    data->resize(read);
    return Status::Ok();
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }

  Status WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& data) override {
    if (name.empty()) return ErrorStatus(ENOENT);
    // A file that is there already is written where it lies, so a link to
    // it stays a link, and keeps its permissions and, where allowed, owner.
    std::string path = name;
    struct stat existing;
    const bool exists = ::stat(name.c_str(), &existing) == 0;
    if (exists) {
      if (!S_ISREG(existing.st_mode)) return Status::Error("not a regular file");
      char* resolved = ::realpath(name.c_str(), nullptr);
      if (resolved == nullptr) return ErrorStatus(errno);
      path = resolved;
      std::free(resolved);
    }
    const auto [directory, base] = SplitPath(path);

    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return ErrorStatus(errno);
    PosixFile folder(dirFd);
    if (Status open = FolderLetsNamesChange(dirFd); !open.ok()) return open;

    // The new file has a name from the start: the ending signals wait until
    // it has taken the file's name or is gone again.
    const sigset_t ending = EndingSignals();
    sigset_t signalsBefore;
    if (::sigprocmask(SIG_BLOCK, &ending, &signalsBefore) != 0) return ErrorStatus(errno);
    std::string newName = HiddenPrefix(base) + "XXXXXX";
    std::string newPath = directory + "/" + newName;
    Status result = Status::Ok();
    const int fd = ::mkostemp(newPath.data(), O_CLOEXEC);
    if (fd < 0) {
      result = ErrorStatus(errno);
    } else {
      newName = newPath.substr(newPath.rfind('/') + 1);
      PosixFile written(fd);
      mode_t mode = 0;
      if (exists) {
        mode = existing.st_mode & 07777;
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
          KeepGroupOnly(fd, existing.st_gid);
        }
      } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
      }
      if (::fchmod(fd, mode) != 0) {
        result = ErrorStatus(errno);
      } else if (Status w = WriteFully(fd, 0, data.data(), data.size()); !w.ok()) {
        result = w;
      } else if (::fsync(fd) != 0) {
        result = ErrorStatus(errno);
      } else if (::renameat(dirFd, newName.c_str(), dirFd, base.c_str()) != 0) {
        result = ErrorStatus(errno);
      } else {
        newName.clear();  // it has the file's name now
        if (::fsync(dirFd) != 0) result = ErrorStatus(errno);
      }
      if (!newName.empty()) (void)::unlinkat(dirFd, newName.c_str(), 0);
    }
    (void)::sigprocmask(SIG_SETMASK, &signalsBefore, nullptr);
    return result;
  }

  Status StageCopy(const std::string& name, File& original,
                   std::unique_ptr<StagedFile>* staged) override {
    auto* source = dynamic_cast<PosixFile*>(&original);
    if (source == nullptr) return Status::Error("not a file of this system");

    // A write past a file-size limit then fails with EFBIG, which the edit
    // reports and undoes, instead of ending the process with the copy left.
    IgnoreFileSizeSignal();

    // From here until the file is closed, another program that opens it
    // breaks the lease, and the edit is given up rather than replace what
    // that program sees.
    if (!source->TakeLease().ok()) return Status::Error(kTargetOpenElsewhere);
    struct stat info;
    if (::fstat(source->fd(), &info) != 0) return ErrorStatus(errno);

    // Edit a linked template where it lies, so the link stays a link.
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return ErrorStatus(errno);
    const std::string path(resolved);
    std::free(resolved);
    const auto [directory, targetName] = SplitPath(path);

    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return ErrorStatus(errno);
    // The name was resolved after the open; make sure it still leads to the
    // file that is held, or the copy would replace some other file.
    if (!NameIsFile(dirFd, targetName, info.st_dev, info.st_ino)) {
      ::close(dirFd);
      return Status::Error(kTargetMoved);
    }
    // In a folder that lets names be added but not changed or removed, the
    // copy could neither replace the file nor go again once named.
    if (Status open = FolderLetsNamesChange(dirFd); !open.ok()) {
      ::close(dirFd);
      return open;
    }

    // The copy is made without a name where the system can, and named only
    // right before it replaces the file, so a run that is killed on the way
    // leaves nothing behind. Elsewhere mkostemp creates it exclusively under
    // a random name, so nothing placed there beforehand can be followed or
    // reused.
    const std::string prefix = HiddenPrefix(targetName);
    std::string copyName;
    sigset_t signalsBefore;
    bool named = false;
    int fd = OpenUnnamed(dirFd);
    if (fd < 0) {
      // A copy with a name from the start holds the ending signals back
      // from before it exists.
      const sigset_t ending = EndingSignals();
      if (::sigprocmask(SIG_BLOCK, &ending, &signalsBefore) != 0) {
        const int error = errno;
        ::close(dirFd);
        return ErrorStatus(error);
      }
      std::string copyPath = directory + (directory == "/" ? "" : "/") + prefix + "XXXXXX";
      fd = ::mkostemp(copyPath.data(), O_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        ::close(dirFd);
        (void)::sigprocmask(SIG_SETMASK, &signalsBefore, nullptr);
        return ErrorStatus(error);
      }
      copyName = copyPath.substr(copyPath.rfind('/') + 1);
      named = true;
    }
    // From here on the copy removes itself if anything fails.
    auto copy = std::make_unique<PosixStagedFile>(fd, dirFd, copyName, prefix, targetName, info,
                                                  named ? &signalsBefore : nullptr);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return ErrorStatus(errno);
    // The owner first: changing it may clear the set-id bits set below. Only
    // the superuser may give a file away; others keep at least the group
    // where they belong to it.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
      KeepGroupOnly(fd, info.st_gid);
    }
    if (::fchmod(fd, info.st_mode & 07777) != 0) return ErrorStatus(errno);
    if (Status s = CopyContent(source->fd(), fd, static_cast<std::uint64_t>(info.st_size)); !s.ok()) {
      return s;
    }
    // After the content, whose writing could clear some of them.
    if (Status s = CopyAccessAndAttributes(name, source->fd(), fd); !s.ok()) return s;
    *staged = std::move(copy);
    return Status::Ok();
  }

 protected:
  Status WriteConsole(std::string_view text) override { return WriteAll(STDOUT_FILENO, text); }

  void WriteErrorLine(std::string_view line) override {
    (void)WriteAll(STDERR_FILENO, std::string(line) + "\n");
  }

 private:
  static Status WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t put = ::write(fd, text.data(), text.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return ErrorStatus(errno);
      if (put == 0) return ErrorStatus(ENOSPC);
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    return Status::Ok();
  }
};

// A standard descriptor that the caller closed would be handed to the next
// file opened, and the report would then be written into a template. Each
// closed one gets /dev/null, open in the other direction only, so it stays
// taken and using it still fails as on a closed descriptor. Without
// /dev/null no file can be opened safely, and the run ends at once.
void OccupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is this one.
    if (::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY) != fd) {
      constexpr char kMessage[] = "Error: cannot open /dev/null for a closed standard stream\n";
      (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      ::_exit(1);
    }
  }
}

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() {
  OccupyClosedStandardDescriptors();
  return std::make_unique<PosixPlatform>();
}

ArgumentList ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace varnosk
