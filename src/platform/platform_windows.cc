// The platform on Windows: the command line the system passes in UTF-16,
// and files through the wide calls, named by full paths in the long form
// ("\\?\C:\maps\x.tem"), which the wide calls take at any length. Text and
// names lie in text_windows.cc, security descriptors in security_windows.cc,
// the console in console_windows.cc.
//
// A template is held by a handle that shares nothing with other programs
// but deletion, which the replace needs. A new file is made beside it under
// a hidden name of its own and marked for deletion at once, so it goes with the
// process until it takes the name. It takes the name through its own handle
// while the template is still held: in one step where the system renames
// over an open file (POSIX semantics, Windows 10 and later on NTFS), else
// in two, the template moved aside through its own handle and the new file
// renamed into the free name.

#include "platform/calls_windows.h"

#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_windows.h"
#include "platform/platform.h"
#include "platform/security_windows.h"
#include "platform/text_windows.h"

namespace varnosk {
namespace {

// The attributes a user sets on a file that an edit keeps; read-only never
// reaches an edit, and the rest belong to the file system.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes that tell whether a file is still as it was: those kept,
// and read-only, which another program may set meanwhile. Not the archive
// mark, which the file system sets by itself when a name is made or moved.
constexpr DWORD kComparedAttributes =
    (kKeptAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) | FILE_ATTRIBUTE_READONLY;

// FileRenameInfoEx and its flags (Windows 10 1709 and later), which older
// headers lack.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// --- Files ------------------------------------------------------------------

// What tells one file from another: its volume and its number there.
bool IdentityOf(HANDLE handle, FileIdentity* identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  *identity = {info.dwVolumeSerialNumber,
               (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// Opens a path for its attributes alone, which no other program's sharing
// keeps out, following links or not.
HANDLE OpenForAttributes(const std::wstring& path, bool followLinks) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// The identity of the file the path leads to.
bool IdentityOfPath(const std::wstring& path, bool followLinks, FileIdentity* identity) {
  const HANDLE handle = OpenForAttributes(path, followLinks);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(handle, identity);
  ::CloseHandle(handle);
  return known;
}

// Whether the error says that nothing has the name, or that the name
// cannot lead anywhere.
bool NamesNothing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME;
}

// What the open handle is. A reparse point is a link (symbolic link or
// junction) unless a file system keeps a file its own way there
// (deduplicated, in the cloud).
Status LookOf(HANDLE handle, FileLook* look) {
  DWORD attributes = 0;
  if (!IdentityOf(handle, &look->identity, &attributes)) return LastErrorStatus();
  look->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
       tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    look->kind = FileKind::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    look->kind = FileKind::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0 || ::GetFileType(handle) != FILE_TYPE_DISK) {
    look->kind = FileKind::kOther;
  } else {
    look->kind = FileKind::kFile;
  }
  return Status::Ok();
}

// An open that another handle's sharing refused, in the tool's words.
Status OpenFailure(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Status::Of(StatusKind::kOpenElsewhere);
  }
  return ErrorStatus(error);
}

// A replace or removal that another program's handle or mapped view keeps
// from happening: the system says only "Access is denied".
Status ReplaceFailure(DWORD error) {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
      error == ERROR_USER_MAPPED_FILE || error == ERROR_LOCK_VIOLATION) {
    return Status::Of(StatusKind::kOpenElsewhere);
  }
  return ErrorStatus(error);
}

OVERLAPPED AtOffset(std::uint64_t offset) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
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

// A file time (100-nanosecond steps since 1601) in nanoseconds since 1970.
std::int64_t TimeValue(std::int64_t fileTime) {
  constexpr std::int64_t kStepsBefore1970 = 116444736000000000;
  return (fileTime - kStepsBefore1970) * 100;
}
std::int64_t TimeValue(const LARGE_INTEGER& time) { return TimeValue(time.QuadPart); }

// Marks the file to go when its last handle closes, or takes the mark away.
bool SetDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// How a rename treats a file that has the name already.
enum class Rename {
  kToFreeName,   // refuses
  kReplace,      // replaces it where no handle holds it open
  kReplaceOpen,  // replaces it even while it is open (POSIX semantics)
};

// Renames the file open as `handle` to the full path in one step. Returns
// the system's error, or ERROR_SUCCESS.
DWORD RenameOpenFile(HANDLE handle, const std::wstring& path, Rename how) {
  const DWORD nameBytes = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first field is the flags of FileRenameInfoEx, or ReplaceIfExists.
  const DWORD flags = how == Rename::kReplaceOpen ? kRenameReplaceIfExists | kRenamePosixSemantics
                      : how == Rename::kReplace   ? 1
                                                  : 0;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = nameBytes;
  std::memcpy(info->FileName, path.data(), nameBytes);
  const BOOL renamed = ::SetFileInformationByHandle(
      handle, how == Rename::kReplaceOpen ? kFileRenameInfoEx : FileRenameInfo, info,
      static_cast<DWORD>(buffer.size()));
  return renamed ? ERROR_SUCCESS : ::GetLastError();
}

// Whether a call failed because the system or the file system has no such
// call (no rename over an open file, no reopen of a handle).
bool NoSuchCall(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether a link failed because the file system has no hard links (FAT,
// exFAT).
bool NoHardLinks(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether two names are one on this system: case does not count.
bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// --- The hidden names of a write ---------------------------------------------
//
// Each is "~varnosk-", a key made from the file's own long name, and a kind:
// ".tmp" for the new file, ".bak" for a second name of the old content (a
// hard link), ".old" for the old file moved aside. They are always the same
// for one file, never random, so that what a run ended on the way leaves is
// found by the next run on that file. The old file moved aside carries its
// 8.3 short name too, where it has one ("~varnosk-long name.tem=LONGNA~1.TEM.old"):
// that name goes with the file, and a run given it must still find the old
// content. A name too long for the 255 characters of a name keeps its start
// and a hash of the whole.

constexpr std::wstring_view kHiddenStart = L"~varnosk-";
constexpr std::wstring_view kNewKind = L".tmp";
constexpr int kNewNames = 9;  // ".tmp", then ".2.tmp" to ".9.tmp" where taken
constexpr std::wstring_view kLinkedKind = L".bak";
constexpr std::wstring_view kMovedKind = L".old";
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kHashLength = 9;  // "~" and eight hex digits

// Why a move to a hidden name is refused.
constexpr const char* kHiddenNameTaken =
    " already has one of the hidden names of the file; nothing was moved";
constexpr const char* kMoveThroughLink =
    "this system replaces an open file only by moving it aside for a moment, which a run "
    "ended then could not undo from a link; nothing was moved (edit the file where it lies)";

// FNV-1a of the name in capitals, as "~" and eight hex digits: one for a
// name however it is typed.
std::wstring NameHash(std::wstring_view name) {
  std::wstring upper(name);
  if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  std::uint32_t hash = 2166136261u;
  for (const wchar_t unit : upper) hash = (hash ^ static_cast<std::uint16_t>(unit)) * 16777619u;
  std::wstring text = L"~";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text.push_back(L"0123456789abcdef"[(hash >> shift) & 0xF]);
  }
  return text;
}

// The hidden name of that kind for the file named `name` (its long name),
// whose distinct short name is `shortName` (or empty).
std::wstring HiddenName(std::wstring_view name, std::wstring_view kind,
                        std::wstring_view shortName = {}) {
  const std::size_t around =
      kHiddenStart.size() + kind.size() + (shortName.empty() ? 0 : shortName.size() + 1);
  std::wstring hidden(kHiddenStart);
  if (around + name.size() <= kMaxNameLength) {
    hidden += name;
  } else {
    std::size_t keep = kMaxNameLength - around - kHashLength;
    if (keep > 0 && IS_HIGH_SURROGATE(name[keep - 1])) --keep;
    hidden += name.substr(0, keep);
    hidden += NameHash(name);
  }
  if (!shortName.empty()) {
    hidden += L'=';
    hidden += shortName;
  }
  hidden += kind;
  return hidden;
}

// What the hidden name of an old file moved aside tells: the key of its
// long name (the whole name where it fitted) and its short name, if it
// had one. False for any other name.
bool PartsOfMovedAside(std::wstring_view hidden, std::wstring* key, std::wstring* shortName) {
  if (hidden.size() <= kHiddenStart.size() + kMovedKind.size() ||
      hidden.substr(0, kHiddenStart.size()) != kHiddenStart ||
      hidden.substr(hidden.size() - kMovedKind.size()) != kMovedKind) {
    return false;
  }
  std::wstring_view middle = hidden.substr(
      kHiddenStart.size(), hidden.size() - kHiddenStart.size() - kMovedKind.size());
  shortName->clear();
  // A short name has no "=" and, being made for a long name, a "~".
  const std::size_t separator = middle.rfind(L'=');
  if (separator != std::wstring_view::npos) {
    const std::wstring_view tail = middle.substr(separator + 1);
    if (!tail.empty() && tail.size() <= 12 && tail.find(L'~') != std::wstring_view::npos) {
      *shortName = tail;
      middle = middle.substr(0, separator);
    }
  }
  *key = middle;
  return !key->empty();
}

// The kind of the new file's hidden name tried in the nth place.
std::wstring NewKind(int n) {
  return n == 1 ? std::wstring(kNewKind) : L"." + std::to_wstring(n) + std::wstring(kNewKind);
}

// Whether the key is a long name cut short and hashed, not the whole one.
bool KeyIsCut(std::wstring_view key, std::wstring_view shortName) {
  return HiddenName(key, kMovedKind, shortName).size() == kMaxNameLength &&
         key.size() > kHashLength && key[key.size() - kHashLength] == L'~';
}

// The old files moved aside in `folder` (long form, ending in '\') that a
// write to the file of that long name or short name made: their full
// paths, those of the long name first.
std::vector<std::wstring> MovedAsideIn(const std::wstring& folder, std::wstring_view longName,
                                       std::wstring_view shortName) {
  std::vector<std::wstring> byLong;
  std::vector<std::wstring> byShort;
  WIN32_FIND_DATAW data;
  const std::wstring pattern =
      folder + std::wstring(kHiddenStart) + L"*" + std::wstring(kMovedKind);
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return byLong;
  do {
    std::wstring key;
    std::wstring itsShort;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !PartsOfMovedAside(data.cFileName, &key, &itsShort)) {
      continue;
    }
    if (!longName.empty() && SameName(HiddenName(longName, kMovedKind, itsShort), data.cFileName)) {
      byLong.push_back(folder + data.cFileName);
    } else if (!shortName.empty() && !itsShort.empty() && SameName(itsShort, shortName)) {
      byShort.push_back(folder + data.cFileName);
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  byLong.insert(byLong.end(), byShort.begin(), byShort.end());
  return byLong;
}

// The long name and the distinct short 8.3 name (or empty) of the entry
// at `path`, as its folder keeps them. False where it cannot tell.
bool EntryNamesOf(const std::wstring& path, std::wstring* longName, std::wstring* shortName) {
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoStandard, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  *longName = data.cFileName;
  shortName->clear();
  if (data.cAlternateFileName[0] != L'\0' && !SameName(data.cAlternateFileName, data.cFileName)) {
    *shortName = data.cAlternateFileName;
  }
  return !longName->empty();
}

// What an open file carries besides its content: the owner and group, the
// access list with its protection and inheritance, and the attributes that
// tell whether it is still as it was. Windows has no mode, no extended
// attributes a user sets and no quota project: those stay zero.
Status MetadataOf(HANDLE handle, FileMetadata* metadata) {
  *metadata = {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return LastErrorStatus();
  metadata->flags = info.dwFileAttributes & kComparedAttributes;
  return SecurityOf(handle, metadata);
}


// The calls that every open file of this platform shares, on `handle_`,
// which it closes.
template <class Base>
class HandleFile : public Base {
 public:
  ~HandleFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  HANDLE handle() const { return handle_; }

  Status Size(std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(handle_, &value)) return LastErrorStatus();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return Status::Ok();
  }
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override {
    return ReadFully(handle_, offset, buffer, n, read);
  }
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    return WriteFully(handle_, offset, data, n);
  }
  Status Truncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
      return LastErrorStatus();
    }
    return Status::Ok();
  }
  Status Sync() override { return ::FlushFileBuffers(handle_) ? Status::Ok() : LastErrorStatus(); }
  Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) override {
    std::uint64_t size = 0;
    if (Status sized = Size(&size); !sized.ok()) return sized;
    *start = from < size ? from : size;
    *end = size;
    if (from >= size) return Status::Ok();
    // The first range that holds data, of those from `from` to the end; a
    // file system that cannot tell (or a file that is not sparse) answers
    // with all of it.
    FILE_ALLOCATED_RANGE_BUFFER wanted = {};
    wanted.FileOffset.QuadPart = static_cast<LONGLONG>(from);
    wanted.Length.QuadPart = static_cast<LONGLONG>(size - from);
    FILE_ALLOCATED_RANGE_BUFFER found = {};
    DWORD returned = 0;
    const BOOL asked = ::DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &wanted,
                                         sizeof wanted, &found, sizeof found, &returned, nullptr);
    if (!asked && ::GetLastError() != ERROR_MORE_DATA) return Status::Ok();
    if (returned < sizeof found) {  // nothing but a hole up to the end
      *start = size;
      return Status::Ok();
    }
    const auto first = static_cast<std::uint64_t>(found.FileOffset.QuadPart);
    const std::uint64_t last = first + static_cast<std::uint64_t>(found.Length.QuadPart);
    *start = first > from ? first : from;
    if (last < size) *end = last;
    return Status::Ok();
  }
  Status State(FileState* state) override {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return LastErrorStatus();
    }
    if (Status sized = Size(&state->size); !sized.ok()) return sized;
    state->modified = TimeValue(basic.LastWriteTime);
    state->changed = TimeValue(basic.ChangeTime);
    return Status::Ok();
  }
  Status Look(FileLook* look) override { return LookOf(handle_, look); }
  Status Metadata(FileMetadata* metadata) override { return MetadataOf(handle_, metadata); }
  // No other program can open a held file at all, so there is nothing
  // more to tell.
  Status CheckAlone() override { return Status::Ok(); }
  Status Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Ok();
    const BOOL closed = ::CloseHandle(handle_);
    // The handle is gone even when CloseHandle reports an error.
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? Status::Ok() : LastErrorStatus();
  }
  std::intptr_t SystemHandle() const override { return reinterpret_cast<std::intptr_t>(handle_); }

 protected:
  explicit HandleFile(HANDLE handle) : handle_(handle) {}

  HANDLE handle_;
};

