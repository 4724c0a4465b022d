// The operating system as Varnosk sees it: the console, the command line and
// the files, as a small set of primitives: facts about the system and moves
// of its files, no decisions. Each operating system has its implementation
// beside this header (platform_windows.cc with text_windows.cc,
// security_windows.cc and console_windows.cc; platform_posix.cc with
// metadata_posix.cc, terminal_posix.cc and, on Linux, lease_linux.cc) and the
// build compiles one system's. What runs above the primitives, such as the
// safe way of writing a file (safe_write/safe_write.h), is written once for
// every system.
//
// The modules reach the system only through a Platform passed to them by
// reference, so tests can run a whole program run in process, capture its
// output, or wrap the real platform to fail any call
// (tests/support/platform_wrapper.h).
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

#include "status.h"

namespace varnosk {

// What a file was like when it was looked at, to tell whether another
// program has changed it since: its size, when its content last changed,
// and when anything about it (content, permissions, owner, attributes) last
// changed, in nanoseconds since 1970-01-01 00:00 UTC on every system.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool operator==(const FileState&) const = default;
};

// Which file it is: the same under every name it has, different for any
// other file that exists at the same time. All zero for no file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What a file carries besides its content, as the system keeps it: what
// the safe write gives the new file and looks at again. Where a system has
// no such thing, the field stays empty and compares equal.
struct FileMetadata {
  std::uint32_t permissions = 0;  // the mode's permission bits, set-ID bits among them
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
  std::string accessList;  // the access control list (or security descriptor), in one text
  std::string attributes;  // the extended attributes, names and values, in one text
  std::uint64_t flags = 0;    // the flags a user may set (no dump, no copy on write, ...)
  std::uint64_t project = 0;  // the quota project

  bool operator==(const FileMetadata&) const = default;
};

// What a staging's copy of the metadata can keep (Staging::CopyMetadata),
// as the build and the file system have it. Facts only: what an edit does
// with a part that cannot be kept is decided above (safe_write).
struct MetadataCarried {
  bool accessList = true;  // the copy gives the new file the old one's access list
  bool attributes = true;  // and its extended attributes
  // The file system shows the files' extended attributes: false where it
  // shows none at all, yet may stand for another file system that keeps
  // some (a FUSE mirror), so that it hides them.
  bool attributesShown = true;
};

// What a name leads to, without opening anything.
enum class FileKind {
  kNone,  // nothing has the name
  kFile,  // a regular file
  kFolder,
  kLink,   // a symbolic link, when links are not followed
  kOther,  // a device, a pipe, a socket
};

// What a file is, as the system tells of it by a name or through a handle:
// its kind, which file it is, and whether it grants writing to anyone.
struct FileLook {
  FileKind kind = FileKind::kNone;
  FileIdentity identity;  // all zero for kNone
  // No write permission for anyone, or the read-only attribute: read-only
  // for every user, the superuser too.
  bool readOnly = false;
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
  // Read only and not held at all: other programs may go on with it,
  // writers too. For a file read whole at once.
  kUnheld,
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
  // Cuts the file off at the given size, or makes it that long: what it
  // gains is a hole where the file system keeps holes, else zeros.
  virtual Status Truncate(std::uint64_t size) = 0;
  // Where the next stretch of data at or after `from` lies, [*start, *end),
  // so that a copy can leave holes as holes; *start is the file's size when
  // only a hole follows. Where the system cannot tell, all the rest is data.
  virtual Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) = 0;
  // Flushes the file's data, and what the system needs to read it back, to
  // the disk.
  virtual Status Sync() = 0;
  // The file's size and times now, as freshly as the system can tell: past
  // any cache of a file system that keeps one.
  virtual Status State(FileState* state) = 0;
  // What the open file is: its kind, which file it is, whether it is
  // read-only.
  virtual Status Look(FileLook* look) = 0;
  // What it carries besides its content now, as freshly as State.
  virtual Status Metadata(FileMetadata* metadata) = 0;
  // For a file opened with FileHold::kEdit: fails when another program has
  // the file open now, or has opened it at any moment since it was opened;
  // once it has failed it fails at every later call, so no such moment is
  // forgotten. Always succeeds where the system cannot tell.
  virtual Status CheckAlone() = 0;
  // Releases the handle and any lock on it. Called at most once; the handle
  // is gone even when it fails.
  virtual Status Close() = 0;
  // The system's own handle of the file (a descriptor, a HANDLE), for the
  // platform's calls on it.
  virtual std::intptr_t SystemHandle() const = 0;
};

