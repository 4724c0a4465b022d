// Text and names on Windows: the tool's text in UTF-16 and back, and the
// names of files as full paths in the long form.

#include "platform/text_windows.h"

#include <cwchar>

#include "run_settings.h"

namespace varnosk {

namespace {

// The bytes of one character (one or two UTF-16 units) in the ANSI code
// page, when the code page holds it exactly: converted without best fit (no
// "S" for "Ŝ", no '"' for a fullwidth quote) and back to the same units.
// Empty otherwise.
std::string ExactAnsi(const wchar_t* units, int count) {
  const UINT page = ::GetACP();
  // UTF-8 and UTF-7 take neither the flag nor the question.
  const bool plain = page == CP_UTF8 || page == CP_UTF7;
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int length =
      ::WideCharToMultiByte(page, plain ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes,
                            sizeof bytes, nullptr, plain ? nullptr : &usedDefault);
  if (length <= 0 || usedDefault) return std::string();
  wchar_t back[4];
  const int returned = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes, length, back, 4);
  if (returned != count || std::wmemcmp(back, units, static_cast<std::size_t>(count)) != 0) {
    return std::string();
  }
  const std::string exact(bytes, static_cast<std::size_t>(length));
  // A NUL would read as the mark of a kept character.
  return exact.find('\0') == std::string::npos ? exact : std::string();
}

// The code point of the kept character that starts at `at`.
char32_t KeptCode(std::string_view text, std::size_t at) {
  char32_t code = 0;
  for (std::size_t i = 1; i < kWideCharBytes && at + i < text.size(); ++i) {
    code = (code << 8) | static_cast<unsigned char>(text[at + i]);
  }
  return code;
}

// A kept character in UTF-16: one unit, or two past 16 bits.
std::wstring KeptUnits(char32_t code) {
  if (code >= 0x10000 && code <= 0x10FFFF) {
    return {static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)),
            static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
  }
  return std::wstring(1, static_cast<wchar_t>(code));
}

// Whether the name is a device's, a pipe's or another object's that is no
// file: "\\.\" names, and "\\?\" names of anything but a drive, a share or
// a volume. Opening such a name, or only asking for its attributes, can
// have effects of its own.
bool NamesNoFile(const std::wstring& name) {
  if (name.starts_with(L"\\\\.\\") || name.starts_with(L"//./") || name.starts_with(L"\\??\\")) {
    return true;
  }
  if (!name.starts_with(L"\\\\?\\")) return false;
  const std::wstring rest = name.substr(4);
  const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\';
  return !drive && !rest.starts_with(L"UNC\\") && !rest.starts_with(L"Volume{");
}

// The names that Windows keeps for devices in every folder. COM and LPT take
// the superscript digits one to three (U+00B9, U+00B2, U+00B3) for digits.
bool IsDeviceName(std::wstring_view base) {
  static constexpr std::wstring_view kPlain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                                 L"CONOUT$"};
  std::wstring upper;
  for (const wchar_t c : base) upper += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  for (const std::wstring_view plain : kPlain) {
    if (upper == plain) return true;
  }
  if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) return false;
  const wchar_t digit = upper[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

// Whether the last part of a name is a device's, as Windows reads it: the
// part before its first dot or colon, without the blanks at its end, is a
// device name ("COM1", "nul.tem", "c:\maps\lpt1 .tem", COM and a
// superscript one). Windows makes a "\\.\" path of each such name itself;
// wine does so for the plain digits only.
bool NamesDevice(const std::wstring& name) {
  std::size_t start = name.find_last_of(L"\\/");
  start = start == std::wstring::npos ? (name.size() >= 2 && name[1] == L':' ? 2 : 0) : start + 1;
  std::wstring_view base = std::wstring_view(name).substr(start);
  base = base.substr(0, base.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  return IsDeviceName(base);
}

}  // namespace

// The system's own words for an error code, on one line and without the
// closing full stop, like the messages of the other systems. Read in UTF-16
// and made the tool's text, so that a message in a language of two-byte
// characters is counted and cut between its characters like any other text.
std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  std::wstring line;
  for (const wchar_t c : text) {
    if (c == L'\r' || c == L'\n') {
      if (!line.empty() && line.back() != L' ') line.push_back(L' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && (line.back() == L' ' || line.back() == L'.')) line.pop_back();
  if (line.empty()) return "system error " + std::to_string(error);
  return ToolText(line);
}

// UTF-16 as the tool's text: each character that the code page holds
// exactly in one byte as that byte, every other one kept as the mark and its
// code point. A character of two bytes (a code page of Chinese, Japanese or
// Korean, or UTF-8) is kept too, so that every part of the tool counts it as
// one character, cuts a text only between characters, and never takes its
// second byte for a letter, a code or a separator.
std::string ToolText(std::wstring_view wide) {
  std::string text;
  for (std::size_t i = 0; i < wide.size();) {
    const wchar_t unit = wide[i];
    if (unit < 0x80) {  // ASCII is the same in every ANSI code page
      text += static_cast<char>(unit);
      ++i;
      continue;
    }
    int count = 1;
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      count = 2;
      code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
             (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
    }
    const std::string exact = ExactAnsi(wide.data() + i, count);
    if (exact.size() == 1) {
      text += exact;
    } else {
      text += kWideMark;
      for (const int shift : {16, 8, 0}) text += static_cast<char>((code >> shift) & 0xFF);
    }
    i += static_cast<std::size_t>(count);
  }
  return text;
}

// The tool's text in UTF-16: its bytes read in the ANSI code page, its kept
// characters as they were.
std::wstring WideText(std::string_view text) {
  std::wstring wide;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == kWideMark) {
      const char32_t code = KeptCode(text, at);
      if (code >= 0x10000 && code <= 0x10FFFF) {
        wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        wide += static_cast<wchar_t>(code);
      }
      at += CharBytesAt(text, at);
      continue;
    }
    // A run of the code page's bytes, converted whole: a character may take
    // two of them.
    std::size_t end = text.find(kWideMark, at);
    if (end == std::string_view::npos) end = text.size();
    const int length = static_cast<int>(end - at);
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data() + at, length, nullptr, 0);
    if (units > 0) {
      const std::size_t start = wide.size();
      wide.resize(start + static_cast<std::size_t>(units));
      ::MultiByteToWideChar(CP_ACP, 0, text.data() + at, length, wide.data() + start, units);
    }
    at = end;
  }
  return wide;
}