// A file opened by name: what it is, to tell whether a name still leads to
// it, and where it was opened.
class WindowsFile final : public HandleFile<File> {
 public:
  WindowsFile(HANDLE handle, std::wstring path) : HandleFile(handle), path_(std::move(path)) {}

  const std::wstring& path() const { return path_; }  // long form, as opened

 private:
  std::wstring path_;
};

// A staged write: the folder, held open so that it can be neither moved nor
// removed meanwhile; the name in it; the new file, made under a random name
// of its own and marked to go when its handle closes until it is to outlive
// the run; and the handle of the file being replaced, which the caller
// holds, through which that file is copied and moved. Each move goes
// through a handle where the system offers one, so that it moves the file
// meant whatever has happened to the names meanwhile.
class WindowsStaging final : public Staging {
 public:
  WindowsStaging(HANDLE folderHandle, std::wstring folderThere, std::wstring nameThere,
                 std::wstring shortThere, bool throughLink, std::string shown, HANDLE replaced,
                 std::unique_ptr<WindowsFile> content)
      : folder_(folderHandle),
        folderPath_(std::move(folderThere)),
        name_(std::move(nameThere)),
        shortName_(std::move(shortThere)),
        throughLink_(throughLink),
        shownFolder_(std::move(shown)),
        old_(replaced),
        content_(std::move(content)) {}
  ~WindowsStaging() override { ::CloseHandle(folder_); }

