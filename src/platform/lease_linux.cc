// Leases and /proc/locks.

#include "platform/lease_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace varnosk {
namespace {


// A lease can be refused because of an open file that is only passing
// through: another run that lost the race for the lock keeps the file open
// only until its flock fails, a few system calls later, and an opener that
// a lease turned away only until its open returns. A program that still has
// the file open after the last try, a tenth of a second later, really has
// it open.
constexpr int kLeaseTries = 20;
constexpr useconds_t kLeaseTryMicroseconds = 5000;

// The signal that tells of a broken lease is SIGIO, which would end the run
// by default. It needs no work of its own: the lease's state is asked for
// whenever it matters.
void OnLeaseBreak(int) {}

bool RouteLeaseSignal() {
  static const bool routed = [] {
    struct sigaction handler = {};
    handler.sa_handler = OnLeaseBreak;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    return ::sigaction(SIGIO, &handler, nullptr) == 0;
  }();
  return routed;
}

int LeaseArgument(LeaseType type) { return type == LeaseType::kWrite ? F_WRLCK : F_RDLCK; }

// Where the system grants no lease at all: not the file's owner, or a file
// system that keeps none.
bool LeasesNotGranted(int error) {
  return error == EACCES || error == EINVAL || error == ENOLCK || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// The list of locks, read whole. Everything goes to the heap: the stack a
// run is given may be small.
std::string ReadLockList() {
  std::string text;
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::string piece(4096, '\0');
  for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0 || (got < 0 && errno == EINTR);) {
    if (got > 0) text.append(piece, 0, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

std::string Hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

// The file as /proc/locks names it: its device's major and minor number,
// in hex, and its inode.
std::string ListedName(dev_t device, ino_t inode) {
  return Hex(major(device)) + ":" + Hex(minor(device)) + ":" +
         std::to_string(static_cast<unsigned long long>(inode));
}

}  // namespace

bool LockedElsewhere(dev_t device, ino_t inode, bool writersOnly) {
  // Each lock is a line such as "1: FLOCK  ADVISORY  WRITE 4711 fe:01:1234 0 EOF",
  // the file given as its device's major and minor number, in hex, and its
  // inode. A line with "->" after the number is a program waiting for the
  // lock, which holds nothing yet.
  const std::string file = ListedName(device, inode);
  const std::string list = ReadLockList();
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::vector<std::string_view> words = Words(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (words.size() < 7 || words[1] == "->") continue;
    const std::string_view kind = words[1];   // FLOCK, LEASE, POSIX, OFDLCK
    const std::string_view state = words[2];  // ADVISORY; ACTIVE, BREAKING, BREAKER for a lease
    const std::string_view type = words[3];   // READ, WRITE, UNLCK
    if ((kind != "FLOCK" && kind != "LEASE") || words[5] != file) continue;
    if (!writersOnly || type == "WRITE" || (kind == "LEASE" && state != "ACTIVE")) return true;
  }
  return false;
}

bool OpenerWaits(dev_t device, ino_t inode) {
  // The lease is a line such as "2: LEASE  BREAKING  READ 4711 fe:01:1234 0 EOF";
  // a program waiting for it follows as "2: -> LEASE  BREAKER  READ 4712
  // <none>:0 0 EOF", under the lease's own number.
  const std::string file = ListedName(device, inode);
  const std::string list = ReadLockList();
  std::string_view rest(list);
  std::string_view lease;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::vector<std::string_view> words = Words(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (words.size() < 7) continue;
    if (words[1] == "->") {
      if (!lease.empty() && words[0] == lease) return true;
      continue;
    }
    lease = words[1] == "LEASE" && words[5] == file ? words[0] : std::string_view();
  }
  return false;
}

Status TakeLease(int fd, LeaseType type, bool* taken) {
  *taken = false;
  if (!RouteLeaseSignal()) return Status::Ok();
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_SETLEASE, LeaseArgument(type)) == 0) {
      *taken = true;
      return Status::Ok();
    }
    if (LeasesNotGranted(errno)) return Status::Ok();
    if (errno != EAGAIN && errno != EBUSY) return Status::Error(std::strerror(errno));
    if (attempt == kLeaseTries) {
      return Status::Of(type == LeaseType::kWrite ? StatusKind::kOpenElsewhere
                                                   : StatusKind::kOpenForWritingElsewhere);
    }
    ::usleep(kLeaseTryMicroseconds);
  }
}

bool LeaseBroken(int fd, LeaseType type) {
  // While it is being broken the lease reads as what it is to become, and
  // once the system has timed it out, as none.
  return ::fcntl(fd, F_GETLEASE) != LeaseArgument(type);
}

void ReleaseLease(int fd) { (void)::fcntl(fd, F_SETLEASE, F_UNLCK); }

}  // namespace varnosk
