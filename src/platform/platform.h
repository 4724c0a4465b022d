// The operating system as Varnosk sees it: the console, the command line and
// the files. Each operating system has one implementation file beside this
// header (platform_posix.cc, platform_windows.cc) and the build compiles
// exactly one of them. The modules reach the system only through a Platform
// passed to them by reference, so tests can run a whole program run in
// process, capture its output, or wrap the real file layer to inject faults.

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

// The outcome of a file operation: ok, or a message that names the cause in
// the system's own words ("No space left on device").
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

// An open file. Every call goes straight to the file system: nothing is
// buffered, so a write has been handed to the system when the call returns.
class File {
 public:
  virtual ~File() = default;

  virtual Status Size(std::uint64_t* size) = 0;
  // Reads up to n bytes at the offset; *read is less than n only at the end
  // of the file, which is no error.
  virtual Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n,
                        std::size_t* read) = 0;
  // Writes all n bytes at the offset or fails; bytes past the end extend the
  // file. A short write (a full disk) is a failure.
  virtual Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
  // Cuts the file off at the given size.
  virtual Status Truncate(std::uint64_t size) = 0;
  // Releases the handle and any lock on it. Called at most once.
  virtual Status Close() = 0;
};

// A private copy of a file that is being edited. The original stays as it
// was until Replace puts the copy in its place in one step. The copy is held
// exclusively, like the original, until it is closed.
class StagedFile : public File {
 public:
  // Flushes the copy's data to disk.
  virtual Status Sync() = 0;
  // Puts the copy in the original's place in one step. Fails, leaving the
  // name as it is, when the name no longer leads to the file that was copied.
  // A system that cannot replace a file it holds open closes `original` here,
  // as late as it can.
  virtual Status Replace(File& original) = 0;
  // Makes the replacement durable by flushing the directory that holds it.
  virtual Status SyncDirectory() = 0;
  // Whether Discard would still put the original back: always before
  // Replace, and after it where the system kept the original's content.
  virtual bool ReplaceCanBeUndone() const = 0;
  // Removes the copy. After Replace, puts the original back first where the
  // system still allows it. Closes the copy.
  virtual void Discard() = 0;
  // Close, after a successful Replace, releases the copy and drops whatever
  // is left of the original's old content. When it fails, Discard can still
  // put the original back where the system allows it. Close without Replace
  // discards the copy.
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

  // Puts one line on the error stream where there is one, after the console
  // failed; nothing is reported when that fails too.
  virtual void WriteErrorLine(std::string_view line) = 0;

  // True when key presses can come from an interactive console.
  virtual bool InputIsConsole() = 0;
  // Blocks, without using the processor, until one key press that counts
  // (not a modifier or lock key alone) and consumes the whole of it.
  virtual void WaitForKeyPress() = 0;

  // True only for an existing file that is not a directory; false for an
  // empty name.
  virtual bool FileExists(const std::string& name) = 0;

  // Opens an existing file for reading and writing, never creating it, and
  // holds it exclusively: no other program can open it meanwhile, and a file
  // that another program holds is not opened.
  virtual Status OpenExclusive(const std::string& name, std::unique_ptr<File>* file) = 0;

  // Reads the whole of an existing file, read only and without holding it,
  // but no more than `limit` + 1 bytes, so a caller can tell a file that is
  // too long.
  virtual Status ReadWholeFile(const std::string& name, std::size_t limit,
                               std::vector<std::uint8_t>* data) = 0;

  // True when both names lead to one existing file.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // Makes `data` the whole content of the named file in one step: a new
  // file in the same folder is written and flushed to disk, then takes the
  // name, so the name never leads to a half-written file. On POSIX a file
  // that had the name keeps its permission bits and, where allowed, its
  // owner; a new one gets those of a new file.
  virtual Status WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& data) = 0;

  // Makes a private copy of the open file `original` of the given name, in
  // the directory where that file lies (a symbolic link is followed), with
  // the original's permissions and, where allowed, its owner. The copy's
  // name is new and unpredictable, and it is created exclusively. Fails when
  // the name no longer leads to `original`.
  virtual Status StageCopy(const std::string& name, File& original,
                           std::unique_ptr<StagedFile>* staged) = 0;

 protected:
  // Puts all of the text on the console at once, without buffering it, or
  // fails with the cause.
  virtual Status WriteConsole(std::string_view text) = 0;

 private:
  bool atLineStart_ = true;
};

// The platform of the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

// The program's arguments, argument 0 first. Where the system passes one
// command line, it is split by SplitCommandLine.
ArgumentList ProgramArguments(int argc, char** argv);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_PLATFORM_H_