  File& Content() override { return *content_; }
  std::unique_ptr<File> TakeContent() override { return std::move(content_); }

  Status LookAt(StagedName name, FileIdentity* identity) override {
    *identity = {};
    const std::wstring path = PathOf(name);
    if (path.empty()) return Status::Ok();
    const HANDLE handle = OpenForAttributes(path, false);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::Ok()
                                                                              : ErrorStatus(error);
    }
    const Status known = IdentityOf(handle, identity) ? Status::Ok() : LastErrorStatus();
    ::CloseHandle(handle);
    return known;
  }

  // The hidden names of the file's own: the new file's where it has the
  // name tried first, the old content's second name, and the old file
  // moved aside under its long name or its short one.
  Status LookAtLeftovers(std::vector<Leftover>* found) override {
    found->clear();
    std::vector<std::wstring> names;
    for (int n = 1; n <= kNewNames; ++n) {
      names.push_back(folderPath_ + HiddenName(name_, NewKind(n)));
    }
    names.push_back(folderPath_ + HiddenName(name_, kLinkedKind));
    for (std::wstring& moved : MovedAsideIn(folderPath_, name_, shortName_)) {
      names.push_back(std::move(moved));
    }
    for (const std::wstring& left : names) {
      if (left == OwnPath() || (!asidePath_.empty() && left == asidePath_)) continue;
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      if (!::GetFileAttributesExW(left.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
        return ErrorStatus(error);
      }
      if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
        continue;
      }
      ULARGE_INTEGER size = {};
      size.LowPart = data.nFileSizeLow;
      size.HighPart = data.nFileSizeHigh;
      ULARGE_INTEGER written = {};
      written.LowPart = data.ftLastWriteTime.dwLowDateTime;
      written.HighPart = data.ftLastWriteTime.dwHighDateTime;
      found->push_back({ToolText(ShortForm(left)),
                        {size.QuadPart, TimeValue(static_cast<std::int64_t>(written.QuadPart)), 0}});
    }
    return Status::Ok();
  }
  bool Has(StagedName name) const override {
    switch (name) {
      case StagedName::kTarget:
        return true;
      case StagedName::kOwn:
        return where_ == Where::kOwnName && !marked_;
      case StagedName::kAside:
        return !asidePath_.empty();
    }
    return false;
  }

  std::string ShownPath(StagedName name) const override {
    return shownFolder_ + ToolText(NameOf(PathOf(name)));
  }

  // Every byte of a copy passes through the run here.
  Status CopyRange(std::uint64_t, std::uint64_t, std::uint64_t* copied) override {
    *copied = 0;
    return Status::Unsupported("the system copies no part of a file by itself");
  }

  // A sparse file keeps its holes only where the new file is sparse before
  // anything is written to it.
  Status CopyEarlyFlags() override {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(old_, FileBasicInfo, &basic, sizeof basic)) {
      return LastErrorStatus();
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) return Status::Ok();
    DWORD returned = 0;
    if (!::DeviceIoControl(Own(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      const DWORD error = ::GetLastError();
      // A file system without sparse files gets the holes as zeros.
      if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
        return ErrorStatus(error);
      }
    }
    return Status::Ok();
  }

  // The access list travels in the security descriptor; no extended
  // attributes are read or kept.
  MetadataCarried Carried() override { return MetadataCarried(); }

  Status CopyMetadata(bool ownerRequired) override {
    // The attributes and the creation time, so that the edit reads as a
    // change of the same file.
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(old_, FileBasicInfo, &basic, sizeof basic)) {
      return LastErrorStatus().During("keep the attributes of");
    }
    FILE_BASIC_INFO given = {};
    given.CreationTime = basic.CreationTime;
    given.FileAttributes = basic.FileAttributes & kKeptAttributes;
    if (given.FileAttributes == 0) given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(Own(), FileBasicInfo, &given, sizeof given)) {
      return LastErrorStatus().During("keep the attributes of");
    }
    // The access rules last: until now the new file was its owner's alone.
    return CopyDescriptor(old_, Own(), ownerRequired);
  }

  // The new file has had its own name from the start, marked to go with
  // its handle: the name outlives the run once the mark is taken away.
  Status NameContent() override {
    if (!marked_) return Status::Ok();
    if (!SetDeleteOnClose(Own(), false)) return LastErrorStatus();
    marked_ = false;
    return Status::Ok();
  }

  Status Exchange() override { return Status::Unsupported("the system swaps no two names"); }

  // The second name has a kind of its own: a removed link's name stays
  // taken while the file is open, and the move aside may follow.
  Status LinkAside() override {
    std::wstring aside = folderPath_ + HiddenName(name_, kLinkedKind);
    if (!::CreateHardLinkW(aside.c_str(), Target().c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      if (NoHardLinks(error)) return Status::Unsupported(ErrorText(error));
      return NameTakenOr(error, aside);
    }
    asidePath_ = std::move(aside);
    asideMoved_ = false;
    return Status::Ok();
  }

  // Only to the one name the next run looks for: where a file has it, or
  // the next run could not get from the name it is given to this folder
  // (a link into it), nothing moves.
  Status MoveAside() override {
    if (old_ == INVALID_HANDLE_VALUE) return ErrorStatus(ERROR_FILE_NOT_FOUND);
    if (throughLink_) return Status::Error(kMoveThroughLink);
    // One the next run could take for this one: under the long name with
    // another short name, or under the short name with another long one.
    if (const std::vector<std::wstring> earlier = MovedAsideIn(folderPath_, name_, shortName_);
        !earlier.empty()) {
      return NameTakenOr(ERROR_ALREADY_EXISTS, earlier.front());
    }
    std::wstring aside = folderPath_ + HiddenName(name_, kMovedKind, shortName_);
    if (const DWORD error = RenameOpenFile(old_, aside, Rename::kToFreeName);
        error != ERROR_SUCCESS) {
      return NameTakenOr(error, aside);
    }
    asidePath_ = std::move(aside);
    asideMoved_ = true;
    return Status::Ok();
  }

  Status RenameOver() override {
    // POSIX semantics replace the old file while this run holds it (Windows
    // 10 and later on NTFS); a plain replace refuses an open file, which
    // the old one is, so there the old file must move aside first.
    DWORD error = RenameOpenFile(Own(), Target(), Rename::kReplaceOpen);
    if (error != ERROR_SUCCESS && NoSuchCall(error)) {
      error = RenameOpenFile(Own(), Target(), Rename::kReplace);
      if (error == ERROR_ACCESS_DENIED || NoSuchCall(error)) {
        return Status::Unsupported("the system replaces no file that is open");
      }
    }
    if (error != ERROR_SUCCESS) return ReplaceFailure(error);
    where_ = Where::kTargetName;
    return Status::Ok();
  }

  Status LinkAtTarget() override {
    // A file marked to go cannot be linked: the mark is taken away for the
    // link and given back, so the file's own name still goes with it.
    const bool wasMarked = marked_;
    if (Status named = NameContent(); !named.ok()) return named;
    const bool linked = ::CreateHardLinkW(Target().c_str(), OwnPath().c_str(), nullptr) != 0;
    const DWORD error = linked ? ERROR_SUCCESS : ::GetLastError();
    if (wasMarked) marked_ = SetDeleteOnClose(Own(), true);
    if (!linked) return NoHardLinks(error) ? Status::Unsupported(ErrorText(error)) : ErrorStatus(error);
    return Status::Ok();
  }

  Status RenameNoReplace() override {
    const DWORD error = RenameOpenFile(Own(), Target(), Rename::kToFreeName);
    if (error == ERROR_SUCCESS) {
      where_ = Where::kTargetName;
      return Status::Ok();
    }
    if (old_ != INVALID_HANDLE_VALUE && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      return Status::Of(StatusKind::kMovedMeanwhile);
    }
    return ErrorStatus(error);
  }

  // Never in one step over the name, which would take whatever another
  // program saved there the moment before: the new file leaves it through
  // its own handle, and the old content takes it only where it is free.
  Status RenameAsideBack() override {
    if (asidePath_.empty()) return Status::Error("the old content has no name left");
    const std::wstring target = Target();
    const bool editHadTheName = where_ == Where::kTargetName;
    if (editHadTheName) {
      if (const DWORD error = RenameOpenFile(Own(), OwnPath(), Rename::kToFreeName);
          error != ERROR_SUCCESS) {
        return ErrorStatus(error);
      }
      where_ = Where::kOwnName;
    }
    const DWORD error = RenameOld(target, Rename::kToFreeName);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      // Another program's file has the name: it stays, and the old content
      // keeps its hidden name.
      return Status::Of(StatusKind::kMovedMeanwhile);
    }
    if (error != ERROR_SUCCESS) {
      // The new content takes the free name again rather than leave it empty.
      if (editHadTheName && RenameOpenFile(Own(), target, Rename::kToFreeName) == ERROR_SUCCESS) {
        where_ = Where::kTargetName;
      }
      return ReplaceFailure(error);
    }
    asidePath_.clear();
    return Status::Ok();
  }

  // The name is removed as it is: the layer above has just looked at it.
  // (A removal through a handle of the file looked at would close that
  // moment too, but wine at least refuses it for a file with a view mapped,
  // which a removal by the name is not.)
  Status Remove(StagedName name, const FileIdentity& identity) override {
    (void)identity;
    if (name == StagedName::kOwn && where_ == Where::kOwnName) {
      // Through the handle: the name goes when it closes, or the process ends.
      if (marked_) return Status::Ok();
      if (!SetDeleteOnClose(Own(), true)) return LastErrorStatus();
      marked_ = true;
      return Status::Ok();
    }
    const std::wstring path = PathOf(name);
    if (path.empty()) return Status::Ok();
    // The name goes once the file's last handle closes, this run's too.
    if (!::DeleteFileW(path.c_str())) return ReplaceFailure(::GetLastError());
    if (name == StagedName::kAside) asidePath_.clear();
    if (name == StagedName::kTarget && where_ == Where::kTargetName) where_ = Where::kNoName;
    return Status::Ok();
  }

  Status SyncFolder() override {
    if (::FlushFileBuffers(folder_)) return Status::Ok();
    // NTFS keeps a rename in its journal, and flushes no folder on its own
    // (it answers that it cannot): the new file's own flush has gone before.
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_HANDLE) {
      return Status::Ok();
    }
    return ErrorStatus(error);
  }

 private:
  // Where the new file's name is.
  enum class Where {
    kOwnName,
    kTargetName,
    kNoName,  // replaced by the old content coming back
  };

  std::wstring Target() const { return folderPath_ + name_; }
  HANDLE Own() const { return content_->handle(); }

  // A hidden name that a file has already is left as it is and named.
  Status NameTakenOr(DWORD error, const std::wstring& hidden) const {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return Status::Error("\"" + shownFolder_ + ToolText(NameOf(hidden)) + "\"" +
                           kHiddenNameTaken);
    }
    return ReplaceFailure(error);
  }
  const std::wstring& OwnPath() const { return content_->path(); }

  std::wstring PathOf(StagedName name) const {
    switch (name) {
      case StagedName::kTarget:
        return Target();
      case StagedName::kOwn:
        return content_ ? content_->path() : std::wstring();
      case StagedName::kAside:
        return asidePath_;
    }
    return std::wstring();
  }

  // Renames the old content from its hidden name: through the old file's
  // own handle where it was moved there through it, else opened by that
  // name, which is the old file's alone.
  DWORD RenameOld(const std::wstring& to, Rename how) {
    if (asideMoved_) return RenameOpenFile(old_, to, how);
    const HANDLE old = ::CreateFileW(asidePath_.c_str(), DELETE | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return ::GetLastError();
    const DWORD error = RenameOpenFile(old, to, how);
    ::CloseHandle(old);
    return error;
  }

  const HANDLE folder_;
  const std::wstring folderPath_;  // long form, ending in '\'
  const std::wstring name_;       // the file's own long name
  const std::wstring shortName_;  // its distinct short name, or empty
  const bool throughLink_;        // named by a link that lies elsewhere
  const std::string shownFolder_;  // as a line shows it: as given, or empty
  const HANDLE old_;               // the file being replaced, or INVALID_HANDLE_VALUE
  std::unique_ptr<WindowsFile> content_;
  Where where_ = Where::kOwnName;
  bool marked_ = true;       // the new file goes when its handle closes
  std::wstring asidePath_;   // the old content's hidden name, or empty
  bool asideMoved_ = false;  // moved there through its handle, not linked
};

