// The one way Varnosk writes a file: a new file beside the name, which takes
// the name in one step only once it holds everything, so the name never
// leads to a half-written file, and a failure leaves everything as it was.
// The template edit and the picture both write this way, on every system;
// the system's part is the primitives of Platform.
//
// The steps, in order (BeginSafeWrite, then the caller's writes, then
// CommitSafeWrite):
//
//   1. stage    the folder where the file lies, held open, and a new file
//               beside the name, private to its owner, without a name of
//               its own where the system can; the name must still lead to
//               the file being replaced
//   2. flags    that only an empty file takes (no copy on write)
//   3. copy     the bytes of the old file that the new one keeps
//      (the caller writes the rest)
//   4. metadata the old file's owner, permissions, access list, attributes,
//               flags and project, each read back from the new file; a
//               part that the system cannot carry over, or cannot show,
//               refuses the write first
//   5. flush    the new file's data to the disk
//   6. check    that no other program opened or changed the old file since
//               it was opened, and that the name still leads to it
//   7. put in place: the new file takes the name, the old content kept
//               under another name (a swap of two names in one step where
//               the system can; elsewhere the old file's name moves aside
//               first, and the new file takes the free name only where
//               nothing has it, so nothing is renamed over the name); then
//               the name must lead to the new file and the other name to
//               the old content
//   8. flush the folder, so the new name is durable
//   9. check again, through the old file's handle: a program that opened
//               it, or changed its content or metadata, since step 6 gets
//               its name back
//  10. drop the old content
//
// From the moment a new file or the old content has a hidden name of its
// own until the write is done or undone, the signals that end a run wait.
// A failure at any step undoes the steps before it: the name leads to the
// old file, and the new file is removed (AbandonSafeWrite). Only where the
// system could not keep the old content under a second name, a failure
// after step 7 leaves the new content in place, and says so.

#ifndef VARNOSK_SAFE_WRITE_SAFE_WRITE_H_
#define VARNOSK_SAFE_WRITE_SAFE_WRITE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace varnosk {

// How the new file took the name, so that it can be undone.
enum class PutInPlace {
  kNot,
  kLinked,     // at a name that nothing had
  kExchanged,  // swapped with the old file, which has the new file's own name now
  kRenamed,    // renamed over the old file, which has a second name (kAside)
  kMovedAside, // the old file moved to a hidden name first, then the new renamed in
  // The old file's name renamed to a hidden name first, then the new file
  // linked in at the free name (or renamed in, refusing to replace); it
  // keeps its own name until the end, so nothing is renamed over the name.
  kRenamedAside,
  kReplaced,   // renamed over the old file, which has no name left: cannot be undone
};

// Copies the first `length` bytes of `from` to the start of the staged new
// file, leaving holes as holes, so that a template whose table lies
// gigabytes in costs no more than its data. Fails as changed meanwhile when
// `from` ends before them.
Status CopyKept(File& from, Staging& staging, std::uint64_t length);

// A write in progress. Made by BeginSafeWrite; the caller writes to
// NewContent(write).
struct SafeWrite {
  Platform* platform = nullptr;
  std::string name;            // as the caller gave it, for messages
  File* replaced = nullptr;    // the file that has the name, or null for a new name
  FileState replacedState;     // of `replaced`, when the caller read it
  bool ownerRequired = false;  // refuse when the owner cannot be kept
  std::unique_ptr<Staging> staging;
  FileIdentity oldIdentity;  // of `replaced`
  FileIdentity newIdentity;  // of the new file
  FileState metadataState;   // of `replaced`, when its metadata was copied
  FileMetadata copied;       // what was copied from `replaced`
  FileState writtenState;    // of the new file once flushed, to tell a change to it after the put
  FileMetadata writtenMetadata;
  bool signalsHeld = false;
  PutInPlace put = PutInPlace::kNot;
  std::unique_ptr<File> written;  // once the new file has the name: the file, still open

