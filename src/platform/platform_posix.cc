// The platform on POSIX systems: argv, the console, and files reached with
// positioned reads and writes. A file is held with a non-blocking flock
// (shared for reading, exclusive otherwise) and, on Linux, a lease
// (lease_linux.h); a write is staged in the folder's own descriptor, where
// the staging's moves and facts are the system calls themselves. The
// metadata of files lies in metadata_posix.cc, the terminal in
// terminal_posix.cc.
//
// The calls that only some systems have are used where the build found them
// (VARNOSK_HAVE_*, set by cmake/PosixFeatures.cmake), each with a portable
// way beside it: O_PATH (else a look by name before the open), statx past a
// file system's cache (else fstat), copy_file_range and sync_file_range
// (else a buffered copy), SEEK_DATA (else holes are copied as zeros),
// renameat2 with RENAME_EXCHANGE and RENAME_NOREPLACE (else no swap, and no
// rename that refuses to replace), an O_TMPFILE file named through
// /proc/self/fd (else a hidden name from the start), leases and /proc/locks
// (else the flock alone).

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#if VARNOSK_HAVE_LEASES
#include "platform/lease_linux.h"
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/calls_posix.h"
#include "platform/metadata_posix.h"
#include "platform/terminal_posix.h"

namespace varnosk {
namespace {

Status ReadFully(int fd, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = Retry(
        [&] { return ::pread(fd, bytes + done, n - done, static_cast<off_t>(offset + done)); });
    if (got < 0) {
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
    const ssize_t put = Retry(
        [&] { return ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(offset + done)); });
    if (put < 0) return ErrorStatus(errno);
    if (put == 0) return ErrorStatus(ENOSPC);
    done += static_cast<std::size_t>(put);
  }
  return Status::Ok();
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Looks at the name, with or without following a link in its last part.
int LookAtName(const std::string& name, bool followLinks, struct stat* info) {
  return followLinks ? ::stat(name.c_str(), info) : ::lstat(name.c_str(), info);
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileLook LookOf(const struct stat& info) {
  FileLook look;
  look.kind = S_ISREG(info.st_mode)   ? FileKind::kFile
              : S_ISDIR(info.st_mode) ? FileKind::kFolder
              : S_ISLNK(info.st_mode) ? FileKind::kLink
                                      : FileKind::kOther;
  look.identity = IdentityOf(info);
  look.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return look;
}

// The calls that every open file of this platform shares, on the
// descriptor `fd_`, which it closes.
template <class Base>
class DescriptorFile : public Base {
 public:
  ~DescriptorFile() override {
    if (fd_ >= 0) (void)::close(fd_);
  }

  int fd() const { return fd_; }

  Status Size(std::uint64_t* size) override {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return ErrorStatus(errno);
    *size = static_cast<std::uint64_t>(info.st_size);
    return Status::Ok();
  }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    return ReadFully(fd_, offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    return WriteFully(fd_, offset, data, n);
  }
  Status Truncate(std::uint64_t size) override {
    if (Retry([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
      return ErrorStatus(errno);
    }
    return Status::Ok();
  }
  Status Sync() override {
    return Retry([&] { return ::fsync(fd_); }) == 0 ? Status::Ok() : ErrorStatus(errno);
  }
  Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) override {
    std::uint64_t size = 0;
    if (Status sized = Size(&size); !sized.ok()) return sized;
    *start = from < size ? from : size;
    *end = size;
#if VARNOSK_HAVE_SEEK_DATA
    const off_t data = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {  // nothing but a hole up to the end
      *start = size;
      return Status::Ok();
    }
    if (data < 0) return Status::Ok();  // the file system cannot tell
    *start = static_cast<std::uint64_t>(data);
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole >= 0 && static_cast<std::uint64_t>(hole) < size) {
      *end = static_cast<std::uint64_t>(hole);
    }
#endif
    return Status::Ok();
  }
  Status State(FileState* state) override {
    struct stat info;
    if (LookAtFreshly(fd_, &info) != 0) return ErrorStatus(errno);
    state->size = static_cast<std::uint64_t>(info.st_size);
    state->modified = Nanoseconds(info.st_mtim);
    state->changed = Nanoseconds(info.st_ctim);
    return Status::Ok();
  }
  Status Look(FileLook* look) override {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return ErrorStatus(errno);
    *look = LookOf(info);
    return Status::Ok();
  }
  Status Metadata(FileMetadata* metadata) override { return ReadMetadata(fd_, metadata); }
  Status CheckAlone() override { return Status::Ok(); }
  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    const int result = ::close(fd_);
    fd_ = -1;
    // The descriptor is gone even when close reports an error.
    return result == 0 || errno == EINTR ? Status::Ok() : ErrorStatus(errno);
  }
  std::intptr_t SystemHandle() const override { return fd_; }

 protected:
  explicit DescriptorFile(int fd) : fd_(fd) {}

  int fd_;
};

// A file of this platform: opened by name, held as `hold` says, or made
// new beside a name (held as for an edit, with no lease).
class PosixFile final : public DescriptorFile<File> {
 public:
  PosixFile(int fd, FileHold hold) : DescriptorFile(fd), hold_(hold) {}

