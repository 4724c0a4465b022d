// A fresh temporary directory for one test, removed with everything in it
// when the test ends.

#ifndef VARNOSK_TESTS_SUPPORT_TEMP_DIR_H_
#define VARNOSK_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <vector>

#include "support/template_builder.h"

namespace varnosk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of a file of that name inside the directory.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes the bytes as the whole content of the file of that name inside
  // the directory, replacing any, and returns its path. "t.tem" is the name
  // of a test's one template.
  std::string Put(const Bytes& bytes, const std::string& name = "t.tem") const;
  // The names of the files in the directory, sorted, to find leftovers.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_TEMP_DIR_H_
