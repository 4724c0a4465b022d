// Byte-level access to the one open template ("TMP") file of a run, and the
// check of its header.
//
// The part of a Red Alert template that this tool reads or writes. Positions
// are byte offsets from the start of the file; every integer is unsigned and
// little-endian:
//
//   position  size  field
//   0         2     cell width in pixels; must be 24
//   2         2     cell height in pixels; must be 24
//   4         4     cell count: entries in the terrain type table (never
//                   written); the file's icon count, with 2 zero bytes above
//   8         2     width of the template in cells
//   10        2     height of the template in cells
//   12        4     size of the whole file in bytes (never read)
//   32        4     type table offset: where the terrain type table starts
//                   (never written)
//   offset    1/cell  terrain type table, one type byte per entry, in cell order
//
// A template is longer than 40 bytes. Nothing else in the file is read or
// interpreted, and nothing else is written. The fields the tool leaves alone:
//
//   16        4     where the images start: 24x24 palette-index bytes each
//   20        4     0
//   24        4     bytes 26-27 hold 0x2C73 in Red Alert's templates
//   28        4     where the transparency flags start: one byte per image
//   36        4     where the icon map starts: one byte per cell, the image
//                   drawn there or 0xFF for an empty cell
//
// The game's files hold the header, the images, the icon map, the
// transparency flags and the terrain type table in that order, so the table
// ends the file and the cut-off after a new table loses nothing else.
//
// A 1x1 template with multiple entries ("1x1-multiple") has width 1, height
// 1 and a cell count above 1: its table has as many entries as the cell
// count, although its dimensions give one cell; so has its icon map, and
// the file holds one image per entry.
//
// Every read and write of a template goes through TemplateFile. Nothing is
// buffered. An edit is made on a new file beside the template (SafeWrite):
// BeginEdit makes it, holding the bytes the edit keeps, every later write
// goes to it, and CommitEdit, the one commit point, puts it in the
// template's place in one step, so a failed edit leaves the file as it was.
// A file operation that fails once the template is open throws
// TemplateFailure with a one-line "Error: " message that names the file
// and the cause; an edit that was not committed is given up by
// CloseTemplate or AbandonTemplate, or when the TemplateFile goes away.

#ifndef VARNOSK_TEMPLATE_TEMPLATE_FILE_H_
#define VARNOSK_TEMPLATE_TEMPLATE_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "safe_write/safe_write.h"

namespace varnosk {

class EntryContent;

// The bytes of the header, before anything else the file holds.
inline constexpr std::uint32_t kTemplateHeaderSize = 40;

// The header values of the template validated last.
struct TemplateHeader {
  std::uint32_t cellCount = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t typeTableOffset = 0;
};

// Width 1, height 1 and more than one cell.
inline bool IsOneByOneMultiple(const TemplateHeader& header) {
  return header.width == 1 && header.height == 1 && header.cellCount > 1;
}

// What a run opens a template for, which says how it is held.
enum class TemplateRole {
  kSource,  // the -f template, only read: other runs may read it too
  kShown,   // the target of a run that only shows it: held as a source is
  kEdited,  // the target of an edit: held, and watched, from open to commit
};

// The one template a run has open, or none. It reaches the file system
// through `files`; whatever a routine prints goes to the console it is
// given, never through the TemplateFile.
struct TemplateFile {
  explicit TemplateFile(Platform& fileSystem);
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;
  // An edit that was not committed goes; the template stays as it was.
  ~TemplateFile();

