// Another program's changes on POSIX systems, through std::filesystem.

#include <chrono>
#include <filesystem>

#include "support/other_program.h"

namespace varnosk::testing {

void MoveModificationTimeBack(const std::string& path) {
  namespace fs = std::filesystem;
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24));
}

}  // namespace varnosk::testing
