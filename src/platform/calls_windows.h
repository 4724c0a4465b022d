// What the Windows platform's files share: the system's words for an error,
// and the largest piece that one call reads or writes. Only the Windows
// platform's own files include it.

#ifndef VARNOSK_PLATFORM_CALLS_WINDOWS_H_
#define VARNOSK_PLATFORM_CALLS_WINDOWS_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace varnosk {

// The system's own words for an error code, on one line and without the
// closing full stop, like the messages of the other systems (text_windows.cc).
std::string ErrorText(DWORD error);
inline Status ErrorStatus(DWORD error) { return Status::Error(ErrorText(error)); }
inline Status LastErrorStatus() { return ErrorStatus(::GetLastError()); }

// The largest piece handed to one ReadFile, WriteFile or WriteConsoleW,
// which count in DWORD.
inline DWORD PieceSize(std::size_t left) {
  constexpr std::size_t kMaxTransfer = 1u << 30;
  return static_cast<DWORD>(left < kMaxTransfer ? left : kMaxTransfer);
}

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_CALLS_WINDOWS_H_
