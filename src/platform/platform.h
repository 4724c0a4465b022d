// The operating system as Varnosk sees it: the console, the command line and
// the files, as a small set of primitives. Each operating system has one
// implementation file beside this header (platform_posix.cc,
// platform_windows.cc) and the build compiles exactly one of them. What runs
// above the primitives, such as the safe way of writing a file
// (safe_write/safe_write.h), is written once for every system.
//
// The modules reach the system only through a Platform passed to them by
// reference, so tests can run a whole program run in process, capture its
// output, or wrap the real platform (PlatformWrapper) to fail any call.
//
// Every call that can fail returns a Status. Unless its comment says
// otherwise, a call that fails has changed nothing that the caller can see,
// and leaves nothing behind.

#ifndef VARNOSK_PLATFORM_PLATFORM_H_
#define VARNOSK_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace varnosk {

// The outcome of a call: ok, or a message that names the cause in the
// system's own words ("No space left on device"), or in the tool's where it
// knows more ("another program has it open"). A failure may also name the
// step that failed, worded to follow "cannot" ("keep the owner and group
// of"), where the call that failed does more than one thing.
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  const std::string& action() const { return action_; }

  // The same failure, naming the step that failed; an ok status stays ok.
  Status During(std::string action) const {
    Status named = *this;
    if (failed_) named.action_ = std::move(action);
    return named;
  }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
  std::string action_;
};

// The causes that the platforms, and the steps above them, give in the
// tool's own words: the same on every system, for the lines of a refusal.
inline constexpr const char* kOpenElsewhere = "another program has it open";
inline constexpr const char* kOpenForWritingElsewhere = "another program has it open for writing";
inline constexpr const char* kOpenedMeanwhile = "another program opened it meanwhile";
inline constexpr const char* kMovedMeanwhile = "another program moved or replaced it meanwhile";
inline constexpr const char* kChangedMeanwhile = "another program changed it meanwhile";
inline constexpr const char* kReadOnly = "read-only (no write permission for anyone)";
inline constexpr const char* kNotRegular = "not a regular file (a device, a pipe or a socket)";
inline constexpr const char* kFolderNotFile = "a folder, not a file";
inline constexpr const char* kSymbolicLink = "a symbolic link";
// Nothing has the name, or it is a symbolic link to nothing.
inline constexpr const char* kNoSuchFile = "No such file or directory";

// What a file was like when it was looked at, to tell whether another
// program has changed it since: its size, when its content last changed,
// and when anything about it (content, permissions, owner, attributes) last
// changed, in the system's own clock.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool operator==(const FileState&) const = default;
};

// What a name leads to, without opening anything.
enum class FileKind {
  kNone,  // nothing has the name
  kFile,  // a regular file
  kFolder,
  kLink,   // a symbolic link, when links are not followed
  kOther,  // a device, a pipe, a socket
};

// How an open file is held against other programs.
enum class FileHold {
  // Read only. Other runs may read it at the same time; a file that another
  // program has open for writing is refused, and where the system can, no
  // program can open it for writing until it is closed.
  kRead,
  // Read and write. A file that another program has open is refused; no
  // other run can open it until it is closed.
  kShow,
  // As kShow, and any program that opens the file before it is closed is
  // noticed where the system tells of it (File::CheckAlone).
  kEdit,
};

// An open file. Every call goes straight to the file system: nothing is
// buffered, so a write has been handed to the system when the call returns.
class File {
 public:
  virtual ~File() = default;

  virtual Status Size(std::uint64_t* size) = 0;
  // Reads up to n bytes at the offset; *read is less than n only at the end
  // of the file, which is no error.
  virtual Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) = 0;
  // Writes all n bytes at the offset or fails; bytes past the end extend the
  // file. A short write (a full disk) is a failure, and what was written
  // before it stays.
  virtual Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
  // Cuts the file off at the given size.
  virtual Status Truncate(std::uint64_t size) = 0;
  // Flushes the file's data, and what the system needs to read it back, to
  // the disk.
  virtual Status Sync() = 0;
  // The file's size and times now.
  virtual Status State(FileState* state) = 0;
  // For a file opened with FileHold::kEdit: fails when another program has
  // the file open now, or opened it since it was opened and may still write
  // to it. Always succeeds where the system cannot tell.
  virtual Status CheckAlone() = 0;
  // Releases the handle and any lock on it. Called at most once; the handle
  // is gone even when it fails.
  virtual Status Close() = 0;
};

// Where a file lies or is to lie: the folder, held open so that every later
// step works in that one folder whatever happens to its path meanwhile, and
// the file's name in it.
class Place {
 public:
  virtual ~Place() = default;
};

// A new file made beside a place's name, to take that name once it holds
// all it is to hold.
class NewFile : public File {
 public:
  // Whether the file would be left behind if the run ended now: false while
  // it has no name of its own (or goes away with the process where the
  // system makes it so), true from the moment it has one until it has taken
  // the place's name or is removed.
  virtual bool LeftBehindOnExit() const = 0;
  // The path where it would be found, for a line that says where it was
  // left.
  virtual std::string ShownPath() const = 0;
};

