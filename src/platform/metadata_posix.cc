// The metadata of files on POSIX systems: the flags a user may set, the
// quota project, the access control list and the extended attributes, read
// as one record and carried from one open file to another.

#include "platform/metadata_posix.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if VARNOSK_HAVE_LIBACL
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#endif
#if VARNOSK_HAVE_XATTR
#include <sys/xattr.h>
#endif
#if VARNOSK_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#endif
#if VARNOSK_HAVE_FSTATFS
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "platform/calls_posix.h"

namespace varnosk {
namespace {

#if VARNOSK_HAVE_FS_IOC_GETFLAGS
// The flags a user may set on his own files (chattr): no dump, no access
// times, synchronous writes, compression, no tail merging, undeletable,
// secure deletion, no copy on write, no compression. Append-only and
// immutable need a privilege and keep the tool out anyway.
constexpr int kUserFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOTAIL_FL |
                           FS_UNRM_FL | FS_SECRM_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

// The user flags of the file, or none where its file system keeps none.
Status UserFlags(int fd, int* flags) {
  *flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, flags) != 0) {
    *flags = 0;
    return errno == ENOTTY || Unsupported(errno) ? Status::Ok() : ErrorStatus(errno);
  }
  *flags &= kUserFlags;
  return Status::Ok();
}

// Gives `to` exactly the user flags of `from`: also none that its folder
// would hand down to a new file.
Status CopyUserFlags(int from, int to) {
  int flags = 0;
  int has = 0;
  if (Status s = UserFlags(from, &flags); !s.ok()) return s;
  if (Status s = UserFlags(to, &has); !s.ok() || has == flags) return s;
  int toFlags = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &toFlags) != 0) return ErrorStatus(errno);
  toFlags = (toFlags & ~kUserFlags) | flags;
  if (::ioctl(to, FS_IOC_SETFLAGS, &toFlags) != 0) return ErrorStatus(errno);
  return Status::Ok();
}
#endif

#if VARNOSK_HAVE_LIBACL
// Whether the file has an access control list beyond its permission bits.
// A file system without lists has none.
Status HasAccessList(int fd, bool* has) {
  *has = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
  if (*has || errno == ENODATA || Unsupported(errno)) return Status::Ok();
  return ErrorStatus(errno);
}
#endif

// Gives `to` the access control list of `from`: its own, or none where
// `from` has none, since a file made in a folder with a default list has
// one of its own already. Any list that cannot be read or set fails. A
// build without libacl carries none over (MetadataCarriedTo).
Status CopyAccessList(int from, int to) {
#if VARNOSK_HAVE_LIBACL
  bool fromHas = false;
  bool toHas = false;
  if (Status s = HasAccessList(from, &fromHas); !s.ok()) return s;
  if (Status s = HasAccessList(to, &toHas); !s.ok()) return s;
  // Without a list on either side the permission bits say it all, and the
  // new file is spared a write of its metadata.
  if (!fromHas && !toHas) return Status::Ok();
  acl_t list = ::acl_get_fd(from);
  if (list == nullptr) return ErrorStatus(errno);
  const int set = ::acl_set_fd(to, list);
  const int error = errno;
  ::acl_free(list);
  return set == 0 ? Status::Ok() : ErrorStatus(error);
#else
  (void)from, (void)to;
  return Status::Ok();
#endif
}

// Gives `to` the extended attributes of `from`, but for those the system's
// own list (/etc/xattr.conf) says not to copy, and the access lists, which
// CopyAccessList has done. A build without libacl carries none over
// (MetadataCarriedTo).
Status CopyAttributes(int from, int to) {
#if VARNOSK_HAVE_LIBACL
  errno = 0;
  if (::attr_copy_fd(nullptr, from, nullptr, to, nullptr, nullptr) != 0) {
    return ErrorStatus(errno != 0 ? errno : EPERM);
  }
#else
  (void)from, (void)to;
#endif
  return Status::Ok();
}

