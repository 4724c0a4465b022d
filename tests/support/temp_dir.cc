// Temporary directories for tests.

#include "support/temp_dir.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace varnosk::testing {

// Gives a test its own directory under the system's temporary path: the constructor claims a
// randomly named one, Put and List work inside it, and the destructor deletes it.
TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("varnosk-test-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false for a name that already exists, so only a directory made here
    // is adopted.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code error;
  // Without owner permissions on the directory, remove_all could not list or delete what is in it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::Put(const Bytes& bytes, const std::string& name) const {
  const std::string path = File(name);
  WriteFileBytes(path, bytes);
  return path;
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnosk::testing
