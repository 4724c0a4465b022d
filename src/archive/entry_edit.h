// The edit of a template that lies inside an archive, nested to any depth.
// The template's new bytes are held in memory while the edit writes them
// (the game's largest template is under 150 KiB); the commit then writes
// the archive's file anew, once, through the safe write, with the new entry
// in the old one's place:
//
//   same size  every byte as it was but the entry's own, and the checksum
//              of each archive that has one, innermost first
//   new size   also the entry's size, the offset of every entry that lies
//              after it, and the body size, in the archive that holds it
//              and in every archive around that one; an encrypted index is
//              encrypted again with its own key block, never a new one;
//              every other entry's bytes are as they were, moved where they
//              lie after the entry
//
// Before anything is written, each archive of the nest has passed the
// reader's checks (OpenArchiveNest), and must also pass these: the entry
// the name leads through overlaps no other entry, an archive stays within
// the sizes its fields can hold, and a checksum matches its body. Before
// the new file takes the name, its header and index are read back at every
// level, as is the entry itself.

#ifndef VARNOSK_ARCHIVE_ENTRY_EDIT_H_
#define VARNOSK_ARCHIVE_ENTRY_EDIT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_file.h"
#include "platform/platform.h"
#include "safe_write/safe_write.h"
#include "status.h"

namespace varnosk {

// The most bytes an entry may have to be edited, for its edit is held in
// memory: many times the game's largest template.
inline constexpr std::uint64_t kMaxEditedEntrySize = 4 * 1024 * 1024;

// The new content of an entry while it is edited: a file in memory.
class EntryContent : public File {
 public:
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  Status Size(std::uint64_t* size) override;
  Status ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) override;
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t n) override;
  Status Truncate(std::uint64_t size) override;
  Status FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) override;
  Status Sync() override;
  Status State(FileState* state) override;
  Status Look(FileLook* look) override;
  Status Metadata(FileMetadata* metadata) override;
  Status CheckAlone() override;
  Status Close() override;
  std::intptr_t SystemHandle() const override;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Starts the edit of an entry opened by its name (OpenNamedFile with
// FileHold::kEdit): the new content holds its first `keep` bytes. Fails for
// an entry larger than kMaxEditedEntrySize, and where it cannot be read.
Status BeginEntryEdit(EntryFile& entry, std::uint64_t keep,
                      std::unique_ptr<EntryContent>* content);

// What CommitEntryEdit did.
struct EntryCommit {
  SafeWrite write;           // of the archive's file
  std::string refusedLevel;  // the archive that a check refused, as a line names it
  bool made = false;         // the new archive has the name, whatever failed after
  std::unique_ptr<File> edited;  // then the entry in it, open, where it could be read
};

// Writes the archive's file of the entry anew, with `content` in the
// entry's place, after the checks above; nothing is written where one
// fails (commit->refusedLevel then names the archive). A failure of the
// write itself is the safe write's (commit->write.failedStep).
Status CommitEntryEdit(Platform& platform, EntryFile& entry, const EntryContent& content,
                       EntryCommit* commit);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_ENTRY_EDIT_H_
