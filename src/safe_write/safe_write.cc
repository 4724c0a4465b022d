// SafeWrite: the steps of writing a file safely, top to bottom, and the one
// place that decides what the system's facts mean for them.

#include "safe_write/safe_write.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "run_settings.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

// A time in the system's clock as a reader reads it: "2027-01-03 22:58:04
// UTC".
std::string UtcTime(std::int64_t since1970) {
  using namespace std::chrono;
  const sys_seconds at = floor<seconds>(sys_time<nanoseconds>(nanoseconds(since1970)));
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(at - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Whether the file at `path` holds the same bytes as `file`, which has the
// state `state`; compared piece by piece, and only where the sizes agree.
Status SameBytes(Platform& platform, const std::string& path, std::uint64_t size, File& file,
                 const FileState& state, bool* same) {
  *same = false;
  if (size != state.size) return Status::Ok();
  std::unique_ptr<File> other;
  if (Status opened = OpenFile(platform, path, FileHold::kUnheld, false, &other); !opened.ok()) {
    return opened;
  }
  std::vector<char> mine(64 * 1024), theirs(64 * 1024);
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, mine.size()));
    std::size_t got = 0, gotOther = 0;
    if (Status s = file.ReadAt(at, mine.data(), want, &got); !s.ok()) return s;
    if (Status s = other->ReadAt(at, theirs.data(), want, &gotOther); !s.ok()) return s;
    const auto end = mine.begin() + static_cast<std::ptrdiff_t>(want);
    if (got != want || gotOther != want || !std::equal(mine.begin(), end, theirs.begin())) {
      (void)other->Close();
      return Status::Ok();
    }
    at += want;
  }
  (void)other->Close();
  *same = true;
  return Status::Ok();
}

// The words for a file found at a hidden name beside the file that `file`
// is: where it is, its size and time, and whether its bytes are the file's.
std::string LeftoverLine(Platform& platform, const Leftover& left, File& file,
                         const FileState& state) {
  bool same = false;
  const Status compared = SameBytes(platform, left.path, left.state.size, file, state, &same);
  const std::string bytes =
      !compared.ok() ? "bytes that could not be read (" + compared.message() + ")"
      : same         ? "the same bytes as the file itself"
                     : "other bytes than the file itself";
  return QuoteName(left.path) + " lies beside it at a name that a run ended early leaves: " +
         std::to_string(left.state.size) + " bytes, last written " +
         UtcTime(left.state.modified) + ", " + bytes + "; remove it once it is not needed";
}

// Which file the open file is.
Status IdentityOf(File& file, FileIdentity* identity) {
  FileLook look;
  if (Status looked = file.Look(&look); !looked.ok()) return looked;
  *identity = look.identity;
  return Status::Ok();
}

// Records the failed step (the platform's own word for it, where it gave
// one), gives the write up, and hands the failure on.
Status Fail(SafeWrite& write, const char* step, const Status& failure) {
  write.failedStep = failure.action().empty() ? step : failure.action();
  AbandonSafeWrite(write);
  return failure;
}

Status HoldSignals(SafeWrite& write) {
  if (write.signalsHeld) return Status::Ok();
  if (Status held = write.platform->HoldEndingSignals(); !held.ok()) return held;
  write.signalsHeld = true;
  return Status::Ok();
}

void ReleaseSignals(SafeWrite& write) {
  if (!write.signalsHeld) return;
  write.signalsHeld = false;
  write.platform->ReleaseEndingSignals();
}

// Ok when the name leads to the file of that identity (all zero: to
// none); else the failure to look, or `otherwise`.
Status ExpectAt(Staging& staging, StagedName name, const FileIdentity& identity,
                const Status& otherwise = Status::Of(StatusKind::kMovedMeanwhile)) {
  FileIdentity now;
  if (Status looked = staging.LookAt(name, &now); !looked.ok()) return looked;
  return now == identity ? Status::Ok() : otherwise;
}

// Removes the name only while it still leads to the file the write put
// there: whatever another program has put there meanwhile is not ours, up
// to the removal itself (Staging::Remove).
Status RemoveOwn(Staging& staging, StagedName name, const FileIdentity& identity) {
  if (!staging.Has(name)) return Status::Ok();
  if (Status ours = ExpectAt(staging, name, identity); !ours.ok()) return ours;
  return staging.Remove(name, identity);
}

// The hidden name that keeps the old content after the put.
StagedName OldContentName(PutInPlace put) {
  return put == PutInPlace::kExchanged ? StagedName::kOwn : StagedName::kAside;
}

// Ok while the name still leads to the file being replaced, or, for a new
// file, to none.
Status TargetAsBefore(SafeWrite& write) {
  return ExpectAt(*write.staging, StagedName::kTarget, write.oldIdentity,
                  write.replaced != nullptr ? Status::Of(StatusKind::kMovedMeanwhile)
                                            : Status::Error("File exists"));
}

