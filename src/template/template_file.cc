// TemplateFile: positioned reads and writes on the open template, the safe
// write behind an edit, and the header check.

#include "template/template_file.h"

#include <stdexcept>

#include "archive/entry_edit.h"
#include "archive/entry_file.h"
#include "run_settings.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

constexpr std::uint64_t kMinimumTemplateSize = kTemplateHeaderSize + 1;
constexpr std::uint16_t kCellPixels = 24;
constexpr std::uint32_t kMaxCells = 255;

[[noreturn]] void Fail(const TemplateFile& file, const std::string& action, const Status& status,
                       const std::string& note = std::string()) {
  // The action is worded to come before the name ("flush the edit of");
  // after it, on the error stream, it goes without its "of".
  std::string step = action;
  if (step.size() > 3 && step.compare(step.size() - 3, 3, " of") == 0) step.resize(step.size() - 3);
  throw TemplateFailure(
      LimitText("Error: cannot " + action + " \"" + file.name + "\": " + status.message() + note),
      file.name, "cannot " + step + ": " + status.message() + note);
}

void Check(const TemplateFile& file, const char* action, const Status& status) {
  if (!status.ok()) Fail(file, action, status);
}

// The file that reads and writes go to: the edit's new file once there is
// one.
File& Current(TemplateFile& file) {
  if (file.entryEdit) return *file.entryEdit;
  if (file.edit) return NewContent(*file.edit);
  if (!file.file) throw std::logic_error("no template is open");
  return *file.file;
}

// The new file that an edit writes to.
File& Writable(TemplateFile& file) {
  if (file.entryEdit) return *file.entryEdit;
  if (!file.edit) throw std::logic_error("no edit has begun");
  return NewContent(*file.edit);
}

FileHold HoldFor(TemplateRole role) {
  switch (role) {
    case TemplateRole::kSource:
      return FileHold::kRead;
    // A run that only shows the template writes nothing to it: it is held
    // against writers only, as a source is, so that any number of runs and
    // other readers may have it open at once.
    case TemplateRole::kShown:
      return FileHold::kRead;
    case TemplateRole::kEdited:
      return FileHold::kEdit;
  }
  return FileHold::kEdit;
}

}  // namespace

bool OpenTemplate(TemplateFile& file, const std::string& name, TemplateRole role,
                  Platform& console) {
  std::unique_ptr<File> opened;
  FileState state;
  // A name that leads into an archive opens its entry, only read.
  Status status = OpenNamedFile(file.files, name, HoldFor(role), &opened);
  if (status.ok()) status = opened->State(&state);
  if (!status.ok()) {
    console.WriteLine(LimitText("Error opening \"" + name + "\"."));
    // The line above says only that it failed; the run's line on the error
    // stream gives why.
    file.refusal = status.message();
    return false;
  }
  file.file = std::move(opened);
  file.openedState = state;
  file.edit.reset();
  file.entryEdit.reset();
  file.name = name;
  file.position = 0;
  return true;
}

TemplateFile::TemplateFile(Platform& fileSystem) : files(fileSystem) {}

TemplateFile::~TemplateFile() { AbandonTemplate(*this); }

void BeginEdit(TemplateFile& file, std::uint64_t keep) {
  if (!file.file) throw std::logic_error("no template is open");
  if (file.edit || file.entryEdit) return;
  // A template inside an archive is edited in memory; its commit writes
  // the archive.
  if (auto* entry = dynamic_cast<EntryFile*>(file.file.get())) {
    const Status begun = BeginEntryEdit(*entry, keep, &file.entryEdit);
    if (!begun.ok()) Fail(file, "edit", begun);
    return;
  }
  SafeWriteOptions options;
  options.replaced = file.file.get();
  options.replacedState = file.openedState;
  options.keep = keep;
  // A linked template is edited where it lies, and its owner stays its
  // owner: an edit that could not keep them is refused.
  options.followLinks = true;
  options.ownerRequired = true;
  auto edit = std::make_unique<SafeWrite>();
  const Status begun = BeginSafeWrite(file.files, file.name, options, edit.get());
  if (!begun.ok()) Fail(file, edit->failedStep, begun, LeftBehindNote(*edit));
  file.edit = std::move(edit);
}