// The names that a staged write works with, in one folder.
enum class StagedName {
  kTarget,  // the name the write is for
  kOwn,     // the new file's own hidden name, once it has one
  kAside,   // a second hidden name of the old content, once it has one
};

// A file that an earlier write to a name may have left beside it, under a
// hidden name of the kind the system gives the files of a write: where it
// lies, and its state.
struct Leftover {
  std::string path;
  FileState state;
};

// A write being staged: the folder, held open so that every step works in
// that one folder whatever happens to its path meanwhile; the name in it;
// the new file beside it; and the file that has the name now, where one
// does. Made by Platform::Stage. It offers the moves and the facts from
// which a safe write is made (safe_write/safe_write.h), which decides what
// they mean; none of them checks what it moves, so the caller looks before
// and after. Going away closes the folder and the new file, and removes
// nothing: a new file that has a name then keeps it.
class Staging {
 public:
  virtual ~Staging() = default;

  // The new file, open for reading and writing.
  virtual File& Content() = 0;
  // Hands the new file over to the caller, once it has the target name.
  virtual std::unique_ptr<File> TakeContent() = 0;

  // --- Facts ---------------------------------------------------------------

  // Which file has the name now, without following a link there; all zero
  // when nothing has it.
  virtual Status LookAt(StagedName name, FileIdentity* identity) = 0;
  // Whether the staging holds that name: for kOwn, the new file has a name
  // of its own that outlives the run, for kAside the old content has its
  // second name. Always true for kTarget.
  virtual bool Has(StagedName name) const = 0;
  // The path of the name, for a line that says where something was left.
  virtual std::string ShownPath(StagedName name) const = 0;
  // The regular files that an earlier write to the target, ended before it
  // could remove them (a kill, a power cut), may have left under the hidden
  // names that the system tries first, found without reading the folder;
  // none of this staging's own. Nothing where the system gives its hidden
  // files no such names.
  virtual Status LookAtLeftovers(std::vector<Leftover>* found) = 0;
  // What CopyMetadata keeps here, and whether the new file's file system
  // shows extended attributes at all. Where the system cannot tell, it
  // shows them.
  virtual MetadataCarried Carried() = 0;

  // --- Moves ---------------------------------------------------------------

  // Copies `length` bytes at `offset` of the old file to the same place in
  // the new one by the system's own copy, where no byte passes through the
  // run; *copied tells how many there were before the old file ended.
  // Unsupported where the system has no such copy, or none between these
  // two files; *copied then tells how many it copied before it found so.
  virtual Status CopyRange(std::uint64_t offset, std::uint64_t length, std::uint64_t* copied) = 0;
  // Gives the new file the flags that must be set while it is empty (no
  // copy on write, sparse). Before anything is copied.
  virtual Status CopyEarlyFlags() = 0;
  // Gives the new file the old one's owner and group, its access list and
  // its extended attributes where Carried says so, its flags and project,
  // and its permissions last, in the order that keeps each (the owner
  // before the set-ID bits). When the owner and group cannot be given,
  // fails if `ownerRequired`, else keeps the group where allowed. A failure
  // names the step ("keep the owner and group of"); the new file may then
  // have some of them.
  virtual Status CopyMetadata(bool ownerRequired) = 0;