// The metadata that step 4 carried over, in the order it is set, with the
// step a difference names. The owner and group count only where they had
// to be kept.
Status SameMetadata(const FileMetadata& want, const FileMetadata& got, bool owner,
                    const char* cause) {
  if (owner && (want.owner != got.owner || want.group != got.group)) {
    return Status::Error(cause).During("keep the owner and group of");
  }
  if (want.flags != got.flags || want.project != got.project) {
    return Status::Error(cause).During("keep the attributes of");
  }
  if (want.accessList != got.accessList) {
    return Status::Error(cause).During("keep the access list of");
  }
  if (want.attributes != got.attributes) {
    return Status::Error(cause).During("keep the extended attributes of");
  }
  if (want.permissions != got.permissions) {
    return Status::Error(cause).During("keep the permissions of");
  }
  return Status::Ok();
}

// Metadata that no write here could keep, and the words of its refusal.
constexpr const char* kAttributesHidden =
    "the file system shows no extended attributes, so none could be kept";
constexpr const char* kAccessListNotCarried =
    "it has an access control list, which this build cannot keep";
constexpr const char* kAttributesNotCarried =
    "it has extended attributes, which this build cannot keep";

// Step 4 refuses, before the new file is given anything, what it could
// not keep rather than drop it: an access list or extended attributes of
// the old file that the staging does not carry over; and, for a new file
// too, a file system that shows no extended attributes at all though it
// may hide some, where neither the old file's could be kept nor a change
// to the new file's be seen after the put.
Status Keepable(SafeWrite& write) {
  const MetadataCarried carried = write.staging->Carried();
  if (!carried.attributesShown) {
    return Status::Error(kAttributesHidden).During("keep the extended attributes of");
  }
  if (write.replaced == nullptr) return Status::Ok();
  if (!write.copied.accessList.empty() && !carried.accessList) {
    return Status::Error(kAccessListNotCarried).During("keep the access list of");
  }
  if (!write.copied.attributes.empty() && !carried.attributes) {
    return Status::Error(kAttributesNotCarried).During("keep the extended attributes of");
  }
  return Status::Ok();
}

// Whether the file being replaced is still as it was: no other program has
// it open or opened it since, its content is what the caller read, and its
// metadata what step 4 carried over. Before the new file takes the name
// its change time is compared too; the move itself changes it afterwards.
Status CheckReplaced(SafeWrite& write, bool beforeThePut) {
  if (write.replaced == nullptr) return Status::Ok();
  if (Status alone = write.replaced->CheckAlone(); !alone.ok()) return alone;
  FileState now;
  if (Status looked = write.replaced->State(&now); !looked.ok()) return looked;
  if (now.size != write.replacedState.size || now.modified != write.replacedState.modified ||
      (beforeThePut && now.changed != write.metadataState.changed)) {
    return Status::Of(StatusKind::kChangedMeanwhile);
  }
  FileMetadata metadata;
  if (Status looked = write.replaced->Metadata(&metadata); !looked.ok()) return looked;
  if (!(metadata == write.copied)) return Status::Of(StatusKind::kChangedMeanwhile);
  return Status::Ok();
}

// Whether, right after the put, the name leads to the new file and the
// hidden name that keeps the old content to the old file: a file that
// another program moved to either name meanwhile is not taken for ours.
Status PutAsMeant(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (Status put = ExpectAt(staging, StagedName::kTarget, write.newIdentity); !put.ok()) {
    return put;
  }
  switch (write.put) {
    case PutInPlace::kExchanged:
    case PutInPlace::kRenamed:
    case PutInPlace::kMovedAside:
    case PutInPlace::kRenamedAside:
      return ExpectAt(staging, OldContentName(write.put), write.oldIdentity);
    default:
      return Status::Ok();
  }
}

// Step 7 for a name that nothing has: a link, or where the file system has
// none, a rename that refuses to replace; never over a file that another
// program made there meanwhile.
Status PutAtFreeName(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (staging.Has(StagedName::kOwn)) {
    if (Status ours = ExpectAt(staging, StagedName::kOwn, write.newIdentity); !ours.ok()) {
      return ours;
    }
  }
  Status linked = staging.LinkAtTarget();
  if (linked.unsupported()) {
    if (Status named = staging.NameContent(); !named.ok()) return named;
    linked = staging.RenameNoReplace();
  }
  if (!linked.ok()) return linked;
  write.put = PutInPlace::kLinked;
  return Status::Ok();
}

// Where the old file cannot be replaced while it is open here: it moves to
// a hidden name through its own handle, and the new file takes the free
// name, refusing to replace whatever another program put there. In between
// the name has no file; a run ended there leaves the old content whole at
// its hidden name.
Status MoveAsideAndRenameIn(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (Status moved = staging.MoveAside(); !moved.ok()) return moved;
  write.put = PutInPlace::kMovedAside;
  if (Status put = staging.RenameNoReplace(); !put.ok()) {
    // The old content goes back only to a name that nothing has: a file
    // that another program put there meanwhile stays, and the undo finds
    // the old content at its hidden name, which the line names.
    if (ExpectAt(staging, StagedName::kTarget, FileIdentity()).ok() &&
        staging.RenameAsideBack().ok()) {
      write.put = PutInPlace::kNot;
    }
    return put;
  }
  return Status::Ok();
}

// Whether the old content can still be brought back.
bool Undoable(const SafeWrite& write) { return write.put != PutInPlace::kReplaced; }

