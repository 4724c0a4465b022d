# What is installed, and the packages CPack makes of it:
#
#   Windows                   ZIP: varnosk.exe with README.txt (the Windows
#                             usage) and LICENSE.txt in CR LF, the manual page
#                             as varnosk.html, and the sample template, its
#                             palette and its picture beside it
#   Linux, VARNOSK_STATIC=ON   TGZ varnosk-<version>-Linux-static.tar.gz: the
#                             static binary for any distribution (release
#                             preset), with a README and a LICENSE at the
#                             archive's top level
#   Linux, VARNOSK_DEB_PACKAGE DEB: the dynamically linked program as Debian
#                             expects it (deb preset)
#
# On Linux the manual page and the changelog are installed compressed with
# gzip -9n (no name, no time stamp), and the copyright file in the
# machine-readable format goes to share/doc/varnosk. Every file of a package
# carries the time of the commit built (cmake/VarnoskCPackOptions.cmake), so
# that two builds of one commit give the same package byte for byte.
#
# A program that ships with a library linked into it ships with that
# library's notice: VARNOSK_THIRD_PARTY_NOTICES below.

# Folders made by an install are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# --- The notices of the libraries linked into the program -------------------
# VARNOSK_THIRD_PARTY_NOTICES: one notice file (packaging/notices/) for each
# library whose code the program contains, where the program ships with it.
# They follow the project's license in the ZIP's LICENSE.txt and in the
# static archive's LICENSE: varnosk.exe holds zlib, winpthreads, the
# mingw-w64 runtime, libgcrypt and libgpg-error; the static Linux program
# zlib, the GNU C Library, libacl, libattr, libgcrypt and libgpg-error; for
# those under the LGPL its text and how to relink the program close the
# list. (The compiler's own runtime asks for no notice.) .ci/check_notices.py compares each list with what the link
# map says the program holds. The .deb links every library dynamically, as
# a dependency; packaging/copyright names them.
set(varnosk_notices ${PROJECT_SOURCE_DIR}/packaging/notices)
if(WIN32)
  set(VARNOSK_THIRD_PARTY_NOTICES ${varnosk_notices}/zlib.txt ${varnosk_notices}/winpthreads.txt
      ${varnosk_notices}/mingw-w64-runtime.txt ${varnosk_notices}/libgcrypt.txt
      ${varnosk_notices}/libgpg-error.txt ${varnosk_notices}/lgpl-2.1.txt)
else()
  set(VARNOSK_THIRD_PARTY_NOTICES ${varnosk_notices}/zlib.txt ${varnosk_notices}/glibc.txt
      ${varnosk_notices}/libacl.txt ${varnosk_notices}/libattr.txt ${varnosk_notices}/libgcrypt.txt
      ${varnosk_notices}/libgpg-error.txt ${varnosk_notices}/lgpl-2.1.txt)
endif()

# varnosk_license_with_notices(OUTPUT NEWLINE): writes OUTPUT, the project's
# LICENSE followed by each of VARNOSK_THIRD_PARTY_NOTICES, with its lines
# ending in NEWLINE (LF or CRLF). OUTPUT is rewritten only when it changes.
function(varnosk_license_with_notices output newline)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
  foreach(notice IN LISTS VARNOSK_THIRD_PARTY_NOTICES)
    file(READ ${notice} notice_text)
    string(APPEND text "\n------------------------------------------------------------------------------\n\n"
                       "${notice_text}")
  endforeach()
  if(newline STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${output}.new "${text}")
  configure_file(${output}.new ${output} COPYONLY)
  file(REMOVE ${output}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${VARNOSK_THIRD_PARTY_NOTICES})
endfunction()