  // Gives the new file a hidden name of its own beside the target, which
  // outlives the run (Has(kOwn) from then on), where it has none yet.
  virtual Status NameContent() = 0;
  // Swaps the target name and the new file's own name in one step.
  // Unsupported where the system or the file system cannot swap names.
  virtual Status Exchange() = 0;
  // Gives the file that has the target name a second hidden name (kAside).
  // Unsupported where the file system has no hard links.
  virtual Status LinkAside() = 0;
  // Moves the file that has the target name to a hidden name (kAside), so
  // that the target has no file; the old file moves through its own handle
  // where the system can.
  virtual Status MoveAside() = 0;
  // Renames whatever has the target name now to the one hidden name where
  // the next run looks for an old file moved aside (kAside,
  // Platform::MovedAsideName), only where nothing has that name, so that
  // the target has no file and nothing at either name is lost; the file
  // that moved may be another program's that took the name the moment
  // before, which the caller looks at. Unsupported where the old file
  // moves only through its handle (MoveAside).
  virtual Status RenameAside() { return Status::Unsupported("no move aside by name"); }
  // The file at the old content's hidden name takes the target name back
  // only where nothing has it (a link, then the hidden name removed; or a
  // rename that refuses to replace), and the hidden name goes. Fails,
  // moving nothing, where a file has the target name.
  virtual Status PutAsideBack() { return Status::Unsupported("no move aside by name"); }
  // The new file's own name takes the target name, replacing the file that
  // has it; the new file then has no name of its own.
  virtual Status RenameOver() = 0;
  // The new file takes the target name only where nothing has it: a link
  // where it has no name of its own yet, else a rename that refuses to
  // replace. Unsupported where neither can be made.
  virtual Status LinkAtTarget() = 0;
  virtual Status RenameNoReplace() = 0;
  // The old content's second name takes the target name back from the new
  // file, never from another program's: the new file, where it has the
  // name, leaves it first (through its handle, or only while the name
  // leads to it) and keeps a name of its own; the old content then takes
  // the name only where nothing has it. Fails as moved meanwhile where
  // another program's file has it, which stays, as the old content keeps
  // its hidden name.
  virtual Status RenameAsideBack() = 0;
  // Removes the name (kOwn, kAside, or kTarget) only where it leads to the
  // file of that identity, in a way that another program cannot turn into
  // the removal of a file of its own: where the system removes a file
  // through a handle, through the handle of the very file looked at;
  // elsewhere the name first moves to one that only this run knows, is
  // looked at there, and moves back where it is not that file. Fails as
  // moved meanwhile, removing nothing, where the name leads to another
  // file, or to none; the message then says where that file lies, where it
  // could not go back.
  virtual Status Remove(StagedName name, const FileIdentity& identity) = 0;
  // Makes the names in the folder durable: flushes the folder.
  virtual Status SyncFolder() = 0;
};

// A file found by its name and held without any access, so that finding
// it has no effect of its own, as opening a device can have; opening it
// then opens that very file wherever the system can. Made by
// Platform::FindFile. What may be opened is decided above (OpenFile in
// safe_write/open_file.h) from what these tell.
class FoundFile {
 public:
  virtual ~FoundFile() = default;

  // What was found.
  virtual Status Look(FileLook* look) = 0;
  // Whether another program holds the file so that an open held as `hold`
  // says would be turned away, and where opening it would cost that
  // program its hold (a lease): for kRead, a program that may write it.
  // False where the system cannot tell, or tells only at the open.
  virtual bool HeldElsewhere(FileHold hold) = 0;
  // Whether this user may write the file, for an open that does not ask
  // for writing. Ok where the system tells only at an open for writing.
  virtual Status MayWrite() = 0;
  // Opens the file found, held as `hold` says, without waiting for any
  // other program and never creating anything. Where the system can, the
  // very file found is opened; elsewhere the name is opened again, and the
  // caller compares what was opened with the look.
  virtual Status Open(FileHold hold, std::unique_ptr<File>* file) = 0;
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