// After the put, the name no longer leads to the new file: another program
// saved a file of its own there, or moved the name away. Nothing is put
// back over what it did, and nothing of it is removed: the put counts as
// not made, and the old content, where it still has its hidden name, keeps
// it, for the line to name.
Status LeaveAsFound(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (write.put == PutInPlace::kExchanged || write.put == PutInPlace::kRenamed ||
      write.put == PutInPlace::kMovedAside || write.put == PutInPlace::kRenamedAside) {
    const StagedName old = OldContentName(write.put);
    FileIdentity there;
    if (staging.Has(old) && staging.LookAt(old, &there).ok() && there == write.oldIdentity) {
      write.oldContentKept = staging.ShownPath(old);
    }
  }
  write.put = PutInPlace::kNot;
  write.leftAsFound = true;
  return Status::Of(StatusKind::kMovedMeanwhile);
}

// Where no two names can be swapped: nothing is renamed over the name, which
// would take whatever another program saved there in the moment before.
// The name moves to a hidden name in one rename, whatever file it leads to
// then, and what moved is looked at there: another program's save that had
// just taken the name goes back to it; the old file stays there while the
// new one takes the free name by a link, or a rename that refuses to
// replace. A save that takes the free name first stays, and the old
// content keeps its hidden name. In between the name has no file; a run
// ended there leaves the old content whole at the hidden name that the
// next run looks at (PutBackMovedAside). Unsupported, with the old file
// back under its name, where neither the move nor a put without replacing
// can be made.
Status RenameAsideAndLinkIn(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (Status moved = staging.RenameAside(); !moved.ok()) return moved;
  if (Status old = ExpectAt(staging, StagedName::kAside, write.oldIdentity); !old.ok()) {
    // What moved goes back, only to the free name: another program's save
    // that had just taken it, or, where the look failed, what may be the
    // old file. A file put at the name meanwhile stays too, and the line
    // says where the other one lies.
    if (Status back = staging.PutAsideBack(); !back.ok()) {
      if (old.kind() != StatusKind::kMovedMeanwhile) {
        write.put = PutInPlace::kRenamedAside;  // the undo looks again
        return old;
      }
      return Status::Of(StatusKind::kMovedMeanwhile, "; that program's file is at \"" +
                                                         staging.ShownPath(StagedName::kAside) +
                                                         "\"");
    }
    return old;
  }
  // A link or a rename by the new file's own name takes whatever has it:
  // another program's file put there meanwhile must not become the file.
  if (Status ours = ExpectAt(staging, StagedName::kOwn, write.newIdentity); !ours.ok()) {
    if (staging.PutAsideBack().ok()) return ours;
    write.put = PutInPlace::kRenamedAside;  // the undo names the old content
    return ours;
  }
  write.put = PutInPlace::kRenamedAside;
  Status put = staging.LinkAtTarget();
  if (put.unsupported()) put = staging.RenameNoReplace();
  if (put.ok()) {
    // The new file's own name goes at once, so that a run ended from here
    // on leaves only the old content beside the name; one that leads to
    // another program's file is not ours.
    const Status own = RemoveOwn(staging, StagedName::kOwn, write.newIdentity);
    return own.ok() || own.kind() == StatusKind::kMovedMeanwhile ? Status::Ok() : own;
  }
  FileIdentity there;
  if (Status looked = staging.LookAt(StagedName::kTarget, &there); !looked.ok()) return put;
  // Another program's file that took the free name stays; the old content
  // keeps its hidden name, which the line names.
  if (!(there == FileIdentity())) return LeaveAsFound(write);
  // The undo names the old content where it cannot go back.
  if (Status back = staging.PutAsideBack(); !back.ok()) return back;
  write.put = PutInPlace::kNot;
  return put;
}

