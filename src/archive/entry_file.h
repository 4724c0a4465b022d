// One entry of a MIX archive as a file of its own, only read: a template,
// a -f source or a -c palette that a name "ARCHIVE::NAME" leads to (nested
// as "MAIN.MIX::SNOW.MIX::HILL01.SNO", NAME by its name, found by its id as
// the game finds it, or "0x" and eight hex digits). Whatever reads a loose
// file through File (TemplateFile, the picture's reads) reads an entry the
// same way. The archive's file is held as a source is (FileHold::kRead) for
// as long as the entry is open; only the header and index of each level and
// the entry's own bytes are read.
//
// A name that leads into no archive (ReadArchiveName) is a loose file's, and
// is opened, looked for and read as it always was.

#ifndef VARNOSK_ARCHIVE_ENTRY_FILE_H_
#define VARNOSK_ARCHIVE_ENTRY_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "platform/platform.h"
#include "status.h"

namespace varnosk {

// One archive of a nest: its name as a line gives it ("MAIN.MIX::SNOW.MIX"),
// where it begins in the archive's file, what its header and index say, and
// the entry of it that the name leads through (the next archive, or for the
// last one the entry opened), once found.
struct NestLevel {
  std::string name;
  std::uint64_t start = 0;
  MixArchive archive;
  MixEntry through;
};

// The archives a name leads through, open: the archive's file, and for each
// level, outer first, its source and what it holds.
struct ArchiveNest {
  std::unique_ptr<File> file;
  FileState openedState;  // of `file`, when it was opened
  std::string fileName;   // as the name gave it
  std::vector<std::string> entryNames;  // after it, outermost first
  std::vector<std::unique_ptr<ArchiveSource>> sources;
  std::vector<NestLevel> levels;

  const MixArchive& innermost() const { return levels.back().archive; }
};

// Opens the archive's file of `named`, held as `hold` asks (FileHold::kRead,
// or kEdit for an edit of an entry), and reads the header and index of each
// archive down to the one that holds the last of named.entries, which must
// not be empty. Fails with the cause in an archive listing's words for a
// file that cannot be opened, a level that breaks a rule of the reader, no
// such inner entry, and an inner entry that is a template.
Status OpenArchiveNest(Platform& platform, const ArchiveName& named, FileHold hold,
                       ArchiveNest* nest);

// Reads the levels of a nest whose file is open, as OpenArchiveNest does:
// for an archive written anew.
Status ReadArchiveNest(const std::vector<std::string>& entries, ArchiveNest* nest);

// The entry of a name in an archive: by its id where the name is "0x" and
// eight hex digits, else by the id of the name.
const MixEntry* FindNamedEntry(const MixArchive& archive, const std::string& name);

// What is said where an archive has no entry of the name:
// no entry "HILL02.SNO" (id 0xD78DD8CF).
std::string NoEntryCause(const std::string& name);

// One entry of an archive as a template's file, only read: every write is
// refused. A failed read says what the system said, without the "cannot
// read: " that a template's own line puts before the file's name.
class EntryFile : public File {
 public:
  // An entry of an archive whose source the caller keeps open.
  EntryFile(ArchiveSource& outer, const MixArchive& archive, const MixEntry& entry);
  // An entry of the nest's last archive; the nest stays open with it, and
  // Close closes the archive's file.
  EntryFile(ArchiveNest nest, const MixEntry& entry);

  // The nest of an entry opened by its name, with the entry as the last
  // level's `through`; empty for an entry of the caller's archive.
  ArchiveNest& nest() { return nest_; }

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
  ArchiveNest nest_;  // empty for an entry of the caller's archive
  EntrySource entry_;
};

// Reads the entry's bytes, no more than `limit` + 1 of them, and closes it.
Status ReadAndCloseEntry(File& entry, std::size_t limit, std::vector<std::uint8_t>* bytes);

// Whether the name leads into an archive (ReadArchiveName): *named then
// holds the archive's file and the entries. Fails where the name could be
// read two ways.
Status LeadsIntoArchive(Platform& platform, const std::string& name, ArchiveName* named,
                        bool* inArchive);

// Opens what the name leads to: the entry, as an EntryFile over its open
// nest, the archive's file held as `hold` asks, or the loose file as
// OpenFile opens it with `hold`, links followed. The entry itself is only
// read; an edit writes it through archive/entry_edit.h.
Status OpenNamedFile(Platform& platform, const std::string& name, FileHold hold,
                     std::unique_ptr<File>* file);

// ExistingFile for a name that may lead into an archive: ok where the
// archive's file exists, whose entries are found when the name is opened,
// and for a name that reads two ways, which its open refuses.
Status ExistingNamedFile(Platform& platform, const std::string& name);

// ReadWholeFile for a name that may lead into an archive: the entry's
// bytes, no more than `limit` + 1 of them.
Status ReadNamedFile(Platform& platform, const std::string& name, std::size_t limit,
                     std::vector<std::uint8_t>* bytes);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_ENTRY_FILE_H_
