// A file held open as another program would hold it, for tests of what the
// tool does with a template it cannot have to itself.

#ifndef VARNOSK_TESTS_SUPPORT_HELD_LOCK_H_
#define VARNOSK_TESTS_SUPPORT_HELD_LOCK_H_

#include <memory>
#include <string>

#include "platform/platform.h"
#include "safe_write/open_file.h"

namespace varnosk::testing {

// Holds a file open as another program would: through the system's
// exclusive open, which no second open can share while it lasts.
class HeldLock {
 public:
  // Holds the file at `path` until destruction; an empty path holds nothing.
  explicit HeldLock(const std::string& path)
      : system_(MakeSystemPlatform()),
        held_(!path.empty() && OpenFile(*system_, path, FileHold::kEdit, true, &file_).ok()) {}
  ~HeldLock() {
    if (file_) (void)file_->Close();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Whether the open succeeded and the file is held.
  bool held() const { return held_; }

 private:
  std::unique_ptr<Platform> system_;
  std::unique_ptr<File> file_;
  bool held_;
};

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_HELD_LOCK_H_