// Step 7 over the old file: a swap of the two names where the system can;
// else the name moves aside and the new file takes the free name; else the
// old file moves aside through its own handle and the new file takes the
// free name; only where neither can be made is anything renamed over the
// name: the old content gets a second name first, so that the rename can
// be undone, and only where no second name can be made at all is it
// replaced for good.
Status PutOverOld(SafeWrite& write) {
  Staging& staging = *write.staging;
  if (Status named = staging.NameContent(); !named.ok()) return named;
  Status exchanged = staging.Exchange();
  if (exchanged.ok()) {
    write.put = PutInPlace::kExchanged;
    return Status::Ok();
  }
  if (!exchanged.unsupported()) return exchanged;
  if (Status there = ExpectAt(staging, StagedName::kTarget, write.oldIdentity); !there.ok()) {
    return there;
  }
  if (Status ours = ExpectAt(staging, StagedName::kOwn, write.newIdentity); !ours.ok()) {
    return ours;
  }
  if (Status put = RenameAsideAndLinkIn(write); !put.unsupported()) return put;
  // Where the old file moves aside through its own handle, that is the way
  // before any rename over the name, which would take whatever another
  // program saved there the moment before.
  if (Status put = MoveAsideAndRenameIn(write); !put.unsupported()) return put;
  Status linked = staging.LinkAside();
  if (linked.unsupported()) {
    // Nothing can bring the old content back after this rename: the names
    // are looked at again right before it, after the ways tried above.
    if (Status there = ExpectAt(staging, StagedName::kTarget, write.oldIdentity); !there.ok()) {
      return there;
    }
    if (Status ours = ExpectAt(staging, StagedName::kOwn, write.newIdentity); !ours.ok()) {
      return ours;
    }
    Status renamed = staging.RenameOver();
    if (renamed.ok()) {
      write.put = PutInPlace::kReplaced;
      return Status::Ok();
    }
    return renamed;
  }
  if (!linked.ok()) return linked;
  if (Status aside = ExpectAt(staging, StagedName::kAside, write.oldIdentity); !aside.ok()) {
    // The second name is the run's own, whatever file it leads to.
    FileIdentity linkedTo;
    if (staging.LookAt(StagedName::kAside, &linkedTo).ok()) {
      (void)staging.Remove(StagedName::kAside, linkedTo);
    }
    return aside;
  }
  // A rename takes whatever has the new file's own name: another
  // program's file put there meanwhile must not become the template.
  if (Status ours = ExpectAt(staging, StagedName::kOwn, write.newIdentity); !ours.ok()) {
    (void)RemoveOwn(staging, StagedName::kAside, write.oldIdentity);
    return ours;
  }
  Status renamed = staging.RenameOver();
  if (renamed.ok()) {
    write.put = PutInPlace::kRenamed;
    return Status::Ok();
  }
  // The second name could not serve: it goes before the old file moves
  // (a failure to remove it leaves it for AbandonSafeWrite to name).
  const Status removed = RemoveOwn(staging, StagedName::kAside, write.oldIdentity);
  return renamed.unsupported() && !removed.ok() ? removed : renamed;
}

// Whether another program has written to the new file, or changed its
// metadata, since it was flushed: then it holds that program's work too,
// and the put is not undone. (A move changes a file's change time, so only
// its size, its modification time and its metadata tell.)
bool NewFileChanged(SafeWrite& write) {
  File& file = write.staging->Content();
  FileState now;
  FileMetadata metadata;
  if (!file.State(&now).ok() || !file.Metadata(&metadata).ok()) return true;
  return now.size != write.writtenState.size || now.modified != write.writtenState.modified ||
         !(metadata == write.writtenMetadata);
}

// Whether the name still leads to the new file that the put gave it.
bool NewFileAtName(SafeWrite& write) {
  FileIdentity there;
  return write.staging->LookAt(StagedName::kTarget, &there).ok() && there == write.newIdentity;
}

// Puts back what had the name before the put. The new file keeps a name of
// its own where it had one, for the removal that follows.
Status UndoPut(SafeWrite& write) {
  Staging& staging = *write.staging;
  switch (write.put) {
    case PutInPlace::kNot:
      return Status::Ok();
    case PutInPlace::kLinked:
      if (!NewFileAtName(write)) return LeaveAsFound(write);
      if (Status removed = RemoveOwn(staging, StagedName::kTarget, write.newIdentity);
          !removed.ok()) {
        return removed;
      }
      break;
    // Only the old content goes back, and only over the new file: a file
    // that another program has put at either name meanwhile stays where it
    // is.
    case PutInPlace::kExchanged:
    case PutInPlace::kRenamed:
    case PutInPlace::kMovedAside: {
      if (!NewFileAtName(write)) return LeaveAsFound(write);
      if (Status old = ExpectAt(staging, OldContentName(write.put), write.oldIdentity);
          !old.ok()) {
        return old;
      }
      // The edit, once it has the name, may be another program's too.
      if (NewFileChanged(write)) return Status::Of(StatusKind::kChangedMeanwhile);
      const Status back = write.put == PutInPlace::kExchanged ? staging.Exchange()
                                                              : staging.RenameAsideBack();
      // A file that another program saved at the name in the moment before
      // stays, and the old content keeps its hidden name.
      if (back.kind() == StatusKind::kMovedMeanwhile) return LeaveAsFound(write);
      if (!back.ok()) return back;
      // A swap takes whatever has the two names: where another program put
      // a file at either in the moment before, it is swapped again, so that
      // file is where that program put it.
      if (write.put == PutInPlace::kExchanged &&
          !(ExpectAt(staging, StagedName::kTarget, write.oldIdentity).ok() &&
            ExpectAt(staging, StagedName::kOwn, write.newIdentity).ok())) {
        if (Status again = staging.Exchange(); !again.ok()) return again;
        if (!NewFileAtName(write)) return LeaveAsFound(write);
        return Status::Of(StatusKind::kMovedMeanwhile);
      }
      break;
    }
    // Nothing is renamed over the name on the way back either: the new
    // file's name there goes only while it leads to the new file, and the
    // old content then takes the free name; a file that another program
    // puts there in between stays, and the old content keeps its hidden
    // name.
    case PutInPlace::kRenamedAside: {
      if (!NewFileAtName(write)) return LeaveAsFound(write);
      if (Status old = ExpectAt(staging, StagedName::kAside, write.oldIdentity); !old.ok()) {
        return old;
      }
      if (NewFileChanged(write)) return Status::Of(StatusKind::kChangedMeanwhile);
      // A name of its own again first, so that the edit can take the name
      // back where the old content cannot.
      if (Status named = staging.NameContent(); !named.ok()) return named;
      if (Status removed = staging.Remove(StagedName::kTarget, write.newIdentity);
          !removed.ok()) {
        return removed.kind() == StatusKind::kMovedMeanwhile ? LeaveAsFound(write) : removed;
      }
      if (Status back = staging.PutAsideBack(); !back.ok()) {
        // The edit takes the free name again, so that the name leads to a
        // file, and the line says where the old content is; a file that
        // another program put there stays.
        FileIdentity there;
        if (staging.LookAt(StagedName::kTarget, &there).ok() && there == FileIdentity() &&
            staging.LinkAtTarget().ok()) {
          return back;
        }
        return LeaveAsFound(write);
      }
      break;
    }
    case PutInPlace::kReplaced:
      return Status::Error("the old content has no name left");
  }
  write.put = PutInPlace::kNot;
  return Status::Ok();
}

