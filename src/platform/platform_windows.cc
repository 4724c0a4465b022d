// The platform on Windows: the console through its input records, the one
// command line the system passes, and files opened with no sharing, so that
// no other program can open a template while the tool holds it. An edit is
// staged in a copy beside the file that replaces it with one write-through
// move.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace varnosk {
namespace {

// The largest piece handed to one ReadFile or WriteFile, which count in DWORD.
constexpr std::size_t kMaxTransfer = 1u << 30;

// The system's own words for an error code, on one line and without the
// closing full stop, like the messages of the other systems.
std::string ErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
      0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);

  // Some messages span lines; keep them on one.
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  if (line.empty()) line = "system error " + std::to_string(error);
  return line;
}

Status ErrorStatus(DWORD error) { return Status::Error(ErrorText(error)); }
Status LastErrorStatus() { return ErrorStatus(::GetLastError()); }

OVERLAPPED AtOffset(std::uint64_t offset) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

DWORD PieceSize(std::size_t left) {
  return static_cast<DWORD>(left < kMaxTransfer ? left : kMaxTransfer);
}

Status ReadFully(HANDLE handle, std::uint64_t offset, void* buffer, std::size_t n,
                 std::size_t* read) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED where = AtOffset(offset + done);
    DWORD got = 0;
    if (!::ReadFile(handle, bytes + done, PieceSize(n - done), &got, &where)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;  // a read that starts at the end
      *read = done;
      return ErrorStatus(error);
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  *read = done;
  return Status::Ok();
}

Status WriteFully(HANDLE handle, std::uint64_t offset, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED where = AtOffset(offset + done);
    DWORD put = 0;
    if (!::WriteFile(handle, bytes + done, PieceSize(n - done), &put, &where)) {
      return LastErrorStatus();
    }
    if (put == 0) return ErrorStatus(ERROR_DISK_FULL);
    done += put;
  }
  return Status::Ok();
}

Status FileSize(HANDLE handle, std::uint64_t* size) {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(handle, &value)) return LastErrorStatus();
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return Status::Ok();
}

Status TruncateFile(HANDLE handle, std::uint64_t size) {
  LARGE_INTEGER where;
  where.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, where, nullptr, FILE_BEGIN)) return LastErrorStatus();
  if (!::SetEndOfFile(handle)) return LastErrorStatus();
  return Status::Ok();
}

Status CloseFile(HANDLE& handle) {
  if (handle == INVALID_HANDLE_VALUE) return Status::Ok();
  const BOOL closed = ::CloseHandle(handle);
  // The handle is gone even when CloseHandle reports an error.
  handle = INVALID_HANDLE_VALUE;
  return closed ? Status::Ok() : LastErrorStatus();
}

// The calls of File that a template and an edit's copy share, on the
// handle `handle_`, which the derived class closes.
template <class Base>
class HandleFileOps : public Base {
 public:
  Status Size(std::uint64_t* size) override { return FileSize(handle_, size); }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    return ReadFully(handle_, offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    return WriteFully(handle_, offset, data, n);
  }
  Status Truncate(std::uint64_t size) override { return TruncateFile(handle_, size); }

 protected:
  explicit HandleFileOps(HANDLE handle) : handle_(handle) {}

  HANDLE handle_;
};

class WindowsFile final : public HandleFileOps<File> {
 public:
  explicit WindowsFile(HANDLE handle) : HandleFileOps(handle) {}
  ~WindowsFile() override { (void)CloseFile(handle_); }

  Status Close() override { return CloseFile(handle_); }

  HANDLE handle() const { return handle_; }
};

// The edit's copy, its second name of the old content and the template
// itself are named by full paths in the long form ("\\?\C:\maps\x.tem"),
// which the wide calls take at any length. A template opened by a name
// relative to the working folder may well have a full path past MAX_PATH,
// and every template that opens must be editable.