  // Ok where the system could be set up for a run; else why not, and the
  // run asks nothing more of it: a standard stream that the caller closed
  // could not be given a stand-in, so that no file can be opened safely.
  virtual Status SetUpStatus() = 0;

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

  // From here on, output that cannot be delivered (a reader that went
  // away, a file-size limit) makes the write fail with its cause, where the
  // system would end the process by a signal for it; a disposition of
  // those signals that the caller chose is kept.
  virtual void ReportOutputFailures() = 0;

  // --- Names and files -----------------------------------------------------

  // What the name leads to now, with or without following a symbolic link
  // in its last part; kNone when nothing has the name. Opens nothing.
  virtual Status LookAt(const std::string& name, bool followLinks, FileLook* look) = 0;

  // Finds what the name leads to, without opening it for any access.
  // Without `followLinks`, a symbolic link in the last part is found as
  // the link. Fails when nothing has the name.
  virtual Status FindFile(const std::string& name, bool followLinks,
                          std::unique_ptr<FoundFile>* found) = 0;

  // The hidden name beside `name` to which a write on this system moves the
  // old file for a moment, while the new one takes the name (the name then
  // leads to no file), where the system's way of putting a file in place
  // has such a moment and a file has that name now; empty where none has.
  virtual std::string MovedAsideName(const std::string& name) = 0;
  // The name that the old file at `aside` (a MovedAsideName of `name`) had:
  // where the system keeps another form of a name (its case, a short
  // name), the file's own; empty where it cannot be known.
  virtual std::string NameBeforeMovedAside(const std::string& aside, const std::string& name) {
    (void)aside;
    return name;
  }

  // Gives the file at `from` the name `to` in one step, only where nothing
  // has that name; both in one folder.
  virtual Status RenameToFreeName(const std::string& from, const std::string& to) = 0;

  // True when the name leads to the file, pipe or device that the run's
  // standard output or error stream goes to.
  virtual bool IsStandardStream(const std::string& name) = 0;

  // --- Staging a safe write --------------------------------------------------
  //
  // SafeWrite (safe_write/safe_write.h) puts these together in one order
  // for every file the tool writes.

  // Finds the folder where the name lies, holds it open, and makes a new,
  // empty file beside the name, exclusively. With `replaced`, the open file
  // that has the name now, which must outlive the staging: with
  // `followLinks` links in the name are followed to where the file lies.
  // With `privateUntilDone` only its owner may use the new file until
  // CopyMetadata; else it has the permissions a file made there would
  // have. Where the system can, the new file has no name of its own until
  // it needs one, so a run that ends on the way leaves nothing. Fails too
  // where the folder lets no names be changed or removed (append-only,
  // immutable).
  virtual Status Stage(const std::string& name, File* replaced, bool followLinks,
                       bool privateUntilDone, std::unique_ptr<Staging>* staging) = 0;

  // From here until ReleaseEndingSignals, the signals or console events
  // that would end the run from outside wait, and take effect right after.
  // Holding them again while held is allowed; one release ends both.
  virtual Status HoldEndingSignals() = 0;
  virtual void ReleaseEndingSignals() = 0;

 protected:
  // Puts all of the text on the console at once, without buffering it, or
  // fails with the cause.
  virtual Status WriteConsole(std::string_view text) = 0;

  // The tests' wrapper hands the console on to the platform it wraps.
  friend class PlatformWrapper;

 private:
  bool atLineStart_ = true;
};

// The platform of the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

// The program's command line as the system hands it over: the arguments
// one by one, argument 0 first, or, where the system passes the program one
// line (Windows), that line as it is and the program's own file, for the
// tool to split by its own rules (app/command_line.h). In the tool's text.
struct GivenCommandLine {
  std::vector<std::string> arguments;
  bool oneLine = false;
  std::string line;
  std::string programPath;
};
GivenCommandLine ReadCommandLine(int argc, char** argv);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_PLATFORM_H_