  // Fails from the first time another program is seen to have the file,
  // for good: a program that waits in its open for the lease, or one that
  // keeps the file open. One that was turned away never had the file, and
  // the lease is taken again; what a program that opened and closed the
  // file meanwhile may have changed is for the caller to tell from the
  // file's state.
  Status CheckAlone() override {
#if VARNOSK_HAVE_LEASES
    if (broken_) return Status::Of(StatusKind::kOpenedMeanwhile);
    if (!leased_ || hold_ != FileHold::kEdit || !LeaseBroken(fd_, LeaseType::kWrite)) {
      return Status::Ok();
    }
    struct stat info;
    bool taken = false;
    // A waiting opener would get the file the moment the lease is let go;
    // the caller first puts the name back where that program expects it.
    if (::fstat(fd_, &info) != 0 || OpenerWaits(info.st_dev, info.st_ino)) {
      broken_ = true;
      return Status::Of(StatusKind::kOpenedMeanwhile);
    }
    ReleaseLease(fd_);
    if (!TakeLease(fd_, LeaseType::kWrite, &taken).ok() || !taken) {
      ReleaseLease(fd_);
      leased_ = false;
      broken_ = true;
      return Status::Of(StatusKind::kOpenedMeanwhile);
    }
#endif
    return Status::Ok();
  }

  // Takes the lease that the hold asks for, where the system grants one:
  // kEdit keeps a write lease until the file is closed, kShow only makes
  // sure that nobody else has the file open, kRead keeps a read lease, which
  // holds writers back until the file is closed.
  Status TakeHoldLease() {
#if VARNOSK_HAVE_LEASES
    if (hold_ == FileHold::kUnheld) return Status::Ok();
    const LeaseType type = hold_ == FileHold::kRead ? LeaseType::kRead : LeaseType::kWrite;
    if (Status taken = TakeLease(fd_, type, &leased_); !taken.ok()) return taken;
    if (leased_ && hold_ == FileHold::kShow) {
      ReleaseLease(fd_);
      leased_ = false;
    }
#endif
    return Status::Ok();
  }