  Platform& files;
  TemplateHeader header;            // of the template validated last
  std::string name;                 // of the open template
  std::unique_ptr<File> file;       // the open template, or null
  FileState openedState;            // of `file` when it was opened
  std::unique_ptr<SafeWrite> edit;  // the edit in progress, or null
  // The edit in progress of a template inside an archive, in memory until
  // its commit writes the archive (archive/entry_edit.h), or null.
  std::unique_ptr<EntryContent> entryEdit;
  std::uint64_t position = 0;
  // Why OpenTemplate or ValidateTemplate refused the template last, in the
  // words of the run's line on the error stream.
  std::string refusal;
  // An edit has taken the template's name in this run: it stays, whatever
  // fails after it.
  bool editMade = false;
};

// A file operation on the open template that failed; what() is the run's
// one "Error: " line. `name` is the template's, `cause` says what could not
// be done and why ("cannot read: Input/output error"), for the line on the
// error stream.
class TemplateFailure : public std::runtime_error {
 public:
  TemplateFailure(const std::string& line, std::string fileName, std::string why)
      : std::runtime_error(line), name(std::move(fileName)), cause(std::move(why)) {}
  std::string name;
  std::string cause;
};

// Opens the named existing file, held as its role asks: a source, and a
// target that is only shown, for reading, shared with other readers and held
// against writers; the target of an edit for reading and writing,
// exclusively. A name that leads into an archive (archive/entry_file.h)
// opens its entry, the archive's file held as the role asks. On failure
// prints "Error opening "<name>"." on the console, keeps the cause in
// file.refusal and returns false.
bool OpenTemplate(TemplateFile& file, const std::string& name, TemplateRole role,
                  Platform& console);

// Starts an edit of the open template: makes the new file, holding the
// first `keep` bytes of the template, that every later read and write goes
// to. The template itself is not touched until CommitEdit.
void BeginEdit(TemplateFile& file, std::uint64_t keep);

// The one commit point: puts the edited file in the template's place in one
// step (SafeWrite's steps 4 to 10). Afterwards the edited file is the open
// template. On failure the template is as it was, unless the line says
// otherwise.
void CommitEdit(TemplateFile& file);

// Closes the open template. An edit that was not committed is given up,
// never committed.
void CloseTemplate(TemplateFile& file);

// After a failure: gives up an edit that was not committed, leaving the
// file as it was, and lets go of the template. Never throws.
void AbandonTemplate(TemplateFile& file);

// The size of the open template (of the edit, once one has begun).
std::uint64_t TemplateFileSize(TemplateFile& file);

// The byte at the position, which must lie below the file size. The current
// position ends one past it.
std::uint8_t ReadByteAt(TemplateFile& file, std::uint64_t position);

// The little-endian value of `byteCount` bytes from the position on; a count
// of 0 reads one byte and a count above 4 reads four.
std::uint32_t ReadValueAt(TemplateFile& file, std::uint32_t position, std::uint8_t byteCount);

// The writes below need an edit begun (BeginEdit).

// Writes one byte; the current position ends one past it.
void WriteByteAt(TemplateFile& file, std::uint64_t position, std::uint8_t value);

// Writes the low `byteCount` bytes (clamped to 1 to 4) of the value,
// little-endian, one byte at a time.
void WriteValueAt(TemplateFile& file, std::uint32_t position, std::uint32_t value,
                  std::uint8_t byteCount);

// Byte `index` of the value, 0 being the least significant; an index above 3
// counts as 3.
std::uint8_t ByteOfValue(std::uint32_t value, std::uint32_t index);

void SeekTemplate(TemplateFile& file, std::uint64_t position);

// Reads up to `count` bytes from the current position and advances it by the
// number read, which is smaller only at the end of the file.
std::int32_t ReadBlock(TemplateFile& file, std::uint8_t* destination, std::int32_t count);

// Writes `count` bytes at the current position and advances it; bytes past
// the end extend the file.
void WriteBlock(TemplateFile& file, const std::uint8_t* source, std::int32_t count);

std::uint64_t TemplatePosition(TemplateFile& file);

// Cuts the file off at the current position.
void TruncateTemplate(TemplateFile& file);

// Why a header is refused: the line on the console, without its prefix,
// and the cause for the line on the error stream.
struct TemplateRefusal {
  std::string reason;
  std::string cause;
};

// The checks of a template's header, on any bytes: `size` tells the size of
// what holds them, `readValue` the little-endian value of a byte count at a
// position (0 past the end), each asked for only when a check needs it. On
// acceptance *header holds its values; on refusal *refusal says why.
// ValidateTemplate checks an open file with it, the archive listing an
// archive's entry.
bool CheckTemplateHeader(const std::function<std::uint64_t()>& size,
                         const std::function<std::uint32_t(std::uint32_t, std::uint8_t)>& readValue,
                         TemplateHeader* header, TemplateRefusal* refusal);

// Opens the named template for its role and checks its header. On
// acceptance the template stays open and file.header holds its values. On
// refusal one line with the reason has been printed, prefixed "Input file
// error: " for a source and "Error: " for a target, the cause is kept in
// file.refusal, the template has been let go, and false is returned.
bool ValidateTemplate(TemplateFile& file, const std::string& name, TemplateRole role,
                      Platform& console);

}  // namespace varnosk

#endif  // VARNOSK_TEMPLATE_TEMPLATE_FILE_H_
