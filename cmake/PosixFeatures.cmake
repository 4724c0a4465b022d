# The calls of the POSIX platform that only some systems have. Each one found
# becomes VARNOSK_HAVE_<NAME>=1 for platform_posix.cc, which has a portable
# way beside each. VARNOSK_LINUX_CALLS=OFF turns them all off, as on a system
# that lacks them, so the portable paths are built and tested here too.
#
# One call is looked for either way: reading extended attributes (XATTR),
# so that a build without libacl too sees the access control list and the
# attributes of a file, which it could not keep, and the edit is refused
# rather than drop them.

option(VARNOSK_LINUX_CALLS "Use the Linux-only calls where the system has them" ON)

include(CheckCXXSymbolExists)

set(varnosk_posix_features
  COPY_FILE_RANGE SYNC_FILE_RANGE RENAME_EXCHANGE O_TMPFILE LEASES FS_IOC_GETFLAGS LIBACL XATTR STATX
  O_PATH SEEK_DATA FS_IOC_FSGETXATTR FSTATFS)
foreach(feature IN LISTS varnosk_posix_features)
  set(VARNOSK_HAVE_${feature} OFF)
endforeach()

if(VARNOSK_LINUX_CALLS)
  # glibc declares the Linux calls only with _GNU_SOURCE, which g++ and
  # clang++ define for C++ anyway.
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  # varnosk_check_feature(FEATURE HEADER SYMBOL...): FEATURE is there when
  # the header declares every symbol. The checks' results are cached under
  # names of their own, so that turning VARNOSK_LINUX_CALLS off in a build
  # folder takes effect.
  function(varnosk_check_feature feature header)
    foreach(symbol IN LISTS ARGN)
      string(MAKE_C_IDENTIFIER "varnosk_has_${symbol}" found)
      check_cxx_symbol_exists(${symbol} "${header}" ${found})
      if(NOT ${found})
        return()
      endif()
    endforeach()
    set(VARNOSK_HAVE_${feature} ON PARENT_SCOPE)
  endfunction()
  varnosk_check_feature(COPY_FILE_RANGE "unistd.h" copy_file_range)
  varnosk_check_feature(SYNC_FILE_RANGE "fcntl.h" sync_file_range)
  varnosk_check_feature(RENAME_EXCHANGE "stdio.h" renameat2 RENAME_EXCHANGE)
  varnosk_check_feature(O_TMPFILE "fcntl.h" O_TMPFILE)
  # Leases, and /proc/locks, which names a file by its device's major and
  # minor number: lease_linux.cc.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    varnosk_check_feature(LEASES "fcntl.h;sys/sysmacros.h" F_SETLEASE major)
  endif()
  varnosk_check_feature(FS_IOC_GETFLAGS "linux/fs.h" FS_IOC_GETFLAGS)
  varnosk_check_feature(FS_IOC_FSGETXATTR "linux/fs.h" FS_IOC_FSGETXATTR)
  # statx with AT_STATX_FORCE_SYNC looks past a file system's cache of a
  # file's attributes (FUSE, network file systems).
  varnosk_check_feature(STATX "sys/stat.h;fcntl.h" statx AT_STATX_FORCE_SYNC)
  # A file opened without access, looked at, and then opened for real
  # through /proc/self/fd: nothing but a regular file is ever opened.
  varnosk_check_feature(O_PATH "fcntl.h" O_PATH)
  varnosk_check_feature(SEEK_DATA "unistd.h" SEEK_DATA SEEK_HOLE)
  # Which file system a file lies on (Linux's statfs magic numbers).
  varnosk_check_feature(FSTATFS "sys/vfs.h" fstatfs)
  unset(CMAKE_REQUIRED_DEFINITIONS)

  # libacl and libattr (Debian: libacl1-dev, libattr1-dev) carry the ACL
  # and extended attributes over to an edit's copy.
  find_path(VARNOSK_ACL_INCLUDE_DIR acl/libacl.h)
  find_path(VARNOSK_ATTR_INCLUDE_DIR attr/libattr.h)
  find_library(VARNOSK_ACL_LIBRARY acl)
  find_library(VARNOSK_ATTR_LIBRARY attr)
  if(VARNOSK_ACL_INCLUDE_DIR AND VARNOSK_ATTR_INCLUDE_DIR AND VARNOSK_ACL_LIBRARY
     AND VARNOSK_ATTR_LIBRARY)
    set(VARNOSK_HAVE_LIBACL ON)
    target_include_directories(varnosk_core PRIVATE ${VARNOSK_ACL_INCLUDE_DIR}
                               ${VARNOSK_ATTR_INCLUDE_DIR})
    # By name, so a static link takes the archives and a dynamic one the
    # shared libraries.
    target_link_libraries(varnosk_core PUBLIC acl attr)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "libacl and libattr are needed to keep a template's ACL and extended "
                        "attributes (Debian: apt-get install libacl1-dev libattr1-dev), or "
                        "configure with -DVARNOSK_LINUX_CALLS=OFF")
  endif()
endif()

include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <sys/xattr.h>
int main() { return static_cast<int>(fgetxattr(0, "system.posix_acl_access", nullptr, 0)); }
]] varnosk_has_linux_fgetxattr)
if(varnosk_has_linux_fgetxattr)
  set(VARNOSK_HAVE_XATTR ON)
endif()

if(VARNOSK_HAVE_LEASES)
  target_sources(varnosk_core PRIVATE src/platform/lease_linux.cc)
endif()

foreach(feature IN LISTS varnosk_posix_features)
  if(VARNOSK_HAVE_${feature})
    target_compile_definitions(varnosk_core PRIVATE VARNOSK_HAVE_${feature}=1)
  endif()
endforeach()