// Removes the hidden name of the old content. Where another program has
// put a file of its own there meanwhile, the old content has no name left
// to drop, and that file is not the run's to remove.
Status DropHidden(Staging& staging, StagedName name, const FileIdentity& old) {
  if (!staging.Has(name)) return Status::Ok();
  FileIdentity now;
  if (Status looked = staging.LookAt(name, &now); !looked.ok()) return looked;
  if (!(now == old)) return Status::Ok();
  const Status removed = staging.Remove(name, old);
  // Another program's file that came in the moment before the removal stays
  // too, and so does the old content's name, unless the message says more.
  if (!removed.ok() && removed.kind() == StatusKind::kMovedMeanwhile) return Status::Ok();
  return removed;
}

// Step 10: drops the name that keeps the old content, and a second name
// of the new content, if it has one.
Status DropOld(SafeWrite& write) {
  Staging& staging = *write.staging;
  switch (write.put) {
    case PutInPlace::kExchanged:
    case PutInPlace::kRenamed:
    case PutInPlace::kMovedAside:
      return DropHidden(staging, OldContentName(write.put), write.oldIdentity);
    case PutInPlace::kRenamedAside:
      // The new file's own name first, where it still has one, while the
      // old content can still come back; one that leads to another
      // program's file is not ours.
      if (Status own = RemoveOwn(staging, StagedName::kOwn, write.newIdentity);
          !own.ok() && own.kind() != StatusKind::kMovedMeanwhile) {
        return own;
      }
      return DropHidden(staging, StagedName::kAside, write.oldIdentity);
    case PutInPlace::kLinked:
    case PutInPlace::kReplaced:
      return RemoveOwn(staging, StagedName::kOwn, write.newIdentity);
    case PutInPlace::kNot:
      break;
  }
  return Status::Ok();
}

// The new file has the name: it is the caller's from now on.
void Finish(SafeWrite& write) {
  write.written = write.staging->TakeContent();
  write.put = PutInPlace::kNot;
  write.staging.reset();
  ReleaseSignals(write);
}

// After a failure that nothing can undo any more: the new content has the
// name and stays, and the failure says what is then true.
Status Stand(SafeWrite& write, const char* step, const std::string& message) {
  write.failedStep = step;
  if (!DropOld(write).ok()) write.leftBehind = write.staging->ShownPath(StagedName::kOwn);
  Finish(write);
  return Status::Error(message);
}

}  // namespace

SafeWrite::~SafeWrite() { AbandonSafeWrite(*this); }

File& NewContent(SafeWrite& write) { return write.staging->Content(); }

Status BeginSafeWrite(Platform& platform, const std::string& name, const SafeWriteOptions& options,
                      SafeWrite* write) {
  write->platform = &platform;
  write->name = name;
  write->replaced = options.replaced;
  write->replacedState = options.replacedState;
  write->ownerRequired = options.ownerRequired;
  write->failedStep.clear();
  write->leftBehind.clear();
  const char* step = "make a temporary copy of";

  // 1. Stage. A new file that has a name from its start must not be left
  // behind by a signal, so the signals wait from before it exists; one
  // without a name goes with the process, and lets them go again.
  if (options.replaced != nullptr) {
    if (Status known = IdentityOf(*options.replaced, &write->oldIdentity); !known.ok()) {
      return Fail(*write, step, known);
    }
  }
  if (Status held = HoldSignals(*write); !held.ok()) return Fail(*write, step, held);
  if (Status staged = platform.Stage(name, options.replaced, options.followLinks,
                                     options.replaced != nullptr, &write->staging);
      !staged.ok()) {
    return Fail(*write, step, staged);
  }
  Staging& staging = *write->staging;
  if (!staging.Has(StagedName::kOwn)) ReleaseSignals(*write);
  if (Status known = IdentityOf(staging.Content(), &write->newIdentity); !known.ok()) {
    return Fail(*write, step, known);
  }
  // Every later step works in the folder found here, so the name must lead
  // there to the very file that was opened, or, for a new file, to none.
  if (Status there = TargetAsBefore(*write); !there.ok()) return Fail(*write, step, there);

  // What lies at a hidden name that a run ended on the way leaves is named,
  // never removed: nothing tells for sure that it is a copy of a run's own,
  // nor which content it holds, so the line says only what can be seen. It
  // is told whatever this write does, on the error stream, where a script
  // reads it and standard output stays as it is.
  if (options.replaced != nullptr) {
    std::vector<Leftover> found;
    if (staging.LookAtLeftovers(&found).ok()) {
      for (const Leftover& left : found) {
        platform.WriteErrorLine(CauseLine(
            name, LeftoverLine(platform, left, *options.replaced, write->replacedState)));
      }
    }
  }

  // 2 and 3. The flags that only an empty file takes, then what the new
  // file keeps of the old one.
  if (options.replaced != nullptr) {
    if (Status flags = staging.CopyEarlyFlags(); !flags.ok()) {
      return Fail(*write, "keep the attributes of", flags);
    }
    if (options.keep > 0) {
      if (Status copied = CopyKept(*options.replaced, staging, options.keep); !copied.ok()) {
        return Fail(*write, step, copied);
      }
    }
  }
  return Status::Ok();
}

