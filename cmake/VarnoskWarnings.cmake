# The warnings the project's own code is held to. Each of its targets links
# varnosk_warnings; code from elsewhere (GoogleTest built from its source in
# the cross build, stb's headers) is not given these flags.
#
# Whether a warning stops the build is a separate choice: the developer and
# CI presets set CMAKE_COMPILE_WARNING_AS_ERROR, the release preset does not,
# so a release built with another compiler version still builds.
add_library(varnosk_warnings INTERFACE)
if(MSVC)
  target_compile_options(varnosk_warnings INTERFACE /W4)
else()
  target_compile_options(varnosk_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
endif()