// The full path of an open file with links resolved, in the long form, or
// empty where the system cannot tell. A path that leads to another file, or
// to none, is no answer either: wine drops the dots and blanks at the end of
// a name ("b.tem." for "b.tem"), which Windows keeps.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(),
                                                     static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      const std::wstring final = LongPathForm(path);
      FileIdentity opened;
      FileIdentity named;
      if (!IdentityOf(handle, &opened) || !IdentityOfPath(final, false, &named) ||
          !(named == opened)) {
        return std::wstring();
      }
      return final;
    }
    path.resize(std::size_t{length} + 1);
  }
  return std::wstring();
}

// A name's file found, held by a handle for its attributes alone, which
// no other program's sharing keeps out and which has no effect on the file.
// The open reaches that very file through the handle where it can.
class WindowsFoundFile final : public FoundFile {
 public:
  WindowsFoundFile(HANDLE handle, std::wstring path, bool followLinks)
      : handle_(handle), path_(std::move(path)), followLinks_(followLinks) {}
  ~WindowsFoundFile() override { ::CloseHandle(handle_); }

  Status Look(FileLook* look) override { return LookOf(handle_, look); }
  // Sharing turns a held file away at the open.
  bool HeldElsewhere(FileHold) override { return false; }
  Status MayWrite() override { return Status::Ok(); }

