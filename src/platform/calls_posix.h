// What the POSIX platform's files share: the mapping of errno to a Status,
// a bounded retry of interrupted calls, and the freshest look at an open
// file that the system offers. Only the POSIX platform's own files include
// it.

#ifndef VARNOSK_PLATFORM_CALLS_POSIX_H_
#define VARNOSK_PLATFORM_CALLS_POSIX_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace varnosk {

// The failure of a system call, in the system's words.
inline Status ErrorStatus(int error) { return Status::Error(std::strerror(error)); }
// The same, where a find or an open by a name met no file: said so by its
// kind, for the layer above to tell from other failures.
inline Status FindFailure(int error) {
  return error == ENOENT ? Status::Of(StatusKind::kNotFound) : ErrorStatus(error);
}

// A call that a signal interrupts is made again, but not forever: a file
// system that answers EINTR to every try must not hang the run.
constexpr int kMaxInterruptions = 100;

template <class Call>
auto Retry(Call call) {
  for (int interruptions = 0;; ++interruptions) {
    const auto result = call();
    if (result >= 0 || errno != EINTR || interruptions == kMaxInterruptions) return result;
  }
}

inline std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// What the system keeps of an open file, looked at through its descriptor
// past any cache of the file system (a FUSE mirror answers fstat from the
// kernel's copy, which another program's change through the backing
// folder does not reach).
inline int LookAtFreshly(int fd, struct stat* info) {
#if VARNOSK_HAVE_STATX
  struct statx fresh = {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) == 0) {
    *info = {};
    info->st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    info->st_ino = static_cast<ino_t>(fresh.stx_ino);
    info->st_mode = fresh.stx_mode;
    info->st_uid = fresh.stx_uid;
    info->st_gid = fresh.stx_gid;
    info->st_size = static_cast<off_t>(fresh.stx_size);
    info->st_mtim = {static_cast<time_t>(fresh.stx_mtime.tv_sec),
                     static_cast<long>(fresh.stx_mtime.tv_nsec)};
    info->st_ctim = {static_cast<time_t>(fresh.stx_ctime.tv_sec),
                     static_cast<long>(fresh.stx_ctime.tv_nsec)};
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
  return ::fstat(fd, info);
}

// Whether the error says that the system or the file system cannot do this
// at all, rather than that it failed.
inline bool Unsupported(int error) {
  return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_CALLS_POSIX_H_
