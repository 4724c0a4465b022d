// The terminal on POSIX systems, for the platform.

#ifndef VARNOSK_PLATFORM_TERMINAL_POSIX_H_
#define VARNOSK_PLATFORM_TERMINAL_POSIX_H_

namespace varnosk {

// True when standard input and output are both terminals.
bool InputAndOutputAreTerminals();

// Blocks, without using the processor, until one key press that counts
// and consumes the whole of it (Platform::WaitForKeyPress).
void WaitForOneKeyPress();

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_TERMINAL_POSIX_H_
