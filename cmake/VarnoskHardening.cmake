# The hardening of the program that users get: the static binary of the
# release preset and the .deb's dynamically linked one (VARNOSK_HARDENING, on
# in both presets), as Debian's hardening=+all builds a package:
#
#   -fstack-protector-strong            a canary in every function with arrays
#   -D_FORTIFY_SOURCE=2                 checked string and memory calls
#   -Wformat -Werror=format-security    no format string from data
#   -fstack-clash-protection            stack growth probed page by page
#   -fcf-protection (x86)               branch targets marked for CET
#   PIE                                 a position-independent program, the
#                                       static one a static PIE (VARNOSK_STATIC)
#   -Wl,-z,relro -Wl,-z,now             the relocated data made read-only
#                                       before main, with every symbol bound
#
# Each is added to the packager's flags (CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, from CXXFLAGS, CPPFLAGS and LDFLAGS or
# dpkg-buildflags: cmake/DebianBuildFlags.cmake) unless those already choose
# the same thing, so a packager's -D_FORTIFY_SOURCE=3 or -Wl,-z,lazy stays as
# given. Included before any target is defined.

option(VARNOSK_HARDENING "Harden the program as Debian's hardening=+all does (release and deb presets)" OFF)

if(VARNOSK_HARDENING AND NOT WIN32)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)

  # varnosk_harden_compile(PATTERN FLAG...): FLAG... for every compilation,
  # unless CMAKE_CXX_FLAGS matches PATTERN.
  function(varnosk_harden_compile pattern)
    if(NOT " ${CMAKE_CXX_FLAGS} " MATCHES "${pattern}")
      add_compile_options(${ARGN})
    endif()
  endfunction()
  # varnosk_harden_link(PATTERN FLAG...): FLAG... for every program's link,
  # unless CMAKE_EXE_LINKER_FLAGS matches PATTERN.
  function(varnosk_harden_link pattern)
    if(NOT " ${CMAKE_EXE_LINKER_FLAGS} " MATCHES "${pattern}")
      add_link_options(${ARGN})
    endif()
  endfunction()

  varnosk_harden_compile("-f(no-)?stack-protector" -fstack-protector-strong)
  varnosk_harden_compile("_FORTIFY_SOURCE" -D_FORTIFY_SOURCE=2)
  varnosk_harden_compile("format-security" -Wformat -Werror=format-security)
  check_cxx_compiler_flag(-fstack-clash-protection VARNOSK_HAS_STACK_CLASH_PROTECTION)
  if(VARNOSK_HAS_STACK_CLASH_PROTECTION)
    varnosk_harden_compile("stack-clash-protection" -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    check_cxx_compiler_flag(-fcf-protection VARNOSK_HAS_CF_PROTECTION)
    if(VARNOSK_HAS_CF_PROTECTION)
      varnosk_harden_compile("cf-protection" -fcf-protection)
    endif()
  endif()

  # -fPIE for every compilation and -pie for every program's link.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(OUTPUT_VARIABLE varnosk_pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "VARNOSK_HARDENING: this toolchain cannot link a position-independent program:\n"
                        "${varnosk_pie_output}")
  endif()

  varnosk_harden_link("-z,(no)?relro" -Wl,-z,relro)
  varnosk_harden_link("-z,(now|lazy)" -Wl,-z,now)
endif()
