# Run by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# CPack gives every file in a package, and the package's own members, the
# time in SOURCE_DATE_EPOCH. Where it is not set, it is set here to the time
# of the commit built, so that two builds of one commit give the same
# package byte for byte. A value that is set (by a packager, or by
# dpkg-buildpackage from debian/changelog) is kept. Outside a git checkout
# the .deb takes the date of its changelog, as dpkg-buildpackage would.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(varnosk_epoch "")
  if(CPACK_VARNOSK_GIT)
    execute_process(COMMAND ${CPACK_VARNOSK_GIT} log -1 --format=%ct
                    WORKING_DIRECTORY ${CPACK_VARNOSK_SOURCE_DIR}
                    OUTPUT_VARIABLE varnosk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT varnosk_epoch MATCHES "^[0-9]+$" AND CPACK_VARNOSK_CHANGELOG)
    find_program(varnosk_parsechangelog dpkg-parsechangelog)
    if(varnosk_parsechangelog)
      execute_process(COMMAND ${varnosk_parsechangelog} -l ${CPACK_VARNOSK_CHANGELOG} -STimestamp
                      OUTPUT_VARIABLE varnosk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(varnosk_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${varnosk_epoch}")
  else()
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a commit to take it from: the package's files "
                    "carry the times of this build")
  endif()
endif()

# CPack's DEB generator gives the .deb's own three members the modes that the
# umask gave the files it made them from, where dpkg-deb writes 0644; the
# package is the same byte for byte only among builds under one umask.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND sh -c umask OUTPUT_VARIABLE varnosk_umask OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT varnosk_umask STREQUAL "0022")
    message(WARNING "The umask is ${varnosk_umask}, not 0022: the .deb's members take their modes "
                    "from it, so this .deb differs from one made under 0022")
  endif()
endif()