  // Shown or edited: no other program may read or write the file while it
  // is held; an edit shares deletion alone, which lets its new file replace
  // it while it is still held. Read: other runs may read it too, no program
  // may write it. Unheld: others may go on with it.
  Status Open(FileHold hold, std::unique_ptr<File>* file) override {
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    switch (hold) {
      case FileHold::kRead:
        break;
      case FileHold::kUnheld:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        break;
      case FileHold::kShow:
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
        break;
      case FileHold::kEdit:
        access = GENERIC_READ | GENERIC_WRITE | DELETE;
        share = FILE_SHARE_DELETE;
        break;
    }
    const DWORD flags = followLinks_ ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    // The very file found, through its handle (Windows Vista and later);
    // by the name again where the system cannot.
    HANDLE handle = ::ReOpenFile(handle_, access, share, flags);
    if (handle == INVALID_HANDLE_VALUE && NoSuchCall(::GetLastError())) {
      handle = ::CreateFileW(path_.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      // An open by the name (wine reopens a handle that way too) finds no
      // file where another run's put has just moved it away.
      const DWORD error = ::GetLastError();
      return NamesNothing(error) ? Status::Of(StatusKind::kNotFound) : OpenFailure(error);
    }
    *file = std::make_unique<WindowsFile>(handle, path_);
    return Status::Ok();
  }

 private:
  const HANDLE handle_;
  const std::wstring path_;  // long form
  const bool followLinks_;
};

class WindowsPlatform final : public Platform {
 public:
  bool InputIsConsole() override { return InputAndOutputAreConsoles(); }

