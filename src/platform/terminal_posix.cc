// The terminal on POSIX systems: whether the run talks to one, and the wait
// for one key press, in raw mode, with the terminal put back whatever
// signal ends or stops the run meanwhile.

#include "platform/terminal_posix.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace varnosk {
namespace {

// The terminal's settings while a key is awaited, so that a signal that ends
// or stops the run can put them back.
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;
struct termios waitingTerminal;

void OnSignalDuringWait(int signal) {
  if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  struct sigaction previous = {};
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(signal, &byDefault, &previous);
  ::raise(signal);
  // The signal is blocked while its handler runs; let it act now, which ends
  // the process or stops it.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Back from a stop: take the terminal again and keep waiting.
  ::sigaction(signal, &previous, nullptr);
  if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &waitingTerminal);
}

constexpr int kSignalsDuringWait[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// How long the bytes after the first of one key press may take. A terminal
// sends a cursor or function key as an escape sequence, and a non-ASCII
// character as several UTF-8 bytes, in one go.
constexpr int kFollowingByteMilliseconds = 50;

// The longest escape sequence taken as one key; anything longer is no key.
constexpr int kMaxSequenceBytes = 16;

// Reads one byte of the terminal, waiting for it as long as it takes.
bool ReadInputByte(unsigned char* byte) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;  // the end of the input, or the terminal has gone
  }
}

// Reads the next byte of a key press that has begun, if it comes in time.
bool ReadFollowingByte(unsigned char* byte) {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&input, 1, kFollowingByteMilliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && ReadInputByte(byte);
}

// Reads the bytes of exactly one key press: a key typed after it stays in
// the input for whatever reads the terminal next.
void ReadOneKey() {
  unsigned char first = 0;
  // A blocking read: the wait costs no processor time.
  if (!ReadInputByte(&first)) return;
  unsigned char next = 0;
  if (first == 0x1B) {
    // Escape alone, Alt with a key, or the start of a sequence.
    if (!ReadFollowingByte(&next)) return;
    if (next == 'O') {
      (void)ReadFollowingByte(&next);  // SS3: one final byte
      return;
    }
    if (next != '[') return;
    // CSI: parameter bytes, then a final byte from '@' to '~'. The Linux
    // console sends F1 to F5 as ESC [ [ and a letter.
    if (!ReadFollowingByte(&next)) return;
    if (next == '[') {
      (void)ReadFollowingByte(&next);
      return;
    }
    for (int i = 0; i < kMaxSequenceBytes && (next < 0x40 || next > 0x7E); ++i) {
      if (!ReadFollowingByte(&next)) return;
    }
    return;
  }
  int more = 0;
  if ((first & 0xE0) == 0xC0) more = 1;
  if ((first & 0xF0) == 0xE0) more = 2;
  if ((first & 0xF8) == 0xF0) more = 3;
  while (more-- > 0 && ReadFollowingByte(&next)) {
  }
}

// Sets the terminal's settings, again if a signal interrupted the call.
void SetTerminal(const struct termios& settings) {
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool InputAndOutputAreTerminals() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

void WaitForOneKeyPress() {
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  waitingTerminal = savedTerminal;
  // No line editing, no echo, and Ctrl+C or Ctrl+Z arrive as keys.
  waitingTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  waitingTerminal.c_iflag &= static_cast<tcflag_t>(~IXON);
  waitingTerminal.c_cc[VMIN] = 1;
  waitingTerminal.c_cc[VTIME] = 0;

  struct sigaction handler = {};
  handler.sa_handler = OnSignalDuringWait;
  sigemptyset(&handler.sa_mask);
  struct sigaction previous[std::size(kSignalsDuringWait)];
  for (std::size_t i = 0; i < std::size(kSignalsDuringWait); ++i) {
    // A signal that whoever started us chose to ignore (nohup, a
    // background job's SIGINT) stays ignored.
    ::sigaction(kSignalsDuringWait[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(kSignalsDuringWait[i], &handler, nullptr);
  }
  terminalChanged = 1;
  SetTerminal(waitingTerminal);

  ReadOneKey();

  SetTerminal(savedTerminal);
  terminalChanged = 0;
  for (std::size_t i = 0; i < std::size(kSignalsDuringWait); ++i) {
    ::sigaction(kSignalsDuringWait[i], &previous[i], nullptr);
  }
}

}  // namespace varnosk