// Console output that could not be written (a closed output, a full device,
// a reader that went away). The run stops where it is thrown: nothing is
// opened or changed after it.
class ConsoleFailure : public std::runtime_error {
 public:
  explicit ConsoleFailure(const std::string& cause) : std::runtime_error(cause) {}
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- The console ---------------------------------------------------------

  // Writes text to the console; text without a line end is shown at once.
  // Throws ConsoleFailure, naming the cause, when it cannot be written.
  void Write(std::string_view text) {
    if (text.empty()) return;
    if (Status written = WriteConsole(text); !written.ok()) {
      throw ConsoleFailure(written.message());
    }
    atLineStart_ = text.back() == '\n';
  }
  // Writes the text and a line end: one line of the run's output.
  void WriteLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    Write(line);
  }

  // True when nothing, or a whole line, has been written so far.
  bool AtLineStart() const { return atLineStart_; }

  // Puts one line on the error stream; nothing is reported when that fails.
  virtual void WriteErrorLine(std::string_view line) = 0;

  // True when key presses can come from an interactive console, and the
  // console also shows what the run writes.
  virtual bool InputIsConsole() = 0;
  // Blocks, without using the processor, until one key press that counts
  // (not a modifier or lock key alone) and consumes the whole of it.
  virtual void WaitForKeyPress() = 0;

  // --- Names and files -----------------------------------------------------

  // True only for an existing file that is not a folder; false for an empty
  // name. Links are followed.
  virtual bool FileExists(const std::string& name) = 0;

  // What the name leads to now, with or without following a symbolic link
  // in its last part. Opens nothing.
  virtual Status LookAt(const std::string& name, bool followLinks, FileKind* kind) = 0;

  // Opens the existing regular file of that name, held as `hold` says, never
  // creating it. The name is looked at before anything is opened, so nothing
  // but a regular file is ever opened, and what was opened is checked again.
  // A file that grants no write to anyone is refused for every user, the
  // superuser too. Without `followLinks`, a symbolic link is refused.
  virtual Status OpenFile(const std::string& name, FileHold hold, bool followLinks,
                          std::unique_ptr<File>* file) = 0;

  // Reads the whole of an existing regular file, read only and without
  // holding it, but no more than `limit` + 1 bytes, so a caller can tell a
  // file that is too long. Looked at before it is opened, as OpenFile does.
  virtual Status ReadWholeFile(const std::string& name, std::size_t limit, bool followLinks,
                               std::vector<std::uint8_t>* data) = 0;

  // True when both names lead to one existing file.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // True when the name leads to the file, pipe or device that the run's
  // standard output or error stream goes to.
  virtual bool IsStandardStream(const std::string& name) = 0;

  // --- The steps of a safe write -------------------------------------------
  //
  // These are the pieces of SafeWrite (safe_write/safe_write.h), which puts
  // them together in one order for every file the tool writes.

  // Finds the place of the name and holds its folder open. With `opened`,
  // the name must lead to that open file, and the place is where the file
  // itself lies: with `followLinks`, links in the name are followed to it.
  // Without `opened`, nothing may have the name yet. Fails too where the
  // folder lets no names be changed or removed (append-only, immutable).
  virtual Status LocatePlace(const std::string& name, File* opened, bool followLinks,
                             std::unique_ptr<Place>* place) = 0;

  // Fails when the place's name no longer leads to `opened`, or, without
  // it, when something has taken the name meanwhile.
  virtual Status CheckPlace(Place& place, File* opened) = 0;

  // Makes a new, empty file beside the place's name, exclusively, in its
  // folder. With `privateUntilDone` only its owner may read or write it
  // until CopyMetadata has given it what it is to have; else it has the
  // permissions a file made there would have. Where the system can, the
  // file has no name of its own until PutInPlace, so a run that ends on the
  // way leaves nothing behind.
  virtual Status CreateBeside(Place& place, bool privateUntilDone,
                              std::unique_ptr<NewFile>* file) = 0;

  // Copies the first `length` bytes of `from` to the start of `to`. Fails
  // when `from` ends before them.
  virtual Status CopyRange(File& from, File& to, std::uint64_t length) = 0;

  // Gives `to` the owner and group, the permissions (set-ID bits among
  // them), the access control list, the extended attributes and the flags a
  // user may set that `from` has, in the order that keeps each of them (the
  // content written before, the owner before the set-ID bits). When the
  // owner and group cannot be given (only the superuser can give a file to
  // another user), fails if `ownerRequired`, else keeps the group where
  // allowed. Anything else that cannot be carried over fails the call. On
  // failure `to` may have some of them.
  virtual Status CopyMetadata(File& from, File& to, bool ownerRequired) = 0;

  // Puts the new file in the place's name in one step. With `replaced`, the
  // file that has the name: it keeps its content under another name until
  // DropReplaced, so UndoPutInPlace can bring it back; fails when the name
  // led to another file. Without it, fails when anything has the name.
  // `*undoable` tells whether UndoPutInPlace can still undo it: false only
  // where the system could keep no second name of the old content. On
  // failure the name is as it was, and the new file may have been given a
  // name of its own (LeftBehindOnExit).
  virtual Status PutInPlace(Place& place, NewFile& file, File* replaced, bool* undoable) = 0;

  // Puts back what had the name before PutInPlace; the new file keeps a
  // name of its own, for RemoveNewFile.
  virtual Status UndoPutInPlace(Place& place, NewFile& file) = 0;

  // Drops the old content that PutInPlace kept under another name. Until it
  // succeeds, UndoPutInPlace can still bring it back.
  virtual Status DropReplaced(Place& place, NewFile& file) = 0;

  // Makes the names in the place's folder durable: flushes the folder.
  virtual Status SyncFolder(Place& place) = 0;

  // Removes the new file's own name, where it has one, after a failure.
  virtual Status RemoveNewFile(Place& place, NewFile& file) = 0;

  // From here until ReleaseEndingSignals, the signals or console events
  // that would end the run from outside wait, and take effect right after.
  // Holding them again while held is allowed; one release ends both.
  virtual Status HoldEndingSignals() = 0;
  virtual void ReleaseEndingSignals() = 0;

 protected:
  // Puts all of the text on the console at once, without buffering it, or
  // fails with the cause.
  virtual Status WriteConsole(std::string_view text) = 0;

  friend class PlatformWrapper;

 private:
  bool atLineStart_ = true;
};