  Status SetUpStatus() override { return Status::Ok(); }

  void WaitForKeyPress() override { WaitForOneKeyPress(); }

  // Windows ends no process for its output: a write that cannot be
  // delivered fails already.
  void ReportOutputFailures() override {}

  // Found by the name as given, long or short: the file itself is gone.
  std::string MovedAsideName(const std::string& name) override {
    std::wstring path;
    if (name.empty() || !FullPath(name, &path).ok()) return std::string();
    const std::vector<std::wstring> found =
        MovedAsideIn(FolderOf(path), NameOf(path), NameOf(path));
    return found.empty() ? std::string() : GivenFolderOf(name) + ToolText(NameOf(found.front()));
  }

  // The long name that the hidden name keeps, in its own case; where it
  // keeps only the start of it, the name as given, if that was the long
  // one.
  std::string NameBeforeMovedAside(const std::string& aside, const std::string& name) override {
    std::wstring asidePath;
    std::wstring path;
    std::wstring key;
    std::wstring shortName;
    if (!FullPath(aside, &asidePath).ok() || !FullPath(name, &path).ok() ||
        !PartsOfMovedAside(NameOf(asidePath), &key, &shortName)) {
      return name;
    }
    const std::wstring given = NameOf(path);
    if (!KeyIsCut(key, shortName)) return GivenFolderOf(name) + ToolText(key);
    return SameName(HiddenName(given, kMovedKind, shortName), NameOf(asidePath)) ? name
                                                                                 : std::string();
  }

