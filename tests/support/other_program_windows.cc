// Another program's changes on Windows, where a held file can still be
// opened for its attributes.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>

#include "support/other_program.h"

namespace varnosk::testing {

void MoveModificationTimeBack(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  FILETIME written;
  bool changed = ::GetFileTime(file, nullptr, nullptr, &written) != 0;
  if (changed) {
    ULARGE_INTEGER time;
    time.LowPart = written.dwLowDateTime;
    time.HighPart = written.dwHighDateTime;
    time.QuadPart -= 24ull * 3600 * 10000000;  // a day in 100-nanosecond steps
    written.dwLowDateTime = time.LowPart;
    written.dwHighDateTime = time.HighPart;
    changed = ::SetFileTime(file, nullptr, nullptr, &written) != 0;
  }
  ::CloseHandle(file);
  if (!changed) throw std::runtime_error("cannot change the time of " + path);
}

}  // namespace varnosk::testing