// A name as the system's ANSI file calls read it, in UTF-16.
std::wstring WideName(const std::string& name) {
  if (name.empty()) return std::wstring();
  const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = static_cast<int>(name.size());
  const int wide = ::MultiByteToWideChar(codePage, 0, name.data(), length, nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(codePage, 0, name.data(), length, converted.data(), wide);
  return converted;
}

// The long form of a full path: "\\?\" before a drive, "\\?\UNC\" in
// place of the two backslashes of a share. A path in that form already, as
// the system gives it for an open file, stays as it is.
std::wstring LongPathForm(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\.\\")) return L"\\\\?\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The text a system call puts into a buffer of the size it is given, and
// whose length it returns; when that is too small, the call returns the size
// it needs instead and is made again. False, with the last error set, when
// the call fails.
template <class Call>
bool GrownResult(Call call, std::wstring* text) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  // A file renamed meanwhile may need more again; a few tries are enough.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      *text = std::move(buffer);
      return true;
    }
    buffer.resize(std::size_t{length} + 1);
  }
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

// The folder part of a full path, with its closing separator.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Sixteen random hex digits for a copy's name, from the system's generator.
std::wstring RandomSuffix() {
  std::random_device random;
  const std::uint64_t value = (std::uint64_t{random()} << 32) ^ std::uint64_t{random()};
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring suffix;
  for (int shift = 60; shift >= 0; shift -= 4) {
    suffix.push_back(kDigits[(value >> shift) & 0xF]);
  }
  return suffix;
}

constexpr const char* kTargetMoved = "another program moved or replaced it meanwhile";

// What tells one file from another on its volume.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;

  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The identity of the file the name leads to, asking for its attributes
// alone, which conflicts with no other program's sharing.
bool IdentityOfName(const std::wstring& path, FileIdentity* identity) {
  if (path.empty()) return false;
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(handle, identity);
  ::CloseHandle(handle);
  return known;
}

// Whether the name leads to the file of that identity.
bool NameLeadsTo(const std::wstring& path, const FileIdentity& identity) {
  FileIdentity found;
  return IdentityOfName(path, &found) && found == identity;
}

// The copy of a template that an edit goes to, beside the template in its
// folder. Replace moves it over the template in one write-through step;
// until Close, a second name keeps the old content, so that Discard can
// still move it back.
class WindowsStagedFile final : public HandleFileOps<StagedFile> {
 public:
  WindowsStagedFile(HANDLE handle, std::wstring copyPath, std::wstring targetPath,
                    FileIdentity original)
      : HandleFileOps(handle),
        copyPath_(std::move(copyPath)),
        targetPath_(std::move(targetPath)),
        original_(original) {}
  ~WindowsStagedFile() override {
    if (!finished_) Discard();
  }

  Status Sync() override { return ::FlushFileBuffers(handle_) ? Status::Ok() : LastErrorStatus(); }

