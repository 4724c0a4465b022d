// SafeWrite: the steps of writing a file safely, top to bottom.

#include "safe_write/safe_write.h"

namespace varnosk {
namespace {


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

// After a failure that nothing can undo any more: the new content has the
// name and stays, whatever is left of the old is dropped, and the failure
// says what is then true.
Status Stand(SafeWrite& write, const char* step, const std::string& message) {
  write.failedStep = step;
  if (!write.platform->DropReplaced(*write.place, *write.file).ok()) {
    write.leftBehind = write.file->ShownPath();
  }
  ReleaseSignals(write);
  return Status::Error(message);
}

// Whether the file being replaced is still as it was: no other program has
// it open or opened it since, its content is what the caller read, and its
// metadata what step 4 carried over.
Status CheckReplaced(SafeWrite& write, const FileState& metadataState) {
  if (write.replaced == nullptr) return Status::Ok();
  if (Status alone = write.replaced->CheckAlone(); !alone.ok()) return alone;
  FileState now;
  if (Status looked = write.replaced->State(&now); !looked.ok()) return looked;
  if (now.size != write.replacedState.size || now.modified != write.replacedState.modified ||
      now.changed != metadataState.changed) {
    return Status::Error(kChangedMeanwhile);
  }
  return Status::Ok();
}

}  // namespace

SafeWrite::~SafeWrite() { AbandonSafeWrite(*this); }

Status BeginSafeWrite(Platform& platform, const std::string& name, const SafeWriteOptions& options,
                      SafeWrite* write) {
  write->platform = &platform;
  write->name = name;
  write->replaced = options.replaced;
  write->replacedState = options.replacedState;
  write->ownerRequired = options.ownerRequired;
  write->failedStep.clear();
  write->leftBehind.clear();

  // 1. Locate: the folder of the file, held open; every later step works
  // there, whatever happens to the path meanwhile.
  if (Status located =
          platform.LocatePlace(name, options.replaced, options.followLinks, &write->place);
      !located.ok()) {
    return Fail(*write, "make a temporary copy of", located);
  }

  // 2. Stage. A new file that has a name from its start must not be left
  // behind by a signal, so the signals wait from before it exists; one
  // without a name goes with the process, and lets them go again.
  if (Status held = HoldSignals(*write); !held.ok()) {
    return Fail(*write, "make a temporary copy of", held);
  }
  if (Status made = platform.CreateBeside(*write->place, options.replaced != nullptr, &write->file);
      !made.ok()) {
    return Fail(*write, "make a temporary copy of", made);
  }
  if (!write->file->LeftBehindOnExit()) ReleaseSignals(*write);

  // 3. Copy what the new file keeps of the old one.
  if (options.replaced != nullptr && options.keep > 0) {
    if (Status copied = platform.CopyRange(*options.replaced, *write->file, options.keep);
        !copied.ok()) {
      return Fail(*write, "make a temporary copy of", copied);
    }
  }
  return Status::Ok();
}

Status CommitSafeWrite(SafeWrite& write) {
  Platform& platform = *write.platform;
  NewFile& file = *write.file;

  // 4. The metadata, after the content: writing a file clears its set-ID
  // bits and its capabilities. The old file's state is taken first, so a
  // change made after the copy is seen at the check.
  FileState metadataState;
  if (write.replaced != nullptr) {
    if (Status looked = write.replaced->State(&metadataState); !looked.ok()) {
      return Fail(write, "keep the permissions of", looked);
    }
    if (Status copied = platform.CopyMetadata(*write.replaced, file, write.ownerRequired);
        !copied.ok()) {
      return Fail(write, "keep the permissions of", copied);
    }
  }

  // 5. Flush, so that the name never leads to data that a crash could lose.
  if (Status flushed = file.Sync(); !flushed.ok()) {
    return Fail(write, "flush the edit of", flushed);
  }

  // 6. Check: the name still leads to the old file, and that is as it was
  // read. (A move changes the file's times too; the name tells more.)
  if (Status named = platform.CheckPlace(*write.place, write.replaced); !named.ok()) {
    return Fail(write, "replace", named);
  }
  if (Status unchanged = CheckReplaced(write, metadataState); !unchanged.ok()) {
    return Fail(write, "replace", unchanged);
  }

  // 7. Put in place. From giving the new file a name of its own to the end,
  // the ending signals wait.
  if (Status held = HoldSignals(write); !held.ok()) return Fail(write, "replace", held);
  if (Status put = platform.PutInPlace(*write.place, file, write.replaced, &write.undoable);
      !put.ok()) {
    return Fail(write, "replace", put);
  }
  write.placed = true;

  // 8. Flush the folder. Where the old content could not be kept, the new
  // one stands whatever follows, and a crash may yet bring the old back.
  if (Status flushed = platform.SyncFolder(*write.place); !flushed.ok()) {
    if (!write.undoable) {
      return Stand(write, "flush the folder of",
                   flushed.message() + "; the file holds the edit, which a crash may undo");
    }
    return Fail(write, "flush the folder of", flushed);
  }

  // 9. A program that opened the old file between the check and the swap
  // holds the old content: it gets its name back. Where that cannot be
  // undone, the line says what is then true.
  if (write.replaced != nullptr) {
    if (Status alone = write.replaced->CheckAlone(); !alone.ok()) {
      if (write.undoable) return Fail(write, "replace", alone);
      return Stand(write, "replace",
                   alone.message() +
                       "; the file holds the edit, and what that program writes goes to the old "
                       "content");
    }
  }

  // 10. Drop the old content: the one step that cannot be undone.
  if (Status dropped = platform.DropReplaced(*write.place, file); !dropped.ok()) {
    return Fail(write, "finish the edit of", dropped);
  }
  write.undoable = false;
  ReleaseSignals(write);
  write.place.reset();
  return Status::Ok();
}

void AbandonSafeWrite(SafeWrite& write) {
  if (write.platform == nullptr) return;
  Platform& platform = *write.platform;
  if (write.file && write.place) {
    bool removable = true;
    if (write.placed) {
      if (write.undoable && platform.UndoPutInPlace(*write.place, *write.file).ok()) {
        write.placed = false;
        (void)platform.SyncFolder(*write.place);
      } else {
        // The new content has the name and stays; the old content keeps
        // the name it was given, which the line names.
        removable = false;
        if (write.undoable && write.file->LeftBehindOnExit()) {
          write.undoFailed = true;
          write.leftBehind = write.file->ShownPath();
        }
      }
    }
    if (removable && write.file->LeftBehindOnExit() &&
        !platform.RemoveNewFile(*write.place, *write.file).ok()) {
      write.leftBehind = write.file->ShownPath();
    }
  }
  if (write.file && !write.placed) {
    (void)write.file->Close();
    write.file.reset();
  }
  write.place.reset();
  ReleaseSignals(write);
}

Status WriteFileSafely(Platform& platform, const std::string& name,
                       const std::vector<std::uint8_t>& data, std::string_view requiredStart,
                       std::string* note) {
  note->clear();
  FileKind kind = FileKind::kNone;
  if (Status looked = platform.LookAt(name, false, &kind); !looked.ok()) return looked;
  SafeWriteOptions options;
  std::unique_ptr<File> existing;
  if (kind != FileKind::kNone) {
    // The file that has the name is held, as a template is, until it has
    // been replaced; one that is held elsewhere, or read-only, is refused.
    if (Status opened = platform.OpenFile(name, FileHold::kEdit, false, &existing); !opened.ok()) {
      return opened;
    }
    std::string start(requiredStart.size(), '\0');
    std::size_t read = 0;
    if (Status s = existing->ReadAt(0, start.data(), start.size(), &read); !s.ok()) return s;
    if (read != start.size() || start != requiredStart) return Status::Error(kChangedMeanwhile);
    if (Status s = existing->State(&options.replacedState); !s.ok()) return s;
    options.replaced = existing.get();
  }
  SafeWrite write;
  Status result = BeginSafeWrite(platform, name, options, &write);
  if (result.ok()) result = write.file->WriteAt(0, data.data(), data.size());
  if (result.ok()) result = CommitSafeWrite(write);
  if (!result.ok()) {
    AbandonSafeWrite(write);
    *note = LeftBehindNote(write);
  }
  return result;
}

std::string LeftBehindNote(const SafeWrite& write) {
  if (write.leftBehind.empty()) return std::string();
  if (write.undoFailed) {
    return "; the file holds the new content, and the old is at \"" + write.leftBehind + "\"";
  }
  return "; a copy was left at \"" + write.leftBehind + "\"";
}

}  // namespace varnosk