if(WIN32)
  # A Windows user's package: texts in CR LF, the manual page as a web page,
  # and the sample as it is in the source tree when the package is made.
  set(varnosk_windows_texts ${CMAKE_BINARY_DIR}/packaging)
  configure_file(packaging/windows/README.txt ${varnosk_windows_texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
  varnosk_license_with_notices(${varnosk_windows_texts}/LICENSE.txt CRLF)
  find_program(VARNOSK_MANDOC mandoc)
  if(NOT VARNOSK_MANDOC)
    message(FATAL_ERROR "mandoc makes the manual page's web page for the Windows ZIP "
                        "(Debian: apt-get install mandoc)")
  endif()
  execute_process(COMMAND ${VARNOSK_MANDOC} -Thtml ${PROJECT_SOURCE_DIR}/docs/varnosk.1
                  OUTPUT_FILE ${varnosk_windows_texts}/varnosk.html RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "mandoc -Thtml docs/varnosk.1 failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/varnosk.1)

  install(TARGETS varnosk RUNTIME DESTINATION .)
  install(FILES ${varnosk_windows_texts}/README.txt ${varnosk_windows_texts}/LICENSE.txt
                ${varnosk_windows_texts}/varnosk.html
                examples/hill01.tem examples/sample.pal docs/hill01.png
          DESTINATION .)
else()
  include(GNUInstallDirs)
  find_program(VARNOSK_GZIP gzip REQUIRED)

  # varnosk_gzip(OUTPUT_VAR SOURCE NAME): a rule that writes NAME.gz into
  # the build tree from SOURCE; OUTPUT_VAR gets its path.
  function(varnosk_gzip output_var source name)
    set(plain ${CMAKE_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${plain}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
      COMMAND ${VARNOSK_GZIP} -9nf ${plain}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    set(${output_var} ${plain}.gz PARENT_SCOPE)
  endfunction()

  install(TARGETS varnosk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  varnosk_gzip(varnosk_man_gz ${PROJECT_SOURCE_DIR}/docs/varnosk.1 varnosk.1)
  install(FILES ${varnosk_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(varnosk_packaging_files ${varnosk_man_gz})

  if(VARNOSK_STATIC)
    # The static archive's README and LICENSE (the license and the notices
    # of what the program contains), and the sample template and palette
    # that the README's commands use, lie at its top level, beside bin/ and
    # share/. They belong to the archive, not to a prefix, so they are a
    # component that cmake --install leaves out and CPack packs
    # (CPACK_COMPONENTS_ALL below).
    set(varnosk_archive_texts ${CMAKE_BINARY_DIR}/packaging/archive)
    configure_file(packaging/linux-static/README.in ${varnosk_archive_texts}/README @ONLY)
    varnosk_license_with_notices(${varnosk_archive_texts}/LICENSE LF)
    install(FILES ${varnosk_archive_texts}/README ${varnosk_archive_texts}/LICENSE
                  examples/hill01.tem examples/sample.pal
            DESTINATION . COMPONENT static_archive EXCLUDE_FROM_ALL)
  endif()

  if(VARNOSK_DEB_PACKAGE)
    if(VARNOSK_STATIC)
      message(FATAL_ERROR "VARNOSK_DEB_PACKAGE: the .deb links the program dynamically; "
                          "configure it without VARNOSK_STATIC")
    endif()
    # CPack finds the .deb's Depends with dpkg-shlibdeps, on the files that
    # file(1) calls dynamically linked; without either it would make a
    # package that depends on nothing.
    find_program(VARNOSK_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CACHE)
    find_program(VARNOSK_FILE file NO_CACHE)
    set(varnosk_missing_tools)
    if(NOT VARNOSK_DPKG_SHLIBDEPS)
      list(APPEND varnosk_missing_tools "dpkg-shlibdeps (Debian: dpkg-dev)")
    endif()
    if(NOT VARNOSK_DPKG_BUILDFLAGS)
      list(APPEND varnosk_missing_tools "dpkg-buildflags (Debian: dpkg-dev)")
    endif()
    if(NOT VARNOSK_FILE)
      list(APPEND varnosk_missing_tools "file (Debian: file)")
    endif()
    if(varnosk_missing_tools)
      list(JOIN varnosk_missing_tools ", " varnosk_missing_tools)
      message(FATAL_ERROR "The .deb cannot be made without ${varnosk_missing_tools}: "
                          "apt-get install dpkg-dev file")
    endif()

    # The maintainer of the .deb: whoever packages it. By default the name and
    # address Debian's own tools take (DEBFULLNAME and DEBEMAIL), else the
    # packager's git identity, else the author of the commit built;
    # -DVARNOSK_MAINTAINER="Name <address>" sets it.
    set(varnosk_maintainer_default "")
    if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
      set(varnosk_maintainer_default "$ENV{DEBEMAIL}")
    elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
      set(varnosk_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    else()
      find_program(VARNOSK_GIT git)
      if(VARNOSK_GIT)
        execute_process(COMMAND ${VARNOSK_GIT} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE varnosk_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${VARNOSK_GIT} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE varnosk_git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(varnosk_git_name AND varnosk_git_email)
          set(varnosk_maintainer_default "${varnosk_git_name} <${varnosk_git_email}>")
        else()
          # A fresh clone on a machine with no identity set: the author of
          # the commit that is packaged.
          execute_process(COMMAND ${VARNOSK_GIT} log -1 "--format=%an <%ae>" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                          OUTPUT_VARIABLE varnosk_git_author OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
          set(varnosk_maintainer_default "${varnosk_git_author}")
        endif()
      endif()
    endif()
    set(VARNOSK_MAINTAINER "${varnosk_maintainer_default}" CACHE STRING
        "Maintainer of the .deb, \"Name <address>\" (default: DEBFULLNAME <DEBEMAIL>, else git's user.name <user.email>, else the commit's author)")
    if(NOT VARNOSK_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
      message(FATAL_ERROR "The .deb needs its maintainer as \"Name <address>\", not "
                          "\"${VARNOSK_MAINTAINER}\": set DEBFULLNAME and DEBEMAIL, or "
                          "-DVARNOSK_MAINTAINER=\"Name <address>\"")
    endif()

    # The changelog of the package, signed by its maintainer.
    set(VARNOSK_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.in)
    configure_file(packaging/changelog.in ${VARNOSK_CHANGELOG} @ONLY)
    varnosk_gzip(varnosk_changelog_gz ${VARNOSK_CHANGELOG} changelog)
    install(FILES ${varnosk_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    list(APPEND varnosk_packaging_files ${varnosk_changelog_gz})
  endif()
  add_custom_target(varnosk_packaging_files ALL DEPENDS ${varnosk_packaging_files})
endif()

set(CPACK_PACKAGE_NAME varnosk)
set(CPACK_PACKAGE_VENDOR "Varnosk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and rewrite the terrain types of Red Alert template files")
set(CPACK_PACKAGE_DESCRIPTION
"Varnosk works on the template (TMP) files of the game Red Alert, such as
hill01.tem: tile sets of 24x24 pixel cells with one terrain type byte per
cell. It shows a template's header values and its terrain type mask, and
rewrites the type table from type codes given on the command line, from the
table of another template, or into a 1x1 template with multiple entries.

An edit is all or nothing: it is written to a copy beside the template, with
the file's permissions, ACL and extended attributes, which takes the
template's name in one step only when it is complete. Varnosk can also draw
a PNG picture of a template, in the colours of a palette file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The time of the commit for every file in the package.
find_program(VARNOSK_GIT git)
set(CPACK_VARNOSK_GIT "${VARNOSK_GIT}")
set(CPACK_VARNOSK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_VARNOSK_CHANGELOG "${VARNOSK_CHANGELOG}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/VarnoskCPackOptions.cmake")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(VARNOSK_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux-static)
  # One archive, in one top-level folder, of what cmake --install installs
  # (the component Unspecified) and of the archive's own README and LICENSE.
  set(CPACK_COMPONENTS_ALL Unspecified static_archive)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(NOT VARNOSK_DEB_PACKAGE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_CONTACT "${VARNOSK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNOSK_MAINTAINER}")
  # CPack puts the summary line first, then this text as the extended one.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The package depends on the shared libraries the binary links, as
  # dpkg-shlibdeps (Debian: dpkg-dev) finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
