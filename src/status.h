// The outcome of every call that can fail, in Varnosk and in the system
// beneath it, and the causes of failure that the tool words itself.

#ifndef VARNOSK_STATUS_H_
#define VARNOSK_STATUS_H_

#include <string>
#include <utility>

namespace varnosk {

// The kinds of failure that the layer above the system decides by: a
// platform says which fact it met, and the words for each (below) are the
// tool's own, the same on every system.
enum class StatusKind {
  kFailed,             // any other failure, in the system's own words
  kUnsupported,        // the system or the file system cannot do this at all
  kOpenElsewhere,      // another program has the file open
  kOpenForWritingElsewhere,
  kOpenedMeanwhile,    // another program opened it while it was held
  kMovedMeanwhile,     // a name no longer leads to the file it led to
  kChangedMeanwhile,   // its content or metadata changed while it was held
  kNotFound,           // nothing has the name
  kNotRegular,         // a device, a pipe or a socket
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

// The words of a kind that has words of its own; empty for the others.
inline const char* WordsOf(StatusKind kind) {
  switch (kind) {
    case StatusKind::kOpenElsewhere:
      return kOpenElsewhere;
    case StatusKind::kOpenForWritingElsewhere:
      return kOpenForWritingElsewhere;
    case StatusKind::kOpenedMeanwhile:
      return kOpenedMeanwhile;
    case StatusKind::kMovedMeanwhile:
      return kMovedMeanwhile;
    case StatusKind::kChangedMeanwhile:
      return kChangedMeanwhile;
    case StatusKind::kNotFound:
      return kNoSuchFile;
    case StatusKind::kNotRegular:
      return kNotRegular;
    case StatusKind::kFailed:
    case StatusKind::kUnsupported:
      break;
  }
  return "";
}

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
  // A failure because the system or the file system cannot do this at all
  // (no such call, or not on this file system), so that the caller may take
  // another way; nothing was changed.
  static Status Unsupported(std::string message) {
    Status status(std::move(message));
    status.kind_ = StatusKind::kUnsupported;
    return status;
  }
  // A failure of a kind with words of its own, and what follows them
  // ("; that program's file is at ...").
  static Status Of(StatusKind kind, const std::string& more = std::string()) {
    Status status(WordsOf(kind) + more);
    status.kind_ = kind;
    return status;
  }

  bool ok() const { return !failed_; }
  StatusKind kind() const { return kind_; }
  bool unsupported() const { return kind_ == StatusKind::kUnsupported; }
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
  StatusKind kind_ = StatusKind::kFailed;
  std::string message_;
  std::string action_;
};

}  // namespace varnosk

#endif  // VARNOSK_STATUS_H_
