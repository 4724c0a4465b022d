#include "safe_write/open_file.h"

namespace varnosk {
namespace {

// Finds the name and opens the file found, once its look allows it; `rules`
// adds what the caller asks beyond a regular file. Then what was opened must
// be what was looked at: where the system opens the name again, something
// put there meanwhile is refused, as is a file that became read-only.
// `*identity` gets which file was opened.
template <class Rules>
Status OpenLooked(Platform& platform, const std::string& name, FileHold hold, bool followLinks,
                  Rules rules, std::unique_ptr<File>* file, FileIdentity* identity) {
  std::unique_ptr<FoundFile> found;
  if (Status s = platform.FindFile(name, followLinks, &found); !s.ok()) return s;
  FileLook looked;
  if (Status s = found->Look(&looked); !s.ok()) return s;
  if (Status s = RegularFileOnly(looked); !s.ok()) return s;
  if (Status s = rules(looked); !s.ok()) return s;
  // Opening a file that another run holds with a lease would cost that run
  // its lease: a file that is held is refused unopened.
  if (found->HeldElsewhere(hold)) {
    return Status::Of(hold == FileHold::kRead ? StatusKind::kOpenForWritingElsewhere
                                              : StatusKind::kOpenElsewhere);
  }
  // A file held for reading only is still one the user must be allowed to
  // write, as every template is; it is opened for reading, so that other
  // runs may read it too, and the open does not tell.
  if (hold == FileHold::kRead) {
    if (Status s = found->MayWrite(); !s.ok()) return s;
  }
  std::unique_ptr<File> opened;
  if (Status s = found->Open(hold, &opened); !s.ok()) return s;
  FileLook now;
  if (Status s = opened->Look(&now); !s.ok()) return s;
  if (!(now.identity == looked.identity)) return Status::Of(StatusKind::kMovedMeanwhile);
  if (Status s = RegularFileOnly(now); !s.ok()) return s;
  if (Status s = rules(now); !s.ok()) return s;
  *file = std::move(opened);
  *identity = now.identity;
  return Status::Ok();
}

}  // namespace

Status RegularFileOnly(const FileLook& look) {
  switch (look.kind) {
    case FileKind::kFile:
      return Status::Ok();
    case FileKind::kNone:
      return Status::Of(StatusKind::kNotFound);
    case FileKind::kFolder:
      return Status::Error(kFolderNotFile);
    case FileKind::kLink:
      return Status::Error(kSymbolicLink);
    case FileKind::kOther:
      break;
  }
  return Status::Of(StatusKind::kNotRegular);
}

Status OpenFile(Platform& platform, const std::string& name, FileHold hold, bool followLinks,
                std::unique_ptr<File>* file) {
  std::unique_ptr<File> opened;
  FileIdentity held;
  const Status status = OpenLooked(
      platform, name, hold, followLinks,
      // A file that grants no write to anyone is read-only for the superuser
      // too, and for a system that lets an administrator write it anyway.
      [](const FileLook& look) {
        return look.readOnly ? Status::Error(kReadOnly) : Status::Ok();
      },
      &opened, &held);
  if (!status.ok()) return status;
  // Where the hold is taken only once the file is open (a lock), another
  // run may have put a new file in place between the open and the hold,
  // which then holds a file that no longer has this name.
  FileLook named;
  if (Status s = platform.LookAt(name, followLinks, &named); !s.ok()) return s;
  if (!(named.identity == held)) return Status::Of(StatusKind::kMovedMeanwhile);
  *file = std::move(opened);
  return Status::Ok();
}

Status ReadWholeFile(Platform& platform, const std::string& name, std::size_t limit,
                     bool followLinks, std::vector<std::uint8_t>* data) {
  std::unique_ptr<File> file;
  FileIdentity identity;
  const Status opened = OpenLooked(
      platform, name, FileHold::kUnheld, followLinks,
      [](const FileLook&) { return Status::Ok(); }, &file, &identity);
  if (!opened.ok()) return opened;
  data->assign(limit + 1, 0);
  std::size_t read = 0;
  Status status = file->ReadAt(0, data->data(), data->size(), &read);
  (void)file->Close();
  if (!status.ok()) return status;
  data->resize(read);
  return Status::Ok();
}

Status SameFile(Platform& platform, const std::string& a, const std::string& b, bool* same) {
  *same = false;
  FileLook first;
  FileLook second;
  if (Status s = platform.LookAt(a, true, &first); !s.ok()) return s;
  if (Status s = platform.LookAt(b, true, &second); !s.ok()) return s;
  *same = first.kind != FileKind::kNone && first.identity == second.identity;
  return Status::Ok();
}

Status ExistingFile(Platform& platform, const std::string& name) {
  if (name.empty()) return Status::Error("no name given");
  FileLook look;
  if (Status looked = platform.LookAt(name, true, &look); !looked.ok()) return looked;
  switch (look.kind) {
    case FileKind::kFile:
    case FileKind::kOther:
      return Status::Ok();
    case FileKind::kFolder:
      return Status::Error(kFolderNotFile);
    // Links are followed: one that is still a link leads nowhere.
    case FileKind::kNone:
    case FileKind::kLink:
      break;
  }
  return Status::Of(StatusKind::kNotFound);
}

}  // namespace varnosk