namespace {

void CommitEntryEditOf(TemplateFile& file) {
  const std::unique_ptr<EntryContent> content = std::move(file.entryEdit);
  // The old archive stays open until the write of the new one is done with.
  std::unique_ptr<File> old = std::move(file.file);
  EntryCommit commit;
  const Status committed =
      CommitEntryEdit(file.files, static_cast<EntryFile&>(*old), *content, &commit);
  if (commit.made) {
    file.editMade = true;
    (void)old->Close();
    file.file = std::move(commit.edited);
  } else {
    file.file = std::move(old);
  }
  if (committed.ok()) return;
  if (!commit.refusedLevel.empty()) {
    const std::string& level = commit.refusedLevel;
    throw TemplateFailure(LimitText("Error: " + QuoteName(level) + ": " + committed.message()),
                          level, committed.message());
  }
  Fail(file, commit.write.failedStep, committed, LeftBehindNote(commit.write));
}

}  // namespace

void CommitEdit(TemplateFile& file) {
  if (file.entryEdit) {
    CommitEntryEditOf(file);
    return;
  }
  if (!file.edit) return;
  std::unique_ptr<SafeWrite> edit = std::move(file.edit);
  const Status committed = CommitSafeWrite(*edit);
  if (edit->written) {
    file.editMade = true;
    // The edited file has the name: it is the template from now on. The
    // old one was only read, so nothing its close could report would
    // change the outcome.
    (void)file.file->Close();
    file.file = std::move(edit->written);
  }
  if (!committed.ok()) Fail(file, edit->failedStep, committed, LeftBehindNote(*edit));
}

void CloseTemplate(TemplateFile& file) {
  // An edit that was not committed is given up: only CommitEdit commits.
  file.edit.reset();
  file.entryEdit.reset();
  if (file.file) {
    const Status closed = file.file->Close();
    file.file.reset();
    Check(file, "close", closed);
  }
}

void AbandonTemplate(TemplateFile& file) {
  file.edit.reset();
  file.entryEdit.reset();
  if (file.file) {
    (void)file.file->Close();
    file.file.reset();
  }
}

std::uint64_t TemplateFileSize(TemplateFile& file) {
  std::uint64_t size = 0;
  Check(file, "get the size of", Current(file).Size(&size));
  return size;
}

std::uint8_t ReadByteAt(TemplateFile& file, std::uint64_t position) {
  std::uint8_t byte = 0;
  std::size_t read = 0;
  Check(file, "read", Current(file).ReadAt(position, &byte, 1, &read));
  file.position = position + 1;
  return read == 1 ? byte : 0;
}