// Hands every call to another platform, which must outlive it. Tests derive
// from it to capture the console or to fail chosen calls.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  Platform& target() { return target_; }

  void WriteErrorLine(std::string_view line) override { target_.WriteErrorLine(line); }
  bool InputIsConsole() override { return target_.InputIsConsole(); }
  void WaitForKeyPress() override { target_.WaitForKeyPress(); }
  bool FileExists(const std::string& name) override { return target_.FileExists(name); }
  Status LookAt(const std::string& name, bool followLinks, FileKind* kind) override {
    return target_.LookAt(name, followLinks, kind);
  }
  Status OpenFile(const std::string& name, FileHold hold, bool followLinks,
                  std::unique_ptr<File>* file) override {
    return target_.OpenFile(name, hold, followLinks, file);
  }
  Status ReadWholeFile(const std::string& name, std::size_t limit, bool followLinks,
                       std::vector<std::uint8_t>* data) override {
    return target_.ReadWholeFile(name, limit, followLinks, data);
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    return target_.SameFile(a, b);
  }
  bool IsStandardStream(const std::string& name) override { return target_.IsStandardStream(name); }
  Status LocatePlace(const std::string& name, File* opened, bool followLinks,
                     std::unique_ptr<Place>* place) override {
    return target_.LocatePlace(name, opened, followLinks, place);
  }
  Status CheckPlace(Place& place, File* opened) override {
    return target_.CheckPlace(place, opened);
  }
  Status CreateBeside(Place& place, bool privateUntilDone,
                      std::unique_ptr<NewFile>* file) override {
    return target_.CreateBeside(place, privateUntilDone, file);
  }
  Status CopyRange(File& from, File& to, std::uint64_t length) override {
    return target_.CopyRange(from, to, length);
  }
  Status CopyMetadata(File& from, File& to, bool ownerRequired) override {
    return target_.CopyMetadata(from, to, ownerRequired);
  }
  Status PutInPlace(Place& place, NewFile& file, File* replaced, bool* undoable) override {
    return target_.PutInPlace(place, file, replaced, undoable);
  }
  Status UndoPutInPlace(Place& place, NewFile& file) override {
    return target_.UndoPutInPlace(place, file);
  }
  Status DropReplaced(Place& place, NewFile& file) override {
    return target_.DropReplaced(place, file);
  }
  Status SyncFolder(Place& place) override { return target_.SyncFolder(place); }
  Status RemoveNewFile(Place& place, NewFile& file) override {
    return target_.RemoveNewFile(place, file);
  }
  Status HoldEndingSignals() override { return target_.HoldEndingSignals(); }
  void ReleaseEndingSignals() override { target_.ReleaseEndingSignals(); }

 protected:
  Status WriteConsole(std::string_view text) override { return target_.WriteConsole(text); }

 private:
  Platform& target_;
};

// Why `name` is no file to open, in the system's words or the tool's: for
// the line on the error stream after a "not found" line, which says no more.
inline std::string WhyNotAFile(Platform& platform, const std::string& name) {
  FileKind kind = FileKind::kNone;
  if (Status looked = platform.LookAt(name, true, &kind); !looked.ok()) return looked.message();
  switch (kind) {
    case FileKind::kNone:
      return name.empty() ? "no name given" : kNoSuchFile;
    // Links are followed: a link to a folder is a folder, and one that is
    // still a link leads nowhere.
    case FileKind::kFolder:
      return kFolderNotFile;
    case FileKind::kLink:
      return kNoSuchFile;
    case FileKind::kFile:
      return "a file, but another program moved it meanwhile";
    case FileKind::kOther:
      break;
  }
  return kNotRegular;
}

// The platform of the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

// The program's arguments, argument 0 first. Where the system passes one
// command line, it is split by SplitCommandLine.
ArgumentList ProgramArguments(int argc, char** argv);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_PLATFORM_H_
