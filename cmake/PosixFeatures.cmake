# The calls of the POSIX platform that only some systems have. Each one found
# becomes VARNOSK_HAVE_<NAME>=1 for platform_posix.cc, which has a portable
# way beside each. VARNOSK_LINUX_CALLS=OFF turns them all off, as on a system
# that lacks them, so the portable paths are built and tested here too.

option(VARNOSK_LINUX_CALLS "Use the Linux-only calls where the system has them" ON)

include(CheckCXXSymbolExists)

set(varnosk_posix_features
  COPY_FILE_RANGE SYNC_FILE_RANGE RENAME_EXCHANGE O_TMPFILE LEASES PROC_LOCKS FS_IOC_GETFLAGS
  LIBACL)
foreach(feature IN LISTS varnosk_posix_features)
  set(VARNOSK_HAVE_${feature} OFF)
endforeach()

if(VARNOSK_LINUX_CALLS)
  # glibc declares the Linux calls only with _GNU_SOURCE, which g++ and
  # clang++ define for C++ anyway.
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  # The checks' results are cached under names of their own, so that turning
  # VARNOSK_LINUX_CALLS off in a build folder takes effect.
  check_cxx_symbol_exists(copy_file_range "unistd.h" varnosk_have_copy_file_range)
  set(VARNOSK_HAVE_COPY_FILE_RANGE ${varnosk_have_copy_file_range})
  check_cxx_symbol_exists(sync_file_range "fcntl.h" varnosk_have_sync_file_range)
  set(VARNOSK_HAVE_SYNC_FILE_RANGE ${varnosk_have_sync_file_range})
  check_cxx_symbol_exists(renameat2 "stdio.h" varnosk_have_renameat2)
  check_cxx_symbol_exists(RENAME_EXCHANGE "stdio.h" varnosk_have_rename_exchange)
  if(varnosk_have_renameat2 AND varnosk_have_rename_exchange)
    set(VARNOSK_HAVE_RENAME_EXCHANGE ON)
  endif()
  check_cxx_symbol_exists(O_TMPFILE "fcntl.h" varnosk_have_o_tmpfile)
  set(VARNOSK_HAVE_O_TMPFILE ${varnosk_have_o_tmpfile})
  check_cxx_symbol_exists(F_SETLEASE "fcntl.h" varnosk_have_setlease)
  check_cxx_symbol_exists(F_SETSIG "fcntl.h" varnosk_have_setsig)
  if(varnosk_have_setlease AND varnosk_have_setsig)
    set(VARNOSK_HAVE_LEASES ON)
  endif()
  # /proc/locks names a file by its device's major and minor number.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    check_cxx_symbol_exists(major "sys/sysmacros.h" varnosk_have_proc_locks)
    set(VARNOSK_HAVE_PROC_LOCKS ${varnosk_have_proc_locks})
  endif()
  check_cxx_symbol_exists(FS_IOC_GETFLAGS "linux/fs.h" varnosk_have_fs_ioc_getflags)
  set(VARNOSK_HAVE_FS_IOC_GETFLAGS ${varnosk_have_fs_ioc_getflags})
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

foreach(feature IN LISTS varnosk_posix_features)
  if(VARNOSK_HAVE_${feature})
    target_compile_definitions(varnosk_core PRIVATE VARNOSK_HAVE_${feature}=1)
  endif()
endforeach()