  Status RenameToFreeName(const std::string& from, const std::string& to) override {
    std::wstring source;
    std::wstring target;
    if (Status full = FullPath(from, &source); !full.ok()) return full;
    if (Status full = FullPath(to, &target); !full.ok()) return full;
    // Through a handle that shares nothing, so a file that another program
    // holds stays where it is.
    const HANDLE file = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OpenFailure(::GetLastError());
    const DWORD error = RenameOpenFile(file, target, Rename::kToFreeName);
    ::CloseHandle(file);
    if (error != ERROR_SUCCESS) return ErrorStatus(error);
    return Status::Ok();
  }

  Status LookAt(const std::string& name, bool followLinks, FileLook* look) override {
    *look = {};
    if (name.empty()) return Status::Ok();
    std::wstring path;
    if (Status full = FullPath(name, &path); !full.ok()) {
      // A device's name is something, but no file.
      if (full.kind() == StatusKind::kNotRegular) look->kind = FileKind::kOther;
      return Status::Ok();
    }
    const HANDLE handle = OpenForAttributes(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return NamesNothing(error) ? Status::Ok() : ErrorStatus(error);
    }
    const Status looked = LookOf(handle, look);
    ::CloseHandle(handle);
    return looked;
  }

  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override {
    std::wstring path;
    if (Status full = FullPath(name, &path); !full.ok()) return full;
    const HANDLE handle = OpenForAttributes(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return NamesNothing(error) ? Status::Of(StatusKind::kNotFound) : ErrorStatus(error);
    }
    *found = std::make_unique<WindowsFoundFile>(handle, std::move(path), followLinks);
    return Status::Ok();
  }

