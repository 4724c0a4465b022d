// Leases and /proc/locks.

#include "platform/lease_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace varnosk {
namespace {

constexpr const char* kOpenElsewhere = "another program has it open";
constexpr const char* kOpenForWritingElsewhere = "another program has it open for writing";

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

}  // namespace

bool LockedElsewhere(dev_t device, ino_t inode, bool writersOnly) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // Each lock is a line such as "1: FLOCK  ADVISORY  WRITE 4711 fe:01:1234 0 EOF",
  // the file given as its device's major and minor number, in hex, and its
  // inode. A line with "->" after the number is a program waiting for the
  // lock, which holds nothing yet.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", static_cast<unsigned>(major(device)),
                static_cast<unsigned>(minor(device)), static_cast<unsigned long long>(inode));
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word && words.size() < 7;) words.push_back(word);
    if (words.size() < 7 || words[1] == "->") continue;
    const std::string& kind = words[1];   // FLOCK, LEASE, POSIX, OFDLCK
    const std::string& state = words[2];  // ADVISORY; ACTIVE, BREAKING, BREAKER for a lease
    const std::string& type = words[3];   // READ, WRITE, UNLCK
    if ((kind != "FLOCK" && kind != "LEASE") || words[5] != file) continue;
    held = !writersOnly || type == "WRITE" || (kind == "LEASE" && state != "ACTIVE");
  }
  std::fclose(locks);
  return held;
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
      return Status::Error(type == LeaseType::kWrite ? kOpenElsewhere : kOpenForWritingElsewhere);
    }
    ::usleep(kLeaseTryMicroseconds);
  }
}

Status KeepLease(int fd, LeaseType type) {
  const int now = ::fcntl(fd, F_GETLEASE);
  if (now == LeaseArgument(type)) return Status::Ok();
  // Broken: while it is being broken the lease reads as what it is to
  // become, and once the system has timed it out, as none.
  ReleaseLease(fd);
  bool taken = false;
  if (Status retaken = TakeLease(fd, type, &taken); !retaken.ok() || !taken) {
    ReleaseLease(fd);
    return Status::Error("another program opened it meanwhile");
  }
  return Status::Ok();
}

void ReleaseLease(int fd) { (void)::fcntl(fd, F_SETLEASE, F_UNLCK); }

}  // namespace varnosk