std::uint32_t ReadValueAt(TemplateFile& file, std::uint32_t position, std::uint8_t byteCount) {
  const unsigned n = byteCount == 0 ? 1 : (byteCount > 4 ? 4 : byteCount);
  // One read for the whole value; a byte past the end counts as 0, as
  // ReadByteAt gives it.
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  std::size_t read = 0;
  Check(file, "read", Current(file).ReadAt(position, bytes, n, &read));
  file.position = std::uint64_t{position} + n;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

void WriteByteAt(TemplateFile& file, std::uint64_t position, std::uint8_t value) {
  Check(file, "write", Writable(file).WriteAt(position, &value, 1));
  file.position = position + 1;
}

void WriteValueAt(TemplateFile& file, std::uint32_t position, std::uint32_t value,
                  std::uint8_t byteCount) {
  const unsigned n = byteCount == 0 ? 1 : (byteCount > 4 ? 4 : byteCount);
  for (unsigned i = 0; i < n; ++i)
    WriteByteAt(file, std::uint64_t{position} + i, ByteOfValue(value, i));
}

std::uint8_t ByteOfValue(std::uint32_t value, std::uint32_t index) {
  const std::uint32_t shift = 8 * (index > 3 ? 3 : index);
  return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

void SeekTemplate(TemplateFile& file, std::uint64_t position) {
  (void)Current(file);
  file.position = position;
}

std::int32_t ReadBlock(TemplateFile& file, std::uint8_t* destination, std::int32_t count) {
  if (count <= 0) return 0;
  std::size_t read = 0;
  Check(file, "read",
        Current(file).ReadAt(file.position, destination, static_cast<std::size_t>(count), &read));
  file.position += read;
  return static_cast<std::int32_t>(read);
}

void WriteBlock(TemplateFile& file, const std::uint8_t* source, std::int32_t count) {
  File& target = Writable(file);
  if (count <= 0) return;
  Check(file, "write", target.WriteAt(file.position, source, static_cast<std::size_t>(count)));
  file.position += static_cast<std::uint64_t>(count);
}

std::uint64_t TemplatePosition(TemplateFile& file) {
  (void)Current(file);
  return file.position;
}

void TruncateTemplate(TemplateFile& file) {
  Check(file, "cut off", Writable(file).Truncate(file.position));
}

bool CheckTemplateHeader(const std::function<std::uint64_t()>& size,
                         const std::function<std::uint32_t(std::uint32_t, std::uint8_t)>& readValue,
                         TemplateHeader* header, TemplateRefusal* refusal) {
  auto refuse = [&](std::string reason, std::string cause) {
    *refusal = {std::move(reason), std::move(cause)};
    return false;
  };
  if (size() < kMinimumTemplateSize) {
    return refuse("file is too short to contain a TMP header",
                  "too short for a template (" + std::to_string(kMinimumTemplateSize) +
                      " bytes at least)");
  }
  if (readValue(0, 2) != kCellPixels || readValue(2, 2) != kCellPixels) {
    return refuse("cell size is not 24x24. This is not a valid RA1 TMP file",
                  "its cells are not 24x24 pixels: no Red Alert template");
  }
  header->cellCount = readValue(4, 4);
  header->width = static_cast<std::uint16_t>(readValue(8, 2));
  header->height = static_cast<std::uint16_t>(readValue(10, 2));
  // At most 65535 * 65535, which fits in 32 bits.
  const std::uint32_t cells = std::uint32_t{header->width} * std::uint32_t{header->height};
  if (cells != header->cellCount && cells != 1) {
    return refuse("amount of cells and set dimensions don't match!",
                  "cell count " + std::to_string(header->cellCount) +
                      " does not match its dimensions " + std::to_string(header->width) + "x" +
                      std::to_string(header->height));
  }
  header->typeTableOffset = readValue(32, 4);
  if (cells > kMaxCells) {
    return refuse("this program can't handle files with more than " + std::to_string(kMaxCells) +
                      " cells!",
                  std::to_string(cells) + " cells, more than " + std::to_string(kMaxCells));
  }
  if (header->typeTableOffset >= size()) {
    return refuse("is too short to contain the type information!",
                  "its terrain type table lies past its end");
  }
  return true;
}

bool ValidateTemplate(TemplateFile& file, const std::string& name, TemplateRole role,
                      Platform& console) {
  const std::string prefix = role == TemplateRole::kSource ? "Input file error: " : "Error: ";
  file.refusal.clear();
  if (!OpenTemplate(file, name, role, console)) return false;
  TemplateRefusal refusal;
  if (CheckTemplateHeader([&] { return TemplateFileSize(file); },
                          [&](std::uint32_t position, std::uint8_t byteCount) {
                            return ReadValueAt(file, position, byteCount);
                          },
                          &file.header, &refusal)) {
    return true;
  }
  // A refused template is of no more use to the run: it is let go at once.
  // The line on the console keeps its old words; the cause on the error
  // stream follows the template's name.
  console.WriteLine(prefix + refusal.reason);
  file.refusal = std::move(refusal.cause);
  CloseTemplate(file);
  return false;
}

}  // namespace varnosk