  bool IsStandardStream(const std::string& name) override {
    std::wstring path;
    FileIdentity named;
    if (!FullPath(name, &path).ok() || !IdentityOfPath(path, true, &named)) return false;
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      FileIdentity identity;
      const HANDLE handle = ::GetStdHandle(stream);
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE && IdentityOf(handle, &identity) &&
          identity == named) {
        return true;
      }
    }
    return false;
  }

  Status Stage(const std::string& name, File* replaced, bool followLinks, bool privateUntilDone,
               std::unique_ptr<Staging>* staging) override {
    std::wstring path;
    if (Status full = FullPath(name, &path); !full.ok()) return full;
    std::string shownFolder = GivenFolderOf(name);
    const HANDLE old = replaced != nullptr ? reinterpret_cast<HANDLE>(replaced->SystemHandle())
                                           : INVALID_HANDLE_VALUE;
    DWORD attributes = 0;
    std::wstring shortName;
    bool throughLink = false;
    if (replaced != nullptr) {
      FileIdentity identity;
      if (!IdentityOf(old, &identity, &attributes)) return LastErrorStatus();
      if (followLinks) {
        // A linked file is written where it lies, so the link stays a link.
        // Where the system cannot tell the final path (wine, past MAX_PATH),
        // the file lies where it was opened. (Wine follows a link of the
        // system below it unseen: only the final path tells.)
        std::wstring given;
        const bool named = EntryNamesOf(path, &given, &shortName);
        const std::wstring final = FinalPath(old);
        if (!final.empty() && !SameName(FolderOf(final), FolderOf(path))) {
          path = final;
          shownFolder = ToolText(FolderOf(ShortForm(final)));
          throughLink = true;
        } else if (!final.empty()) {
          throughLink = named && !SameName(NameOf(final), given);
          path = FolderOf(path) + NameOf(final);
        }
      }
      // The file keeps its own long name, in its own case, whatever name
      // it was given by (its short one, another case).
      std::wstring longName;
      FileIdentity there;
      if (EntryNamesOf(path, &longName, &shortName) &&
          IdentityOfPath(FolderOf(path) + longName, false, &there) && there == identity) {
        path = FolderOf(path) + longName;
      } else {
        shortName.clear();
      }
    }
    const std::wstring folder = FolderOf(path);
    const std::wstring fileName = NameOf(path);
    if (folder.empty() || fileName.empty() || fileName == L"." || fileName == L"..") {
      return Status::Error(kFolderNotFile);
    }
    // Shared for reading and writing, not for deletion: the folder can be
    // neither renamed nor removed while it is held. Opened to add files, so
    // a folder that lets no names be added is refused here.
    const HANDLE folderHandle = ::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) return OpenFailure(::GetLastError());

    const PrivateDescriptor owned;
    SECURITY_ATTRIBUTES security = {sizeof security, owned.get(), FALSE};
    if (privateUntilDone && owned.get() == nullptr) {
      const Status failed = LastErrorStatus();
      ::CloseHandle(folderHandle);
      return failed;
    }
    // Hidden when the file it is to replace is hidden.
    const DWORD made = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0 ? FILE_ATTRIBUTE_HIDDEN
                                                                 : FILE_ATTRIBUTE_NORMAL;
    // CREATE_NEW: nothing placed there beforehand can be reused. The names
    // tried are always the same for one name (HiddenName), so that what a
    // run ended on the way leaves is found by the next. It shares deletion
    // alone, so that a second name of it can be
    // removed while it is open; no other program can read or write it.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring newPath;
    DWORD error = ERROR_SUCCESS;
    for (int n = 1; n <= kNewNames && handle == INVALID_HANDLE_VALUE; ++n) {
      newPath = folder + HiddenName(fileName, NewKind(n));
      handle = ::CreateFileW(newPath.c_str(),
                             GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC |
                                 WRITE_OWNER,
                             FILE_SHARE_DELETE, privateUntilDone ? &security : nullptr, CREATE_NEW,
                             made, nullptr);
      error = ::GetLastError();
      if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
          error != ERROR_ALREADY_EXISTS) {
        break;
      }
    }
    if (handle == INVALID_HANDLE_VALUE) {
      ::CloseHandle(folderHandle);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return Status::Error("\"" + shownFolder + ToolText(NameOf(newPath)) + "\"" +
                             kHiddenNameTaken);
      }
      return ErrorStatus(error);
    }
    // Marked for deletion at once, so it goes with the process however that
    // ends, until it is to outlive the run. (FILE_FLAG_DELETE_ON_CLOSE would
    // do the same, but no system before Windows 10 1809, nor wine, can take
    // that mark away again.)
    if (!SetDeleteOnClose(handle, true)) {
      const Status failed = LastErrorStatus();
      ::CloseHandle(handle);
      (void)::DeleteFileW(newPath.c_str());
      ::CloseHandle(folderHandle);
      return failed;
    }
    *staging = std::make_unique<WindowsStaging>(folderHandle, folder, fileName, shortName,
                                                throughLink, shownFolder, old,
                                                std::make_unique<WindowsFile>(handle, newPath));
    return Status::Ok();
  }

  Status HoldEndingSignals() override {
    if (holding_) return Status::Ok();
    HoldEndingEvents();
    holding_ = true;
    return Status::Ok();
  }

  void ReleaseEndingSignals() override {
    if (!holding_) return;
    holding_ = false;
    ReleaseEndingEvents();
  }

 protected:
  Status WriteConsole(std::string_view text) override {
    return WriteText(::GetStdHandle(STD_OUTPUT_HANDLE), text);
  }

  void WriteErrorLine(std::string_view line) override {
    (void)WriteText(::GetStdHandle(STD_ERROR_HANDLE), std::string(line) + "\n");
  }

 private:
  bool holding_ = false;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() {
  ListenForEndingEvents();
  return std::make_unique<WindowsPlatform>();
}

GivenCommandLine ReadCommandLine(int argc, char** argv) {
  // The C runtime's own split follows other rules, and its narrow line has
  // best-fit look-alikes for characters the code page lacks: the tool takes
  // the line in UTF-16 and splits it by its own rules.
  (void)argc, (void)argv;
  GivenCommandLine given;
  given.oneLine = true;
  std::wstring buffer(MAX_PATH + 1, L'\0');
  while (buffer.size() <= 32768 * 2) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) {
      given.programPath = ToolText(std::wstring_view(buffer.data(), length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const wchar_t* line = ::GetCommandLineW();
  given.line = ToolText(line == nullptr ? L"" : line);
  return given;
}

}  // namespace varnosk