  // After a failure: the step that failed, worded to follow "cannot"
  // ("replace", "flush the edit of"), and, when the new file could not be
  // removed, or the old content could not be put back, where that was left.
  std::string failedStep;
  std::string leftBehind;
  bool undoFailed = false;  // the new content has the name, the old is at leftBehind
  // Another program put a file at the name (or took it away) after the
  // put: nothing is moved back over that program's file, and nothing is
  // removed; oldContentKept is the hidden name where the old content still
  // lies, if it does, which stays for the user.
  bool leftAsFound = false;
  std::string oldContentKept;

  SafeWrite() = default;
  SafeWrite(const SafeWrite&) = delete;
  SafeWrite& operator=(const SafeWrite&) = delete;
  // A write that was not committed is abandoned.
  ~SafeWrite();
};

// The new file, to write to between BeginSafeWrite and CommitSafeWrite.
File& NewContent(SafeWrite& write);

// What a write is for, which names its steps in the lines of a failure.
struct SafeWriteOptions {
  // The file that has the name now, opened with FileHold::kEdit and held by
  // the caller until the write is finished, and its state when the caller
  // opened it; null for a name that nothing has yet.
  File* replaced = nullptr;
  FileState replacedState;
  // How many of its first bytes the new file starts with.
  std::uint64_t keep = 0;
  // Follow symbolic links in the name to the file they lead to (a template
  // is written where it lies); else the name is taken as it is.
  bool followLinks = false;
  // Refuse when the new file cannot be given the old one's owner and group.
  bool ownerRequired = false;
};

// Steps 1 to 3. Each file that an earlier run, ended on the way, may have
// left beside the name gets a line on the error stream, whatever follows.
// On failure the write is abandoned and write->failedStep names the step.
Status BeginSafeWrite(Platform& platform, const std::string& name, const SafeWriteOptions& options,
                      SafeWrite* write);

// Steps 4 to 10: puts the new file in the name's place. On success
// write.written is the file that now has the name, still open. On failure
// the write is abandoned (see AbandonSafeWrite) and write.failedStep names
// the step; write.written is then set only where the new content stands
// anyway.
Status CommitSafeWrite(SafeWrite& write);

// Gives up a write that was not committed: the name leads to what it led to
// before, and the new file goes. Never fails; when the new file cannot be
// removed, write.leftBehind says where it is.
void AbandonSafeWrite(SafeWrite& write);

// Where a run ended in the moment that the old file of a write on this
// system was moved aside (Platform::MovedAsideName) and the name led to no
// file, puts the old content back under its name, so that the name leads
// to the old content again before anything looks at it. `*note` gets the
// words for the error stream when it did, or when it could not; else it is
// left empty. Fails where the names cannot be looked at.
Status PutBackMovedAside(Platform& platform, const std::string& name, std::string* note);

// Where the name leads to no file because another run is in that moment
// (the old file at its hidden name, held open by that run), waits until the
// name leads to a file again, for about two seconds at most; then fails as
// another program's hold does. Ok at once where the name leads to a file,
// or nothing lies at its hidden name, or nothing holds what does. `*waited`,
// where given, tells whether it found such a run and waited for it.
Status WaitWhileMovedAside(Platform& platform, const std::string& name, bool* waited = nullptr);

// The end of a failure's line: where a new file was left, if one was.
std::string LeftBehindNote(const SafeWrite& write);

// Makes `data` the whole content of the named file by the steps above: a
// new file, or the replacement of the file that has the name, which then
// keeps its permissions, access list, attributes and, where allowed, its
// owner. The name is taken as it is: a symbolic link, a folder or a device
// there is refused, as is a file that does not begin with `requiredStart`,
// so nothing but the kind of file meant is ever replaced. On failure
// `*note` gets LeftBehindNote's text.
Status WriteFileSafely(Platform& platform, const std::string& name,
                       const std::vector<std::uint8_t>& data, std::string_view requiredStart,
                       std::string* note);

}  // namespace varnosk

#endif  // VARNOSK_SAFE_WRITE_SAFE_WRITE_H_