// The tool's text for a file or a pipe, which take the code page's bytes: a
// kept character as its bytes where the code page holds it (in two bytes, or
// more in UTF-8), else as '?'; each line end as CR LF, as Windows programs
// write text.
std::string AnsiOnly(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += CharBytesAt(text, at)) {
    if (text[at] == kWideMark) {
      const std::wstring units = KeptUnits(KeptCode(text, at));
      const std::string exact = ExactAnsi(units.data(), static_cast<int>(units.size()));
      bytes += exact.empty() ? std::string("?") : exact;
    } else if (text[at] == '\n') {
      bytes += "\r\n";
    } else {
      bytes += text[at];
    }
  }
  return bytes;
}

// The long form of a full path: "\\?\" before a drive, "\\?\UNC\" in
// place of the two backslashes of a share.
std::wstring LongPathForm(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A path in the long form as a user would write it.
std::wstring ShortForm(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// The full path of a name in the long form. A device name (NUL, CON, COM1,
// also with a folder or an extension) is refused before anything
// is opened. A name that is in the long form already goes to the system as
// it was written: that is how a user names a file whose name ends in a dot
// or a blank, which the system's full path would trim.
Status FullPath(const std::string& name, std::wstring* path) {
  const std::wstring wide = WideText(name);
  if (wide.empty()) return ErrorStatus(ERROR_FILE_NOT_FOUND);
  if (NamesNoFile(wide)) return Status::Of(StatusKind::kNotRegular);
  if (wide.starts_with(L"\\\\?\\")) {
    *path = wide;
    return Status::Ok();
  }
  if (NamesDevice(wide)) return Status::Of(StatusKind::kNotRegular);
  std::wstring full(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return LastErrorStatus();
    if (length < full.size()) {
      full.resize(length);
      if (NamesNoFile(full)) return Status::Of(StatusKind::kNotRegular);
      *path = LongPathForm(full);
      return Status::Ok();
    }
    full.resize(std::size_t{length} + 1);
  }
  return ErrorStatus(ERROR_FILENAME_EXCED_RANGE);
}

// The folder part of a full path, with its closing separator, and the name.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}
std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The folder part of a name as it was given, with its separator: empty for
// a bare name. Found in UTF-16, where no byte of another character can look
// like a separator.
std::string GivenFolderOf(const std::string& name) {
  const std::wstring wide = WideText(name);
  const std::size_t separator = wide.find_last_of(L"\\/");
  if (separator == std::wstring::npos) {
    // "C:x.tem" lies in drive C's working folder.
    return wide.size() >= 2 && wide[1] == L':' ? ToolText(wide.substr(0, 2)) : std::string();
  }
  return ToolText(wide.substr(0, separator + 1));
}

}  // namespace varnosk