Status CopyKept(File& from, Staging& staging, std::uint64_t length) {
  File& to = staging.Content();
  // The lock keeps out only programs that lock too: one that ignores it may
  // have cut the file meanwhile.
  std::uint64_t size = 0;
  if (Status s = from.Size(&size); !s.ok()) return s;
  if (size < length) return Status::Of(StatusKind::kChangedMeanwhile);
  // A bounded buffer for a copy by hand, so memory does not grow with the
  // file, and off the stack, which may be small.
  std::vector<unsigned char> buffer;
  std::uint64_t at = 0;
  while (at < length) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (Status s = from.FindData(at, &start, &end); !s.ok()) return s;
    start = std::max(start, at);
    if (start >= length) break;  // a hole up to the end
    // A stretch that the system tells wrong is copied to the end rather
    // than left out.
    end = end <= start ? length : std::min(end, length);
    std::uint64_t copied = 0;
    const Status fast = staging.CopyRange(start, end - start, &copied);
    if (!fast.ok() && !fast.unsupported()) return fast;
    if (fast.ok() && copied != end - start) return Status::Of(StatusKind::kChangedMeanwhile);
    for (std::uint64_t offset = start + copied; offset < end;) {
      buffer.resize(64 * 1024);
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, buffer.size()));
      std::size_t got = 0;
      if (Status s = from.ReadAt(offset, buffer.data(), want, &got); !s.ok()) return s;
      if (got == 0) return Status::Of(StatusKind::kChangedMeanwhile);
      if (Status s = to.WriteAt(offset, buffer.data(), got); !s.ok()) return s;
      offset += got;
    }
    at = end;
  }
  // A hole at the end is the new file's length.
  return to.Truncate(length);
}

