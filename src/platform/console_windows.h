// The console on Windows, for the platform.

#ifndef VARNOSK_PLATFORM_CONSOLE_WINDOWS_H_
#define VARNOSK_PLATFORM_CONSOLE_WINDOWS_H_

#include <string_view>

#include "platform/calls_windows.h"

namespace varnosk {

// Ctrl+C, Ctrl+Break, a closed console window, a log-off or a shut-down end
// the run as Ctrl+C ends a program, right away or, while they are held,
// once they are released. Listened for from the first call on.
void ListenForEndingEvents();
void HoldEndingEvents();
void ReleaseEndingEvents();

// True when standard input and output are both consoles.
bool InputAndOutputAreConsoles();

// Blocks, without using the processor, until one key press that counts
// and consumes the whole of it (Platform::WaitForKeyPress).
void WaitForOneKeyPress();

// Writes the tool's text to the output: to a console in UTF-16, so that
// each character is shown as meant whatever its code page, to a file or a
// pipe in the code page's bytes; line ends as CR LF either way.
Status WriteText(HANDLE output, std::string_view text);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_CONSOLE_WINDOWS_H_