#if VARNOSK_HAVE_FS_IOC_FSGETXATTR
// The quota project of the file, or 0 where its file system keeps none.
Status ProjectOf(int fd, std::uint64_t* project) {
  struct fsxattr attributes = {};
  *project = 0;
  if (::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) != 0) {
    return errno == ENOTTY || Unsupported(errno) ? Status::Ok() : ErrorStatus(errno);
  }
  *project = attributes.fsx_projid;
  return Status::Ok();
}

// Gives `to` the quota project of `from`, where they differ.
Status CopyProject(int from, int to) {
  std::uint64_t wanted = 0;
  std::uint64_t has = 0;
  if (Status s = ProjectOf(from, &wanted); !s.ok()) return s;
  if (Status s = ProjectOf(to, &has); !s.ok() || wanted == has) return s;
  struct fsxattr attributes = {};
  if (::ioctl(to, FS_IOC_FSGETXATTR, &attributes) != 0) return ErrorStatus(errno);
  attributes.fsx_projid = static_cast<__u32>(wanted);
  if (::ioctl(to, FS_IOC_FSSETXATTR, &attributes) != 0) return ErrorStatus(errno);
  return Status::Ok();
}
#endif

// Whether the extended attribute is one that an edit carries over, and so
// one that is looked at again: not the access lists, which have a field of
// their own, nor those that the system's own list (/etc/xattr.conf) says
// not to copy.
bool CarriedAttribute(const char* name) {
  if (std::strcmp(name, "system.posix_acl_access") == 0 ||
      std::strcmp(name, "system.posix_acl_default") == 0) {
    return false;
  }
#if VARNOSK_HAVE_LIBACL
  return ::attr_copy_action(name, nullptr) == 0;
#else
  return std::strcmp(name, "security.selinux") != 0;
#endif
}

// Whether the file lies on a FUSE file system, which may stand for another
// (a mirror of a folder) and hide what that one keeps.
bool OnFuse(int fd) {
#if VARNOSK_HAVE_FSTATFS
  constexpr long kFuseMagic = 0x65735546;
  struct statfs info;
  return ::fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == kFuseMagic;
#else
  (void)fd;
  return false;
#endif
}

// The extended attributes of the file, as one text: each carried name and
// its value, in the order the names sort; none where the file system keeps
// none, or shows none (MetadataCarriedTo tells which).
Status AttributesText(int fd, std::string* text) {
  text->clear();
#if VARNOSK_HAVE_XATTR
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) return Unsupported(errno) ? Status::Ok() : ErrorStatus(errno);
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, names.data(), names.size());
  if (got < 0) return ErrorStatus(errno);
  names.resize(static_cast<std::size_t>(got));
  std::vector<std::string> carried;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    if (CarriedAttribute(names.c_str() + at)) carried.emplace_back(names.c_str() + at);
  }
  std::sort(carried.begin(), carried.end());
  for (const std::string& name : carried) {
    const ssize_t length = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (length < 0) return ErrorStatus(errno);
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (read < 0) return ErrorStatus(errno);
    value.resize(static_cast<std::size_t>(read));
    *text += name + '=' + std::to_string(value.size()) + ':' + value + '\n';
  }
#else
  (void)fd;
#endif
  return Status::Ok();
}

// The file's access control list as the system stores it (one extended
// attribute, its entries in a fixed order), or empty where it has none
// beyond its permission bits. Taken as bytes, not as text: the text names
// users, which would ask the name service at every edit.
Status AccessListText(int fd, std::string* text) {
  text->clear();
#if VARNOSK_HAVE_XATTR
  const ssize_t length = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
  if (length < 0) return errno == ENODATA || Unsupported(errno) ? Status::Ok() : ErrorStatus(errno);
  text->resize(static_cast<std::size_t>(length));
  const ssize_t read = ::fgetxattr(fd, "system.posix_acl_access", text->data(), text->size());
  if (read < 0) return ErrorStatus(errno);
  text->resize(static_cast<std::size_t>(read));
#else
  (void)fd;
#endif
  return Status::Ok();
}

}  // namespace

