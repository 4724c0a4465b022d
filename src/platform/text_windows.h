// Text and names on Windows, for the platform: the tool's texts are in the
// ANSI code page, with the characters that it cannot hold in one byte kept
// as run_settings.h describes, and names reach the system in UTF-16 as full
// paths in the long form ("\\?\C:\maps\x.tem"), which the wide calls take
// at any length.

#ifndef VARNOSK_PLATFORM_TEXT_WINDOWS_H_
#define VARNOSK_PLATFORM_TEXT_WINDOWS_H_

#include <string>
#include <string_view>

#include "platform/calls_windows.h"

namespace varnosk {

// UTF-16 as the tool's text, and the tool's text in UTF-16.
std::string ToolText(std::wstring_view wide);
std::wstring WideText(std::string_view text);

// The tool's text for a file or a pipe, which take the code page's bytes:
// a kept character as its bytes where the code page holds it, else as '?';
// each line end as CR LF, as Windows programs write text.
std::string AnsiOnly(std::string_view text);

// The long form of a full path, and a path in the long form as a user
// would write it.
std::wstring LongPathForm(const std::wstring& full);
std::wstring ShortForm(const std::wstring& path);

// The full path of a name in the long form; a device's name, or any other
// that names no file, is refused before anything is opened.
Status FullPath(const std::string& name, std::wstring* path);

// The folder part of a full path, with its closing separator, and the name.
std::wstring FolderOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);

// The folder part of a name as it was given, with its separator: empty for
// a bare name.
std::string GivenFolderOf(const std::string& name);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_TEXT_WINDOWS_H_
