# The compiler and linker flags of a Debian package build, for the .deb
# (VARNOSK_DEB_PACKAGE, the deb preset). Included before project(), so that
# they become the first value of CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS,
# as CXXFLAGS and LDFLAGS from the environment do in any CMake project.
#
# Each of CPPFLAGS, CXXFLAGS and LDFLAGS is the environment's where it is set
# (dpkg-buildpackage and debhelper export them), else what dpkg-buildflags
# says, which is what such a build would have set: -g -O2, -ffile-prefix-map
# for this source folder, -Wformat -Werror=format-security, the stack
# protector, _FORTIFY_SOURCE, RELRO, with DEB_BUILD_OPTIONS and
# DEB_BUILD_MAINT_OPTIONS taken into account. CMake itself reads no
# CPPFLAGS, so they are added after CXXFLAGS.
#
# The project's own hardening (cmake/VarnoskHardening.cmake) is added to
# these flags afterwards, never put in their place.

option(VARNOSK_DEB_PACKAGE "Build the .deb: Debian's build flags, dpkg-shlibdeps for its Depends" OFF)

if(VARNOSK_DEB_PACKAGE)
  # Only the PATH is searched before project(); a dpkg-buildflags that is not
  # found here is reported, with the other tools of dpkg-dev, after it.
  find_program(VARNOSK_DPKG_BUILDFLAGS dpkg-buildflags NO_CACHE)

  # varnosk_debian_flag(OUTPUT_VAR NAME): the packager's value of the flags
  # variable NAME.
  function(varnosk_debian_flag output_var name)
    if(DEFINED ENV{${name}})
      set(${output_var} "$ENV{${name}}" PARENT_SCOPE)
    elseif(VARNOSK_DPKG_BUILDFLAGS)
      # dpkg-buildflags maps the folder it runs in to "." in file names.
      execute_process(COMMAND ${VARNOSK_DPKG_BUILDFLAGS} --get ${name}
                      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
      endif()
      set(${output_var} "${value}" PARENT_SCOPE)
    else()
      set(${output_var} "" PARENT_SCOPE)
    endif()
  endfunction()

  # CMake puts CXXFLAGS from the environment before this value.
  if(NOT DEFINED ENV{CXXFLAGS})
    varnosk_debian_flag(varnosk_cxxflags CXXFLAGS)
    string(APPEND CMAKE_CXX_FLAGS_INIT " ${varnosk_cxxflags}")
  endif()
  # dpkg-buildflags leaves its -ffile-prefix-map out where the source
  # folder's path has a blank, which a string of flags cannot hold; the same
  # map is then given here as one argument of its own, so that a build in
  # any folder names its files alike and one commit gives one .deb.
  if(NOT "${CMAKE_CXX_FLAGS_INIT} $ENV{CXXFLAGS}" MATCHES "prefix-map=")
    add_compile_options("-ffile-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}=.")
  endif()
  varnosk_debian_flag(varnosk_cppflags CPPFLAGS)
  string(APPEND CMAKE_CXX_FLAGS_INIT " ${varnosk_cppflags}")
  if(NOT DEFINED ENV{LDFLAGS})
    varnosk_debian_flag(varnosk_ldflags LDFLAGS)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${varnosk_ldflags}")
  endif()
endif()