Status ReadMetadata(int fd, FileMetadata* metadata) {
  struct stat info;
  if (LookAtFreshly(fd, &info) != 0) return ErrorStatus(errno);
  *metadata = {};
  metadata->permissions = info.st_mode & 07777;
  metadata->owner = info.st_uid;
  metadata->group = info.st_gid;
  if (Status s = AccessListText(fd, &metadata->accessList); !s.ok()) return s;
  if (Status s = AttributesText(fd, &metadata->attributes); !s.ok()) return s;
#if VARNOSK_HAVE_FS_IOC_GETFLAGS
  int flags = 0;
  if (Status s = UserFlags(fd, &flags); !s.ok()) return s;
  metadata->flags = static_cast<std::uint64_t>(flags);
#endif
#if VARNOSK_HAVE_FS_IOC_FSGETXATTR
  if (Status s = ProjectOf(fd, &metadata->project); !s.ok()) return s;
#endif
  return Status::Ok();
}

// Whether names in the folder can be changed and removed: not in an
// append-only or immutable folder, where a new file could neither replace
// the old one nor go again.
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

MetadataCarried MetadataCarriedTo(int fd) {
  MetadataCarried carried;
#if !VARNOSK_HAVE_LIBACL
  // Without libacl neither the list nor the attributes can be given.
  carried.accessList = false;
  carried.attributes = false;
#endif
#if VARNOSK_HAVE_XATTR
  // A FUSE file system that shows no attributes may hide those of the
  // files it stands for; one of another kind keeps none.
  carried.attributesShown = !(::flistxattr(fd, nullptr, 0) < 0 && Unsupported(errno) && OnFuse(fd));
#else
  (void)fd;
#endif
  return carried;
}

Status CopyEarlyFlagsOf(int from, int to) {
#if VARNOSK_HAVE_FS_IOC_GETFLAGS
  // While the new file is empty and still this user's own: no copy on
  // write takes effect only on an empty file.
  return CopyUserFlags(from, to);
#else
  (void)from, (void)to;
  return Status::Ok();
#endif
}

Status CopyMetadataOf(int in, int out, bool ownerRequired) {
  struct stat info;
  if (::fstat(in, &info) != 0) return ErrorStatus(errno);
#if VARNOSK_HAVE_FS_IOC_FSGETXATTR
  if (Status project = CopyProject(in, out); !project.ok()) {
    return project.During("keep the attributes of");
  }
#endif
  // The owner first: giving a file away clears its set-ID bits and its
  // capabilities, which come after. Only the superuser may give a file
  // away; others can keep at least the group where they belong to it.
  struct stat made;
  if (::fstat(out, &made) != 0) return ErrorStatus(errno);
  if (made.st_uid != info.st_uid || made.st_gid != info.st_gid) {
    if (::fchown(out, info.st_uid, info.st_gid) != 0) {
      const Status failed = ErrorStatus(errno);
      if (ownerRequired) return failed.During("keep the owner and group of");
      // Where even the group cannot be kept, the new file stays this
      // user's, as any file made here would.
      const int groupKept = ::fchown(out, static_cast<uid_t>(-1), info.st_gid);
      (void)groupKept;
    }
  }
  if (Status list = CopyAccessList(in, out); !list.ok()) {
    return list.During("keep the access list of");
  }
  if (Status attributes = CopyAttributes(in, out); !attributes.ok()) {
    return attributes.During("keep the extended attributes of");
  }
  // The permission bits last: until now the new file was its owner's
  // alone.
  if (::fchmod(out, info.st_mode & 07777) != 0) {
    return ErrorStatus(errno).During("keep the permissions of");
  }
  return Status::Ok();
}

}  // namespace varnosk