  Status Replace(File& original) override {
    // While the original is held, no other program can move or replace it,
    // so a second name made now surely keeps the old content. A file system
    // without hard links (FAT) gives none, and the edit cannot be undone
    // after the move there.
    for (int attempt = 0; attempt < 100; ++attempt) {
      backupPath_ = FolderOf(copyPath_) + L"~varnosk-" + RandomSuffix() + L".old";
      if (::CreateHardLinkW(backupPath_.c_str(), targetPath_.c_str(), nullptr)) break;
      const DWORD error = ::GetLastError();
      backupPath_.clear();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }

    // Windows replaces no file that is open without delete sharing, so the
    // original's handle goes right before the move. The copy stays open: it
    // shares nothing but the move, so from here on it holds the new file
    // against other programs until Close.
    if (Status closed = original.Close(); !closed.ok()) {
      DropBackup();
      return closed;
    }
    // The name was free for others only since that close; refuse to
    // overwrite a file that another program put in place in that moment.
    if (!NameLeadsTo(targetPath_, original_)) {
      DropBackup();
      return Status::Error(kTargetMoved);
    }
    if (!::MoveFileExW(copyPath_.c_str(), targetPath_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const Status failed = LastErrorStatus();
      DropBackup();
      return failed;
    }
    replaced_ = true;
    return Status::Ok();
  }

  // The move was written through, which includes the folder's entry.
  Status SyncDirectory() override { return Status::Ok(); }

  bool ReplaceCanBeUndone() const override { return !replaced_ || !backupPath_.empty(); }

  void Discard() override {
    if (finished_) return;
    finished_ = true;
    // The copy's handle goes first: a file that is open cannot be replaced.
    (void)CloseFile(handle_);
    if (!replaced_) {
      (void)::DeleteFileW(copyPath_.c_str());
      DropBackup();
      return;
    }
    // Put the old content back under the name. Should that fail, its second
    // name is left, so that nothing of it is lost.
    if (!backupPath_.empty() &&
        ::MoveFileExW(backupPath_.c_str(), targetPath_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      backupPath_.clear();
    }
  }

  Status Close() override {
    if (finished_) return Status::Ok();
    const Status closed = CloseFile(handle_);
    if (!replaced_) {
      // A copy that never took the file's place is of no use to anyone.
      finished_ = true;
      (void)::DeleteFileW(copyPath_.c_str());
      return closed;
    }
    if (!backupPath_.empty()) {
      // Left unfinished on failure, so that Discard can still undo the edit.
      if (!::DeleteFileW(backupPath_.c_str())) return LastErrorStatus();
      backupPath_.clear();
    }
    finished_ = true;
    return closed;
  }

 private:
  void DropBackup() {
    if (!backupPath_.empty()) (void)::DeleteFileW(backupPath_.c_str());
    backupPath_.clear();
  }

  std::wstring copyPath_;
  std::wstring targetPath_;
  std::wstring backupPath_;  // a second name of the old content, or empty
  FileIdentity original_;
  bool replaced_ = false;
  bool finished_ = false;
};

// The full path of the open file with links resolved, or the full form of
// the name when the system cannot tell (wine, for one, gives no final path
// past MAX_PATH); in the long form either way.
Status ResolvedPath(HANDLE handle, const std::string& name, std::wstring* path) {
  std::wstring full;
  const bool resolved = GrownResult(
      [handle](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(handle, buffer, size,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      },
      &full);
  if (!resolved) {
    const std::wstring wide = WideName(name);
    const bool named = GrownResult(
        [&wide](wchar_t* buffer, DWORD size) {
          return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
        },
        &full);
    if (!named) return LastErrorStatus();
  }
  *path = LongPathForm(full);
  return Status::Ok();
}

Status CopyContent(File& from, HANDLE to) {
  std::uint64_t size = 0;
  if (Status s = from.Size(&size); !s.ok()) return s;
  // A bounded buffer, so memory does not grow with the file.
  std::vector<unsigned char> buffer(64 * 1024);
  std::uint64_t offset = 0;
  while (offset < size) {
    const std::uint64_t left = size - offset;
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    std::size_t got = 0;
    if (Status s = from.ReadAt(offset, buffer.data(), want, &got); !s.ok()) return s;
    if (got == 0) break;  // the file shrank meanwhile
    if (Status s = WriteFully(to, offset, buffer.data(), got); !s.ok()) return s;
    offset += got;
  }
  return Status::Ok();
}

// Gives the copy the access rules set on the file itself; those that it
// inherits from the folder it has already, as a file made there. Where the
// file system keeps no rules, there is nothing to do.
void CopyAccessRules(HANDLE from, HANDLE to) {
  PACL rules = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &rules,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (rules != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, rules, nullptr);
  }
  ::LocalFree(descriptor);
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
  return FALSE;  // the system's own handling follows
}

class WindowsPlatform final : public Platform {
 public:
  bool InputIsConsole() override {
    DWORD mode = 0;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
  }

  void WaitForKeyPress() override {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD savedMode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &savedMode)) {
      return;
    }
    waitingInput = input;
    savedInputMode = savedMode;
    ::SetConsoleCtrlHandler(OnConsoleEventDuringWait, TRUE);
    // Ctrl+C is a key like any other here, not a signal that ends the run.
    ::SetConsoleMode(input, savedMode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));