Status CommitSafeWrite(SafeWrite& write) {
  Staging& staging = *write.staging;
  File& file = staging.Content();

  // 4. The metadata, after the content: writing a file clears its set-ID
  // bits and its capabilities. The old file's state is taken first, so a
  // change made after the copy is seen at the check. What could not be
  // kept refuses the write before anything is given. A file system may
  // take a change and keep nothing of it: what was set is read back.
  if (write.replaced != nullptr) {
    if (Status looked = write.replaced->State(&write.metadataState); !looked.ok()) {
      return Fail(write, "keep the permissions of", looked);
    }
    if (Status looked = write.replaced->Metadata(&write.copied); !looked.ok()) {
      return Fail(write, "keep the permissions of", looked);
    }
  }
  if (Status keepable = Keepable(write); !keepable.ok()) {
    return Fail(write, "keep the permissions of", keepable);
  }
  if (write.replaced != nullptr) {
    if (Status copied = staging.CopyMetadata(write.ownerRequired); !copied.ok()) {
      return Fail(write, "keep the permissions of", copied);
    }
    FileMetadata given;
    if (Status looked = file.Metadata(&given); !looked.ok()) {
      return Fail(write, "keep the permissions of", looked);
    }
    if (Status same = SameMetadata(write.copied, given, write.ownerRequired,
                                   "the file system did not keep them");
        !same.ok()) {
      // What the copy read may be another program's change of the old file
      // since its metadata was taken, which the file system is not to be
      // blamed for.
      FileState now;
      if (write.replaced->State(&now).ok() && !(now == write.metadataState)) {
        return Fail(write, "replace", Status::Of(StatusKind::kChangedMeanwhile));
      }
      return Fail(write, "keep the permissions of", same);
    }
  }

  // 5. Flush, so that the name never leads to data that a crash could lose.
  if (Status flushed = file.Sync(); !flushed.ok()) {
    return Fail(write, "flush the edit of", flushed);
  }
  // As the new file is now, so that a change another program makes to it
  // once it has the name is never undone with the put.
  if (Status looked = file.State(&write.writtenState); !looked.ok()) {
    return Fail(write, "flush the edit of", looked);
  }
  if (Status looked = file.Metadata(&write.writtenMetadata); !looked.ok()) {
    return Fail(write, "flush the edit of", looked);
  }

  // 6. Check: the name still leads to the old file, and that is as it was
  // read. (A move changes the file's times too; the name tells more.)
  if (Status there = TargetAsBefore(write); !there.ok()) return Fail(write, "replace", there);
  if (Status unchanged = CheckReplaced(write, true); !unchanged.ok()) {
    return Fail(write, "replace", unchanged);
  }

  // 7. Put in place. From giving the new file a name of its own to the end,
  // the ending signals wait. The put is checked at once: the names must
  // lead where the put meant them to.
  if (Status held = HoldSignals(write); !held.ok()) return Fail(write, "replace", held);
  Status put = write.replaced == nullptr ? PutAtFreeName(write) : PutOverOld(write);
  if (!put.ok()) {
    // A move that failed because another program moved the file away
    // says so.
    if (Status there = TargetAsBefore(write);
        !there.ok() && write.put == PutInPlace::kNot && put.kind() != StatusKind::kMovedMeanwhile) {
      put = there;
    }
    return Fail(write, "replace", put);
  }
  if (Status meant = PutAsMeant(write); !meant.ok()) {
    if (!Undoable(write)) {
      // The rename took whatever had the new file's own name, or another
      // program's save came after it: that file has the name, not the edit.
      if (meant.kind() == StatusKind::kMovedMeanwhile && !NewFileAtName(write)) {
        write.put = PutInPlace::kNot;
        write.leftAsFound = true;
        return Fail(write, "replace",
                    Status::Error(meant.message() +
                                  "; the name leads to another program's file, and the old "
                                  "content has no name left"));
      }
      return Stand(write, "replace",
                   meant.message() + "; the file holds the edit, which could not be undone");
    }
    // Nothing is moved on a guess. Where the name leads to the new file, the
    // edit stands, and whatever another program put at the hidden name
    // stays there; where it does not, what that program put at the name
    // stays, and the old content keeps its hidden name.
    // (A look that failed tells nothing of the names: the put is undone
    // as after any failure, and the undo looks again.)
    if (meant.kind() == StatusKind::kMovedMeanwhile && NewFileAtName(write)) {
      return Stand(write, "replace",
                   meant.message() + "; the file holds the edit, and \"" +
                       staging.ShownPath(OldContentName(write.put)) +
                       "\" is not the old content but another program's");
    }
    return Fail(write, "replace", meant);
  }

  // 8. Flush the folder. Where the old content could not be kept, the new
  // one stands whatever follows, and a crash may yet bring the old back.
  if (Status flushed = staging.SyncFolder(); !flushed.ok()) {
    if (!Undoable(write)) {
      return Stand(write, "flush the folder of",
                   flushed.message() + "; the file holds the edit, which a crash may undo");
    }
    return Fail(write, "flush the folder of", flushed);
  }

  // 9. Whatever happened to the old file since the check: a program that
  // opened it, or changed it, holds the old content, which gets its name
  // back while the old file is still held here, so that program's writes
  // go to the file that has the name. Where that cannot be undone, the
  // line says what is then true.
  if (Status unchanged = CheckReplaced(write, false); !unchanged.ok()) {
    if (Undoable(write)) return Fail(write, "replace", unchanged);
    return Stand(write, "replace",
                 unchanged.message() +
                     "; the file holds the edit, and what that program writes goes to the old "
                     "content");
  }

  // 10. Drop the old content: the one step that cannot be undone.
  if (Status dropped = DropOld(write); !dropped.ok()) {
    return Fail(write, "finish the edit of", dropped);
  }
  Finish(write);
  return Status::Ok();
}

void AbandonSafeWrite(SafeWrite& write) {
  if (write.platform == nullptr) return;
  if (write.staging) {
    Staging& staging = *write.staging;
    if (write.put != PutInPlace::kNot) {
      if (Undoable(write) && UndoPut(write).ok()) {
        (void)staging.SyncFolder();
      } else if (!write.leftAsFound) {
        // The new content has the name and stays; the old content keeps
        // the hidden name it was given, which the line names.
        if (Undoable(write)) {
          const StagedName old = OldContentName(write.put);
          if (staging.Has(old) && ExpectAt(staging, old, write.oldIdentity).ok()) {
            write.undoFailed = true;
            write.leftBehind = staging.ShownPath(old);
          }
        }
        // The new file's own name beside the one it stands under.
        if (write.put == PutInPlace::kRenamedAside) {
          (void)RemoveOwn(staging, StagedName::kOwn, write.newIdentity);
        }
        Finish(write);
        return;
      }
    }
    // What stays is named as the run's only where it is: a name that
    // another program's file has taken is that program's.
    auto removeOwn = [&](StagedName name, const FileIdentity& identity) {
      const Status removed = RemoveOwn(staging, name, identity);
      if (!removed.ok() && removed.kind() != StatusKind::kMovedMeanwhile) {
        write.leftBehind = staging.ShownPath(name);
      }
    };
    if (write.newIdentity == FileIdentity()) {
      (void)IdentityOf(staging.Content(), &write.newIdentity);
    }
    // Where another program's file has the name after the put, everything
    // stays where it lies: that file at the name, the old content at its
    // hidden name. The new file goes with the run, its own name too where
    // it kept one (a move aside that found the name taken).
    if (write.leftAsFound) {
      removeOwn(StagedName::kOwn, write.newIdentity);
      (void)staging.Content().Close();
      write.staging.reset();
      ReleaseSignals(write);
      return;
    }
    // A second name of the old content that no put used goes too, and the
    // new file's own name, once it is sure to be the new file's.
    removeOwn(StagedName::kAside, write.oldIdentity);
    removeOwn(StagedName::kOwn, write.newIdentity);
    (void)staging.Content().Close();
    write.staging.reset();
  }
  ReleaseSignals(write);
}

