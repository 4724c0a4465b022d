// The console on Windows: the events that end a run, the wait for one key
// press, and text written to a console, a file or a pipe.

#include "platform/console_windows.h"

#include <string>

#include "platform/text_windows.h"

namespace varnosk {
namespace {

// The exit status of a process that Ctrl+C ends.
constexpr UINT kControlCExit = 0xC000013A;

// Held by the run while a new file has a name of its own; a console event
// that would end the run waits for it, then ends the run.
CRITICAL_SECTION endingHold;
bool endingHoldReady = false;

// Ctrl+C, Ctrl+Break, a closed console window, a log-off or a shut-down:
// the run ends as Ctrl+C ends a program, right away or once the hold is
// released. Nothing of the run is cleaned up here: a new file without a
// name of its own goes with the process.
BOOL WINAPI OnEndingConsoleEvent(DWORD) {
  ::EnterCriticalSection(&endingHold);
  ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
  return TRUE;
}

bool IsModifierOrLockKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Whether an input record is a key press that ends the wait. A key that gives
// no character would read as two codes, 0 and the key's code; both belong to
// this one record, so taking the record takes the whole key.
bool IsCountingKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;  // mouse, focus, window, menu
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  return key.bKeyDown && !IsModifierOrLockKey(key.wVirtualKeyCode);
}

// The console input's mode while a key is awaited, so that a Ctrl+Break or a
// closed window, which end the process, leave the console as it was.
HANDLE waitingInput = nullptr;
DWORD savedInputMode = 0;

BOOL WINAPI OnConsoleEventDuringWait(DWORD) {
  ::SetConsoleMode(waitingInput, savedInputMode);
  return FALSE;  // the run's own handling follows
}

// The release of the key that ended the wait, and whatever else that is no
// key press, when already in the input: taken too, so nothing of the press
// is left for the program that reads the console next.
void DropKeyReleases(HANDLE input) {
  while (true) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::PeekConsoleInputW(input, &record, 1, &got) || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    if (!::ReadConsoleInputW(input, &record, 1, &got)) return;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// A file or a pipe gets the bytes as they are.
Status WriteAllBytes(HANDLE output, std::string_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    if (!::WriteFile(output, text.data(), PieceSize(text.size()), &put, nullptr)) {
      return LastErrorStatus();
    }
    if (put == 0) return ErrorStatus(ERROR_HANDLE_DISK_FULL);
    text.remove_prefix(put);
  }
  return Status::Ok();
}

// A console shows characters, not bytes: the text goes to it in UTF-16, so
// that each character is shown as meant whatever the console's code page,
// with its line ends in CR LF as in a file.
Status WriteToConsole(HANDLE output, std::string_view text) {
  std::wstring wide;
  for (const wchar_t c : WideText(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD put = 0;
    if (!::WriteConsoleW(output, next, PieceSize(left), &put, nullptr)) return LastErrorStatus();
    if (put == 0) return ErrorStatus(ERROR_WRITE_FAULT);
    next += put;
    left -= put;
  }
  return Status::Ok();
}


}  // namespace

void ListenForEndingEvents() {
  if (endingHoldReady) return;
  ::InitializeCriticalSection(&endingHold);
  endingHoldReady = true;
  ::SetConsoleCtrlHandler(OnEndingConsoleEvent, TRUE);
}

// An event that came just before waits here until the run has ended.
void HoldEndingEvents() { ::EnterCriticalSection(&endingHold); }

// An event that came meanwhile takes effect now.
void ReleaseEndingEvents() { ::LeaveCriticalSection(&endingHold); }

bool InputAndOutputAreConsoles() {
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)) &&
         IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void WaitForOneKeyPress() {

  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD savedMode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &savedMode)) {
    return;
  }
  waitingInput = input;
  savedInputMode = savedMode;
  ::SetConsoleCtrlHandler(OnConsoleEventDuringWait, TRUE);
  // Ctrl+C is a key like any other here, not an event that ends the run.
  ::SetConsoleMode(input, savedMode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
  while (true) {
    // The handle is signalled while input records are waiting, so the wait
    // costs no processor time.
    if (::WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0) break;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &got)) break;
    if (got == 1 && IsCountingKeyPress(record)) {
      DropKeyReleases(input);
      break;
    }
  }
  ::SetConsoleMode(input, savedMode);
  ::SetConsoleCtrlHandler(OnConsoleEventDuringWait, FALSE);
}

// The output and the error stream take text alike.
Status WriteText(HANDLE output, std::string_view text) {
  // No handle at all (a program started without one): the text has nowhere
  // to go, which is a failure like a closed output.
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return ErrorStatus(ERROR_INVALID_HANDLE);
  if (IsConsole(output)) return WriteToConsole(output, text);
  return WriteAllBytes(output, AnsiOnly(text));
}

}  // namespace varnosk