    while (true) {
      // The handle is signalled while input records are waiting, so the wait
      // costs no processor time.
      if (::WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0) break;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!::ReadConsoleInputA(input, &record, 1, &got)) break;
      if (got == 1 && IsCountingKeyPress(record)) {
        DropKeyReleases(input);
        break;
      }
    }

    ::SetConsoleMode(input, savedMode);
    ::SetConsoleCtrlHandler(OnConsoleEventDuringWait, FALSE);
  }

  bool FileExists(const std::string& name) override {
    if (name.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  Status OpenExclusive(const std::string& name, std::unique_ptr<File>* file) override {
    // Share mode 0: no other handle to the file may exist now, and none can
    // be opened while this one lives.
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
    auto opened = std::make_unique<WindowsFile>(handle);
    // A device name such as CON, NUL or a pipe opens too; it is no template.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return ErrorStatus(ERROR_INVALID_FUNCTION);
    // The read-only attribute holds for every user; a system that lets an
    // administrator open such a file for writing (wine as root) is not
    // followed in that.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return ErrorStatus(ERROR_ACCESS_DENIED);
    }
    *file = std::move(opened);
    return Status::Ok();
  }

  Status ReadWholeFile(const std::string& name, std::size_t limit,
                       std::vector<std::uint8_t>* data) override {
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
    WindowsFile file(handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK) return ErrorStatus(ERROR_INVALID_FUNCTION);
    data->assign(limit + 1, 0);
    std::size_t read = 0;
    if (Status s = file.ReadAt(0, data->data(), data->size(), &read); !s.ok()) return s;
    data->resize(read);
    return Status::Ok();
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    FileIdentity first;
    FileIdentity second;
    return IdentityOfName(WideName(a), &first) && IdentityOfName(WideName(b), &second) &&
           first == second;
  }

  Status WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& data) override {
    const std::wstring wide = WideName(name);
    std::wstring full;
    if (wide.empty() ||
        !GrownResult([&wide](wchar_t* buffer, DWORD size) {
          return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
        }, &full)) {
      return wide.empty() ? ErrorStatus(ERROR_FILE_NOT_FOUND) : LastErrorStatus();
    }
    const std::wstring target = LongPathForm(full);
    // The new file lies beside the old one, so the move stays in one folder.
    std::wstring newPath;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      newPath = FolderOf(target) + L"~varnosk-" + RandomSuffix() + L".new";
      handle = ::CreateFileW(newPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
          ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return LastErrorStatus();
      }
    }
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
    WindowsFile written(handle);
    Status result = written.WriteAt(0, data.data(), data.size());
    if (result.ok() && !::FlushFileBuffers(handle)) result = LastErrorStatus();
    if (Status closed = written.Close(); result.ok() && !closed.ok()) result = closed;
    if (result.ok() && !::MoveFileExW(newPath.c_str(), target.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      result = LastErrorStatus();
    }
    if (!result.ok()) (void)::DeleteFileW(newPath.c_str());
    return result;
  }

  Status StageCopy(const std::string& name, File& original,
                   std::unique_ptr<StagedFile>* staged) override {
    auto* source = dynamic_cast<WindowsFile*>(&original);
    if (source == nullptr) return Status::Error("not a file of this system");

    // The copy lies beside the file itself, so the move stays within one
    // folder and a linked template is replaced where it lies.
    std::wstring targetPath;
    if (Status s = ResolvedPath(source->handle(), name, &targetPath); !s.ok()) return s;
    const std::wstring folder = FolderOf(targetPath);

    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(source->handle(), &info)) return LastErrorStatus();
    // Hidden, system and the like go with the content; the copy's name
    // alone tells it is temporary.
    const DWORD attributes =
        info.dwFileAttributes &
        (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

    // CREATE_NEW under a random name: nothing placed there beforehand can be
    // reused. The copy shares only deletion, which the move needs.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring copyPath;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      copyPath = folder + L"~varnosk-" + RandomSuffix() + L".tmp";
      handle = ::CreateFileW(copyPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                             FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
        return LastErrorStatus();
      }
    }
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
    auto copy = std::make_unique<WindowsStagedFile>(
        handle, copyPath, targetPath,
        FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow});

    // The copy keeps the file's creation time, so the edit reads as a change
    // of the same file.
    FILE_BASIC_INFO times = {};
    times.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    times.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    (void)::SetFileInformationByHandle(handle, FileBasicInfo, &times, sizeof times);
    CopyAccessRules(source->handle(), handle);

    if (Status s = CopyContent(original, handle); !s.ok()) return s;
    *staged = std::move(copy);
    return Status::Ok();
  }

 protected:
  Status WriteConsole(std::string_view text) override {
    return WriteText(::GetStdHandle(STD_OUTPUT_HANDLE), text);
  }

  void WriteErrorLine(std::string_view line) override {
    (void)WriteText(::GetStdHandle(STD_ERROR_HANDLE), std::string(line) + "\n");
  }

 private:
  // The output and the error stream take text alike: a console as
  // characters, a file or a pipe as the bytes they are.
  static Status WriteText(HANDLE output, std::string_view text) {
    // No handle at all (a program started without one): the text has
    // nowhere to go, which is a failure like a closed output.
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
      return ErrorStatus(ERROR_INVALID_HANDLE);
    }
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) return WriteToConsole(output, text);
    return WriteAllBytes(output, text);
  }

  // A file or a pipe gets the bytes as they are, with bare line feeds.
  static Status WriteAllBytes(HANDLE output, std::string_view text) {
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

  // The tool's text is in the ANSI code page, the console shows its own
  // code page; going through UTF-16 shows every character as meant. Text
  // that does not convert goes as bytes, which the console takes too.
  static Status WriteToConsole(HANDLE output, std::string_view text) {
    if (text.size() > kMaxTransfer) return WriteAllBytes(output, text);
    const int length = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return WriteAllBytes(output, text);
    std::wstring converted(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, converted.data(), wide);
    const wchar_t* next = converted.data();
    DWORD left = static_cast<DWORD>(wide);
    while (left > 0) {
      DWORD put = 0;
      if (!::WriteConsoleW(output, next, left, &put, nullptr)) return LastErrorStatus();
      if (put == 0) return ErrorStatus(ERROR_WRITE_FAULT);
      next += put;
      left -= put;
    }
    return Status::Ok();
  }

  // The release of the key that ended the wait, and whatever else that is
  // no key press, when already in the input: taken too, so nothing of the
  // press is left for the program that reads the console next.
  static void DropKeyReleases(HANDLE input) {
    while (true) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!::PeekConsoleInputA(input, &record, 1, &got) || got == 0) return;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
      if (!::ReadConsoleInputA(input, &record, 1, &got)) return;
    }
  }
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<WindowsPlatform>(); }

ArgumentList ProgramArguments(int argc, char** argv) {
  // The C runtime's own split follows other rules; the tool splits the line
  // the system passed by its own.
  (void)argc, (void)argv;
  std::string programPath;
  std::vector<char> buffer(MAX_PATH + 1);
  while (true) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) {
      programPath.assign(buffer.data(), length);
      break;
    }
    if (buffer.size() > 32768) break;
    buffer.resize(buffer.size() * 2);
  }
  const char* line = ::GetCommandLineA();
  return SplitCommandLine(line == nullptr ? "" : line, std::move(programPath));
}

}  // namespace varnosk