Status WriteFileSafely(Platform& platform, const std::string& name,
                       const std::vector<std::uint8_t>& data, std::string_view requiredStart,
                       std::string* note) {
  note->clear();
  FileLook look;
  if (Status looked = platform.LookAt(name, false, &look); !looked.ok()) return looked;
  SafeWriteOptions options;
  std::unique_ptr<File> existing;
  if (look.kind != FileKind::kNone) {
    // The file that has the name is held, as a template is, until it has
    // been replaced; one that is held elsewhere, or read-only, is refused.
    if (Status opened = OpenFile(platform, name, FileHold::kEdit, false, &existing); !opened.ok()) {
      return opened;
    }
    std::string start(requiredStart.size(), '\0');
    std::size_t read = 0;
    if (Status s = existing->ReadAt(0, start.data(), start.size(), &read); !s.ok()) return s;
    if (read != start.size() || start != requiredStart) {
      return Status::Of(StatusKind::kChangedMeanwhile);
    }
    if (Status s = existing->State(&options.replacedState); !s.ok()) return s;
    options.replaced = existing.get();
  }
  SafeWrite write;
  Status result = BeginSafeWrite(platform, name, options, &write);
  if (result.ok()) result = NewContent(write).WriteAt(0, data.data(), data.size());
  if (result.ok()) result = CommitSafeWrite(write);
  if (!result.ok()) {
    AbandonSafeWrite(write);
    *note = LeftBehindNote(write);
  }
  if (write.written) (void)write.written->Close();
  return result;
}

Status WaitWhileMovedAside(Platform& platform, const std::string& name, bool* waited) {
  // Far longer than the moment lasts, however slow the system.
  constexpr int kLooks = 100;
  constexpr auto kBetweenLooks = std::chrono::milliseconds(20);
  if (waited != nullptr) *waited = false;
  for (int look = 1;; ++look) {
    FileLook named;
    if (Status s = platform.LookAt(name, true, &named); !s.ok()) return s;
    if (named.kind != FileKind::kNone) return Status::Ok();
    const std::string aside = platform.MovedAsideName(name);
    if (aside.empty()) return Status::Ok();
    // Held as a template is held: by the run that moved it, which is
    // still on its way.
    std::unique_ptr<File> held;
    const Status opened = OpenFile(platform, aside, FileHold::kRead, false, &held);
    if (opened.ok()) (void)held->Close();
    if (opened.kind() != StatusKind::kOpenElsewhere) return Status::Ok();
    if (look == kLooks) return Status::Of(StatusKind::kOpenElsewhere);
    if (waited != nullptr) *waited = true;
    std::this_thread::sleep_for(kBetweenLooks);
  }
}

Status PutBackMovedAside(Platform& platform, const std::string& name, std::string* note) {
  note->clear();
  const std::string aside = platform.MovedAsideName(name);
  if (aside.empty()) return Status::Ok();
  // Never what a run still on its way moved aside: that run puts it in
  // place itself.
  if (Status waited = WaitWhileMovedAside(platform, name); !waited.ok()) return waited;
  // Only where nothing has the name: a file that has it is the template,
  // and what lies aside is named by its next edit. Only a regular file is
  // put back, never a link.
  FileLook named;
  FileLook left;
  if (Status s = platform.LookAt(name, true, &named); !s.ok()) return s;
  if (named.kind != FileKind::kNone) return Status::Ok();
  if (Status s = platform.LookAt(aside, false, &left); !s.ok()) return s;
  if (left.kind != FileKind::kFile) return Status::Ok();
  // Under its own name, which the name given may only stand for (a short
  // name, another case).
  const std::string own = platform.NameBeforeMovedAside(aside, name);
  if (own.empty()) {
    *note = "a run that ended early left its old content at " + QuoteName(aside) +
            ", which is put back only when it is given by its long name";
    return Status::Ok();
  }
  if (Status back = platform.RenameToFreeName(aside, own); !back.ok()) {
    *note = "a run that ended early left its old content at " + QuoteName(aside) +
            ", which cannot be put back: " + back.message();
    return Status::Ok();
  }
  *note = "a run that ended early had moved it to " + QuoteName(aside) +
          "; it has its name back, with the content it had before that run";
  return Status::Ok();
}

std::string LeftBehindNote(const SafeWrite& write) {
  if (!write.oldContentKept.empty()) {
    return "; the name leads to another program's file or to none, and the old content is at \"" +
           write.oldContentKept + "\"";
  }
  if (write.leftBehind.empty()) return std::string();
  if (write.undoFailed) {
    return "; the file holds the new content, and the old is at \"" + write.leftBehind + "\"";
  }
  return "; a copy was left at \"" + write.leftBehind + "\"";
}

}  // namespace varnosk