 private:
  FileHold hold_;
  bool leased_ = false;
  bool broken_ = false;
};

// A path as the folder it lies in and its name there.
struct PathParts {
  std::string folder;      // to open: "." for a bare name
  std::string folderPath;  // to show before a name in the folder: "" or ending in '/'
  std::string name;
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", "", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(0, slash + 1),
          path.substr(slash + 1)};
}

// The start of the names of new files beside `name`: hidden, and short
// enough that eleven more characters fit in any file system's names (255
// bytes). A name too long for that keeps its first 183 bytes and the hash
// of the whole (64-bit FNV-1a, in hex), so that no two names share their
// hidden names: a run never takes another template's leftover for its own.
// Built up in steps: g++ 12 at -O3 sees a false overlap (-Wrestrict) in the
// one-expression form.
std::string HiddenPrefix(const std::string& name) {
  constexpr std::size_t kWhole = 200;
  constexpr std::size_t kKept = 183;
  std::string prefix = ".";
  if (name.size() <= kWhole) {
    prefix.append(name);
  } else {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    prefix.append(name, 0, kKept);
    prefix += '~';
    prefix += digits;
  }
  prefix += '.';
  return prefix;
}

// The hidden names a write gives its files, the same at every run, so that
// whatever a run ended on the way leaves can be found by the next without
// reading the folder (LookAtLeftovers): the first for the new file, the
// second for a second name of the old content, each with eight more
// ("varnosk-2" to "varnosk-9") for when it is taken. Each is made
// exclusively, so nothing placed there beforehand is followed or reused; a
// write that finds all of them taken is refused.
constexpr const char* kFirstNewName = "varnosk";
constexpr const char* kFirstAsideName = "varnosk-old";
// And one where a name to be removed moves for the look before its removal.
constexpr const char* kFirstDropName = "varnosk-drop";
constexpr int kHiddenNamesEach = 9;
// Where no two names can be swapped, the old file moves for a moment to
// the first of these that is free (with eight more, as above): the next
// run looks there for what a run ended in that moment leaves
// (Platform::MovedAsideName).
constexpr const char* kMovedName = "varnosk-moved";

std::string HiddenName(const std::string& prefix, const char* first, int i) {
  return prefix + first + (i == 0 ? std::string() : "-" + std::to_string(i + 1));
}

// Gives the file at `from` the name `to` in the folder, only where nothing
// has that name: a rename that refuses to replace where the system has
// one, else a second name and the first removed; a plain rename only where
// the file system has no second names. Returns 0, or -1 with errno set.
int MoveToFreeName(int dirFd, const std::string& from, const std::string& to) {
#if VARNOSK_HAVE_RENAME_EXCHANGE
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
    return ::unlinkat(dirFd, from.c_str(), 0);
  }
  if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  struct stat taken;
  if (::fstatat(dirFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(dirFd, from.c_str(), dirFd, to.c_str());
}

// Renames whatever has `from` in that moment to `to`, only where nothing
// has that name: a rename that refuses to replace where the system has
// one, else a look that the name is free and a plain rename. Never a link
// and an unlink of `from`, which would remove by name a file that another
// program put there in between. Returns 0, or -1 with errno set.
int RenameToFreeNameAt(int dirFd, const std::string& from, const std::string& to) {
#if VARNOSK_HAVE_RENAME_EXCHANGE
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat taken;
  if (::fstatat(dirFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(dirFd, from.c_str(), dirFd, to.c_str());
}

// Makes a new name in the folder for an existing file: `link` is tried
// with each hidden name in turn until one is free. Returns the name, or
// empty with errno set.
template <class Link>
std::string LinkUnderNewName(const std::string& prefix, const char* first, Link link) {
  for (int i = 0; i < kHiddenNamesEach; ++i) {
    std::string name = HiddenName(prefix, first, i);
    if (link(name) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Ignores the signal where it has its default disposition, which the
// caller has not chosen otherwise.
void IgnoreSignalAtDefault(int number) {
  struct sigaction current = {};
  if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(number, &ignore, nullptr);
  }
}

// Lets a write past the file-size limit fail with EFBIG, which the run
// reports and undoes, rather than end the process.
void IgnoreFileSizeSignal() { IgnoreSignalAtDefault(SIGXFSZ); }

// A new file without a name in the folder, which can be linked in later
// through /proc, or -1 where the system offers no such file or the link.
int OpenUnnamed(int dirFd, mode_t mode) {
#if VARNOSK_HAVE_O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
  (void)dirFd, (void)mode;
  return -1;
#endif
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path of the open file itself, links resolved: where the system names
// an open file (/proc/self/fd), from there, else from the name. Whichever,
// the caller checks that it leads to the file. Read into the heap: the
// system's realpath keeps buffers of a path's size on the stack, which may
// be small.
Status PathOf(int fd, const std::string& name, std::string* path) {
  std::string link(PATH_MAX, '\0');
  const ssize_t length = fd < 0 ? -1 : ::readlink(ProcPath(fd).c_str(), link.data(), link.size());
  if (length > 0 && static_cast<std::size_t>(length) < link.size() && link[0] == '/') {
    link.resize(static_cast<std::size_t>(length));
    *path = std::move(link);
    return Status::Ok();
  }
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return ErrorStatus(errno);
  *path = resolved;
  std::free(resolved);
  return Status::Ok();
}

// Copies `length` bytes at `offset` of one file to the same place in the
// other with the system's own copy, in pieces, each handed to the disk as
// soon as it is copied: the flush before the replace then waits only for
// the last piece, not the file. *copied tells how many there were before
// the first file ended, or were copied before the system found that it
// cannot copy between these files.
Status CopyByTheSystem(int from, int to, std::uint64_t offset, std::uint64_t length,
                       std::uint64_t* copied) {
  *copied = 0;
#if VARNOSK_HAVE_COPY_FILE_RANGE
  auto in = static_cast<off_t>(offset);
  auto out = static_cast<off_t>(offset);
  constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
  while (*copied < length) {
    const std::uint64_t left = length - *copied;
    const auto want = static_cast<std::size_t>(left < kPiece ? left : kPiece);
    const ssize_t put = Retry([&] { return ::copy_file_range(from, &in, to, &out, want, 0); });
    if (put == 0) return Status::Ok();  // the file ended early
    if (put < 0) {
      if (errno == EXDEV || Unsupported(errno)) return Status::Unsupported(std::strerror(errno));
      return ErrorStatus(errno);
    }
    *copied += static_cast<std::uint64_t>(put);
#if VARNOSK_HAVE_SYNC_FILE_RANGE
    if (*copied < length) (void)::sync_file_range(to, out - put, put, SYNC_FILE_RANGE_WRITE);
#endif
  }
  return Status::Ok();
#else
  (void)from, (void)to, (void)offset, (void)length;
  return Status::Unsupported(std::strerror(ENOSYS));
#endif
}

// The signals that end a run from outside: all of them. One that reports a
// fault of the run itself (a bad address) is delivered by the system even
// while it is held, so holding it only keeps out the same signal sent by
// another program. SIGKILL and SIGSTOP cannot be held.
sigset_t EndingSignals() {
  sigset_t set;
  sigfillset(&set);
  return set;
}

// Why a link or a rename could not be made: where the file system cannot
// make such a thing at all (no hard links on FAT or many FUSE file
// systems, no flags to rename), the caller may take another way.
Status MoveFailure(int error) {
  if (Unsupported(error) || error == EPERM || error == EMLINK) {
    return Status::Unsupported(std::strerror(error));
  }
  return ErrorStatus(error);
}

// A write staged in one folder: the folder's descriptor, the name there,
// the new file and its own hidden name once it has one, the old file's
// descriptor and its second name once it has one.
class PosixStaging final : public Staging {
 public:
  PosixStaging(int dirFd, std::string folderPath, std::string name, int oldFd)
      : dirFd_(dirFd), folderPath_(std::move(folderPath)), name_(std::move(name)), oldFd_(oldFd) {}
  ~PosixStaging() override { (void)::close(dirFd_); }

  // Takes the new file, and the name it was made with, if any.
  void SetContent(std::unique_ptr<PosixFile> content, std::string ownName) {
    content_ = std::move(content);
    ownName_ = std::move(ownName);
  }

  File& Content() override { return *content_; }
  std::unique_ptr<File> TakeContent() override { return std::move(content_); }

  Status LookAt(StagedName which, FileIdentity* identity) override {
    *identity = {};
    const std::string& name = NameOf(which);
    if (name.empty()) return Status::Ok();
    struct stat info;
    if (::fstatat(dirFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Status::Ok() : ErrorStatus(errno);
    }
    *identity = IdentityOf(info);
    return Status::Ok();
  }
  bool Has(StagedName which) const override { return !NameOf(which).empty(); }
  Status LookAtLeftovers(std::vector<Leftover>* found) override {
    found->clear();
    constexpr const char* kFirsts[] = {kFirstNewName, kFirstAsideName, kFirstDropName, kMovedName};
    for (int i = 0; i < 4 * kHiddenNamesEach; ++i) {
      const std::string name =
          HiddenName(HiddenPrefix(name_), kFirsts[i / kHiddenNamesEach], i % kHiddenNamesEach);
      if (name == ownName_ || name == asideName_) continue;
      struct stat info;
      if (::fstatat(dirFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return ErrorStatus(errno);
      }
      if (!S_ISREG(info.st_mode)) continue;
      found->push_back({folderPath_ + name,
                        {static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
                         Nanoseconds(info.st_ctim)}});
    }
    return Status::Ok();
  }
  std::string ShownPath(StagedName which) const override { return folderPath_ + NameOf(which); }

  Status CopyRange(std::uint64_t offset, std::uint64_t length, std::uint64_t* copied) override {
    return CopyByTheSystem(oldFd_, content_->fd(), offset, length, copied);
  }

  Status CopyEarlyFlags() override { return CopyEarlyFlagsOf(oldFd_, content_->fd()); }

  MetadataCarried Carried() override { return MetadataCarriedTo(content_->fd()); }

  Status CopyMetadata(bool ownerRequired) override {
    return CopyMetadataOf(oldFd_, content_->fd(), ownerRequired);
  }

  Status NameContent() override {
    if (!ownName_.empty()) return Status::Ok();
    const std::string self = ProcPath(content_->fd());
    ownName_ = LinkUnderNewName(HiddenPrefix(name_), kFirstNewName, [&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, self.c_str(), dirFd_, candidate.c_str(), AT_SYMLINK_FOLLOW);
    });
    return ownName_.empty() ? ErrorStatus(errno) : Status::Ok();
  }

  Status Exchange() override {
#if VARNOSK_HAVE_RENAME_EXCHANGE
    if (::renameat2(dirFd_, ownName_.c_str(), dirFd_, name_.c_str(), RENAME_EXCHANGE) == 0) {
      return Status::Ok();
    }
    return Unsupported(errno) ? Status::Unsupported(std::strerror(errno)) : ErrorStatus(errno);
#else
    return Status::Unsupported(std::strerror(ENOSYS));
#endif
  }

  Status LinkAside() override {
    asideName_ = LinkUnderNewName(HiddenPrefix(name_), kFirstAsideName, [&](const std::string& candidate) {
      return ::linkat(dirFd_, name_.c_str(), dirFd_, candidate.c_str(), 0);
    });
    return asideName_.empty() ? MoveFailure(errno) : Status::Ok();
  }

  // A file that is open here can always be renamed over.
  Status MoveAside() override { return Status::Unsupported(std::strerror(ENOSYS)); }

  Status RenameAside() override {
    asideName_ = LinkUnderNewName(
        HiddenPrefix(name_), kMovedName,
        [&](const std::string& candidate) { return RenameToFreeNameAt(dirFd_, name_, candidate); });
    return asideName_.empty() ? ErrorStatus(errno) : Status::Ok();
  }

  Status PutAsideBack() override {
    if (asideName_.empty()) return Status::Error("the old content has no name left");
    if (MoveToFreeName(dirFd_, asideName_, name_) != 0) return ErrorStatus(errno);
    asideName_.clear();
    return Status::Ok();
  }

  Status RenameOver() override {
    if (::renameat(dirFd_, ownName_.c_str(), dirFd_, name_.c_str()) != 0) return ErrorStatus(errno);
    ownName_.clear();
    return Status::Ok();
  }

  Status LinkAtTarget() override {
    const int linked = ownName_.empty()
                           ? ::linkat(AT_FDCWD, ProcPath(content_->fd()).c_str(), dirFd_,
                                      name_.c_str(), AT_SYMLINK_FOLLOW)
                           : ::linkat(dirFd_, ownName_.c_str(), dirFd_, name_.c_str(), 0);
    return linked == 0 ? Status::Ok() : MoveFailure(errno);
  }

  Status RenameNoReplace() override {
#if VARNOSK_HAVE_RENAME_EXCHANGE
    if (::renameat2(dirFd_, ownName_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      return Unsupported(errno) ? Status::Unsupported(std::strerror(errno)) : ErrorStatus(errno);
    }
    ownName_.clear();
    return Status::Ok();
#else
    return Status::Unsupported(
        "this system can neither link nor rename a file without replacing another");
#endif
  }

  Status RenameAsideBack() override {
    if (asideName_.empty()) return Status::Error("the old content has no name left");
    struct stat info;
    if (::fstat(content_->fd(), &info) != 0) return ErrorStatus(errno);
    const FileIdentity edit = IdentityOf(info);
    FileIdentity there;
    if (Status looked = LookAt(StagedName::kTarget, &there); !looked.ok()) return looked;
    const bool editHadTheName = there == edit;
    if (editHadTheName) {
      if (Status named = NameContent(); !named.ok()) return named;
      if (Status removed = Remove(StagedName::kTarget, edit); !removed.ok()) return removed;
    }
    if (MoveToFreeName(dirFd_, asideName_, name_) != 0) {
      const int error = errno;
      // The edit takes the free name again rather than leave it empty.
      if (editHadTheName) (void)::linkat(dirFd_, ownName_.c_str(), dirFd_, name_.c_str(), 0);
      return error == EEXIST ? Status::Of(StatusKind::kMovedMeanwhile) : ErrorStatus(error);
    }
    asideName_.clear();
    return Status::Ok();
  }

  // No call removes a name only where it leads to a given file: the name
  // moves to a hidden name of its own, only where that is free, is looked
  // at there, and is removed or moves back.
  Status Remove(StagedName which, const FileIdentity& identity) override {
    std::string& name = NameOf(which);
    if (name.empty()) return Status::Ok();
    const std::string dropping = LinkUnderNewName(
        HiddenPrefix(name_), kFirstDropName,
        [&](const std::string& candidate) { return RenameToFreeNameAt(dirFd_, name, candidate); });
    if (dropping.empty()) {
      return errno == ENOENT ? Status::Of(StatusKind::kMovedMeanwhile) : ErrorStatus(errno);
    }
    struct stat info;
    const bool ours = ::fstatat(dirFd_, dropping.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      IdentityOf(info) == identity;
    if (!ours) {
      // Another program's file, put at the name in the moment before: back
      // where it was.
      if (MoveToFreeName(dirFd_, dropping, name) != 0) {
        return Status::Of(StatusKind::kMovedMeanwhile,
                          "; that program's file is at \"" + folderPath_ + dropping + "\"");
      }
      return Status::Of(StatusKind::kMovedMeanwhile);
    }
    if (::unlinkat(dirFd_, dropping.c_str(), 0) != 0) {
      const Status failed = ErrorStatus(errno);
      (void)MoveToFreeName(dirFd_, dropping, name);
      return failed;
    }
    if (which != StagedName::kTarget) name.clear();
    return Status::Ok();
  }

  Status SyncFolder() override {
    return Retry([&] { return ::fsync(dirFd_); }) == 0 ? Status::Ok() : ErrorStatus(errno);
  }

 private:
  const std::string& NameOf(StagedName which) const {
    return which == StagedName::kTarget ? name_ : which == StagedName::kOwn ? ownName_ : asideName_;
  }
  std::string& NameOf(StagedName which) {
    return which == StagedName::kTarget ? name_ : which == StagedName::kOwn ? ownName_ : asideName_;
  }

  const int dirFd_;
  const std::string folderPath_;  // ending in '/', or empty for the working folder
  std::string name_;
  const int oldFd_;  // the file being replaced, or -1
  std::unique_ptr<PosixFile> content_;
  std::string ownName_;
  std::string asideName_;
};

// A name's file found without opening it for any access: where the system
// can, a descriptor that grants none (O_PATH), through which the look and
// the open reach that very file whatever is put at the name meanwhile;
// elsewhere the name, looked at and opened again.
class PosixFoundFile final : public FoundFile {
 public:
  PosixFoundFile(std::string name, bool followLinks, int pathFd)
      : name_(std::move(name)), followLinks_(followLinks), pathFd_(pathFd) {}
  ~PosixFoundFile() override {
    if (pathFd_ >= 0) (void)::close(pathFd_);
  }

  Status Look(FileLook* look) override {
    const int looked = pathFd_ >= 0 ? ::fstat(pathFd_, &info_)
                                    : LookAtName(name_, followLinks_, &info_);
    if (looked != 0) return FindFailure(errno);
    *look = LookOf(info_);
    return Status::Ok();
  }

  bool HeldElsewhere(FileHold hold) override {
#if VARNOSK_HAVE_LEASES
    if (hold == FileHold::kUnheld) return false;
    return LockedElsewhere(info_.st_dev, info_.st_ino, hold == FileHold::kRead);
#else
    (void)hold;
    return false;
#endif
  }

  Status MayWrite() override {
    return ::faccessat(AT_FDCWD, name_.c_str(), W_OK, AT_EACCESS) == 0 ? Status::Ok()
                                                                        : ErrorStatus(errno);
  }

  Status Open(FileHold hold, std::unique_ptr<File>* file) override {
    const bool reading = hold == FileHold::kRead || hold == FileHold::kUnheld;
    const bool throughDescriptor = pathFd_ >= 0 && ::access("/proc/self/fd", X_OK) == 0;
    std::string opening = throughDescriptor ? ProcPath(pathFd_) : name_;
    // By the name, a linked file is opened where its links lead now, and
    // no link is followed after that: one put at the name meanwhile is
    // refused, never opened.
    const bool resolved = !throughDescriptor && followLinks_;
    if (resolved) {
      char* real = ::realpath(name_.c_str(), nullptr);
      if (real == nullptr) return FindFailure(errno);
      opening = real;
      std::free(real);
    }
    // Non-blocking, so that nothing can hold the open up.
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (throughDescriptor ? 0 : O_NOFOLLOW);
    auto failure = [&] {
      // An open that another program's lease turns away.
      if (errno == EWOULDBLOCK) return Status::Of(StatusKind::kOpenElsewhere);
      if (errno == ELOOP) {
        return resolved ? Status::Of(StatusKind::kMovedMeanwhile) : Status::Error(kSymbolicLink);
      }
      return FindFailure(errno);
    };
    if (!throughDescriptor && !reading) {
      // By the name, another program may have put something else there
      // since the look: it is opened for reading first, and for writing
      // only once it is seen to be the regular file looked at, so that no
      // device or pipe is ever opened for writing but in the moment
      // between two opens, after which the open file is compared again.
      const int probe = Retry([&] { return ::open(opening.c_str(), O_RDONLY | common); });
      if (probe < 0) return failure();
      struct stat seen;
      const bool same =
          ::fstat(probe, &seen) == 0 && S_ISREG(seen.st_mode) && SameInode(seen, info_);
      (void)::close(probe);
      if (!same) return Status::Of(StatusKind::kMovedMeanwhile);
    }
    const int fd =
        Retry([&] { return ::open(opening.c_str(), (reading ? O_RDONLY : O_RDWR) | common); });
    if (fd < 0) return failure();
    auto held = std::make_unique<PosixFile>(fd, hold);
    if (hold != FileHold::kUnheld) {
      const int lock = hold == FileHold::kRead ? LOCK_SH : LOCK_EX;
      if (Retry([&] { return ::flock(fd, lock | LOCK_NB); }) != 0) {
        return errno == EWOULDBLOCK ? Status::Of(StatusKind::kOpenElsewhere) : ErrorStatus(errno);
      }
      // The lock keeps out only programs that lock too; the lease also
      // tells of any other program that has the file open.
      if (Status leased = held->TakeHoldLease(); !leased.ok()) return leased;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = std::move(held);
    return Status::Ok();
  }

 private:
  const std::string name_;
  const bool followLinks_;
  const int pathFd_;  // -1 where the system has no O_PATH
  struct stat info_ = {};
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(Status setUp) : setUp_(std::move(setUp)) {}

  Status SetUpStatus() override { return setUp_; }

  bool InputIsConsole() override { return InputAndOutputAreTerminals(); }

  void WaitForKeyPress() override { WaitForOneKeyPress(); }

  // A write to a pipe whose reader left fails with EPIPE, one past the
  // file-size limit with EFBIG.
  void ReportOutputFailures() override {
    IgnoreSignalAtDefault(SIGPIPE);
    IgnoreFileSizeSignal();
  }

  // Where no two names can be swapped, a write moves the old file to a
  // hidden name for a moment (PosixStaging::RenameAside): of those that
  // a file has, the one moved there last, which the move itself dates.
  std::string MovedAsideName(const std::string& name) override {
    const PathParts parts = SplitPath(name);
    if (parts.name.empty()) return std::string();
    std::string found;
    std::int64_t latest = 0;
    for (int i = 0; i < kHiddenNamesEach; ++i) {
      const std::string moved =
          parts.folderPath + HiddenName(HiddenPrefix(parts.name), kMovedName, i);
      struct stat info;
      if (::lstat(moved.c_str(), &info) != 0) continue;
      if (found.empty() || Nanoseconds(info.st_ctim) > latest) {
        found = moved;
        latest = Nanoseconds(info.st_ctim);
      }
    }
    return found;
  }

  Status RenameToFreeName(const std::string& from, const std::string& to) override {
    return MoveToFreeName(AT_FDCWD, from, to) == 0 ? Status::Ok() : ErrorStatus(errno);
  }

  Status LookAt(const std::string& name, bool followLinks, FileLook* look) override {
    *look = {};
    struct stat info;
    if (name.empty() || LookAtName(name, followLinks, &info) != 0) {
      if (!name.empty() && errno != ENOENT && errno != ENOTDIR) return ErrorStatus(errno);
      return Status::Ok();
    }
    *look = LookOf(info);
    return Status::Ok();
  }

  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override {
    if (name.empty()) return ErrorStatus(ENOENT);
    int pathFd = -1;
#if VARNOSK_HAVE_O_PATH
    pathFd = Retry([&] {
      return ::open(name.c_str(), O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    });
    if (pathFd < 0) return FindFailure(errno);
#endif
    *found = std::make_unique<PosixFoundFile>(name, followLinks, pathFd);
    return Status::Ok();
  }

  bool IsStandardStream(const std::string& name) override {
    struct stat named;
    if (name.empty() || ::stat(name.c_str(), &named) != 0) return false;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat stream;
      if (::fstat(fd, &stream) == 0 && SameInode(stream, named)) return true;
    }
    return false;
  }

  Status Stage(const std::string& name, File* replaced, bool followLinks, bool privateUntilDone,
               std::unique_ptr<Staging>* staging) override {
    const int oldFd = replaced == nullptr ? -1 : static_cast<int>(replaced->SystemHandle());
    std::string path = name;
    if (replaced != nullptr && followLinks) {
      // A linked file is written where it lies, so the link stays a link.
      if (Status resolved = PathOf(oldFd, name, &path); !resolved.ok()) return resolved;
    }
    const PathParts parts = SplitPath(path);
    if (parts.name.empty() || parts.name == "." || parts.name == "..") return ErrorStatus(EISDIR);
    const int dirFd =
        Retry([&] { return ::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dirFd < 0) return ErrorStatus(errno);
    auto staged = std::make_unique<PosixStaging>(dirFd, parts.folderPath, parts.name, oldFd);
    if (Status changeable = FolderLetsNamesChange(dirFd); !changeable.ok()) return changeable;
    // A write past a file-size limit then fails, and is undone.
    IgnoreFileSizeSignal();
    const mode_t mode = privateUntilDone ? 0600 : 0666;
    // Without a name where the system can, so that a run ended on the way
    // leaves nothing; elsewhere exclusively under a random hidden name, so
    // that nothing placed there beforehand can be followed or reused.
    std::string ownName;
    int fd = OpenUnnamed(dirFd, mode);
    if (fd < 0) {
      ownName = LinkUnderNewName(HiddenPrefix(parts.name), kFirstNewName, [&](const std::string& candidate) {
        fd = Retry([&] {
          return ::openat(dirFd, candidate.c_str(),
                          O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
        });
        return fd < 0 ? -1 : 0;
      });
      if (ownName.empty()) return ErrorStatus(errno);
    }
    staged->SetContent(std::make_unique<PosixFile>(fd, FileHold::kEdit), ownName);
    // Locked like the file it is to replace, so that a run that opens it
    // once it has the name is turned away until this one is done.
    if (Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      const Status failed = ErrorStatus(errno);
      if (staged->Has(StagedName::kOwn)) {
        struct stat made;
        if (::fstat(fd, &made) == 0) (void)staged->Remove(StagedName::kOwn, IdentityOf(made));
      }
      return failed;
    }
    *staging = std::move(staged);
    return Status::Ok();
  }

  Status HoldEndingSignals() override {
    if (holding_) return Status::Ok();
    const sigset_t ending = EndingSignals();
    if (::sigprocmask(SIG_BLOCK, &ending, &signalsBefore_) != 0) return ErrorStatus(errno);
    holding_ = true;
    return Status::Ok();
  }

  void ReleaseEndingSignals() override {
    if (!holding_) return;
    holding_ = false;
    // A signal that came meanwhile takes effect now.
    (void)::sigprocmask(SIG_SETMASK, &signalsBefore_, nullptr);
  }

 protected:
  Status WriteConsole(std::string_view text) override { return WriteAll(STDOUT_FILENO, text); }

  void WriteErrorLine(std::string_view line) override {
    (void)WriteAll(STDERR_FILENO, std::string(line) + "\n");
  }

 private:
  static Status WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t put = Retry([&] { return ::write(fd, text.data(), text.size()); });
      if (put < 0) return ErrorStatus(errno);
      if (put == 0) return ErrorStatus(ENOSPC);
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    return Status::Ok();
  }

  const Status setUp_;
  bool holding_ = false;
  sigset_t signalsBefore_;  // the mask to go back to
};

// A standard descriptor that the caller closed would be handed to the next
// file opened, and the report would then be written into a template. Each
// closed one gets /dev/null, open in the other direction only, so it stays
// taken and using it still fails as on a closed descriptor. Without
// /dev/null no file can be opened safely: the failure says so.
Status OccupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is this one.
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened != fd) {
      const Status failed = ErrorStatus(opened < 0 ? errno : EBADF);
      if (opened >= 0) (void)::close(opened);
      return Status::Error("cannot open /dev/null for a closed standard stream: " +
                           failed.message());
    }
  }
  return Status::Ok();
}

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() {
  return std::make_unique<PosixPlatform>(OccupyClosedStandardDescriptors());
}

GivenCommandLine ReadCommandLine(int argc, char** argv) {
  GivenCommandLine given;
  given.arguments.assign(argv, argv + argc);
  return given;
}

}  // namespace varnosk
