// TemplateFile: positioned reads and writes on the open template, the staged
// copy behind an edit, and the header check.

#include "template/template_file.h"

#include <stdexcept>

#include "run_settings.h"

namespace varnosk {
namespace {

constexpr std::uint64_t kMinimumTemplateSize = kTemplateHeaderSize + 1;
constexpr std::uint16_t kCellPixels = 24;
constexpr std::uint32_t kMaxCells = 255;

[[noreturn]] void Fail(const TemplateFile& file, const char* action, const Status& status) {
  throw std::runtime_error(LimitText("Error: cannot " + std::string(action) + " \"" + file.name +
                                     "\": " + status.message()));
}

void Check(const TemplateFile& file, const char* action, const Status& status) {
  if (!status.ok()) Fail(file, action, status);
}

// The file that reads and writes go to: the edit's copy once there is one.
File& Current(TemplateFile& file) {
  if (file.staged) return *file.staged;
  if (!file.file) throw std::logic_error("no template is open");
  return *file.file;
}

// The copy that an edit writes to.
File& Writable(TemplateFile& file) {
  if (!file.staged) throw std::logic_error("no edit has begun");
  return *file.staged;
}

}  // namespace

bool OpenTemplate(TemplateFile& file, const std::string& name, Platform& console) {
  std::unique_ptr<File> opened;
  if (!file.files.OpenExclusive(name, &opened).ok()) {
    console.WriteLine(LimitText("Error opening \"" + name + "\"."));
    return false;
  }
  file.file = std::move(opened);
  file.staged.reset();
  file.name = name;
  file.position = 0;
  return true;
}

TemplateFile::~TemplateFile() { AbandonTemplate(*this); }

void BeginEdit(TemplateFile& file) {
  if (!file.file) throw std::logic_error("no template is open");
  if (file.staged) return;
  Check(file, "make a temporary copy of",
        file.files.StageCopy(file.name, *file.file, &file.staged));
}

void CommitEdit(TemplateFile& file) {
  if (!file.staged) return;
  // Each step that fails leaves the copy in place for AbandonTemplate,
  // which puts the original back where the system still allows it.
  StagedFile& copy = *file.staged;
  Check(file, "flush the edit of", copy.Sync());
  Check(file, "replace", copy.Replace(*file.file));
  if (!copy.ReplaceCanBeUndone()) {
    // The new content already has the name, and nothing can take it back:
    // the edit stands whatever follows. Letting go of the two files cannot
    // change that; a failed flush of the folder means that a crash before
    // the system writes the folder out may still bring the old content
    // back, and the line says so.
    const Status flushed = copy.SyncDirectory();
    (void)file.file->Close();
    file.file.reset();
    (void)copy.Close();
    file.staged.reset();
    if (!flushed.ok()) {
      throw std::runtime_error(LimitText("Error: cannot flush the folder of \"" + file.name +
                                         "\": " + flushed.message() +
                                         "; the file holds the edit, which a crash may undo"));
    }
    return;
  }
  Check(file, "flush the folder of", copy.SyncDirectory());
  // The copy now has the file's name and stays locked, so the original's
  // lock can go before the copy lets go of the old content.
  const Status closed = file.file->Close();
  file.file.reset();
  Check(file, "close", closed);
  Check(file, "finish the edit of", copy.Close());
  file.staged.reset();
}

void CloseTemplate(TemplateFile& file) {
  if (file.staged) {
    CommitEdit(file);
    return;
  }
  if (file.file) {
    const Status closed = file.file->Close();
    file.file.reset();
    Check(file, "close", closed);
  }
}

void AbandonTemplate(TemplateFile& file) {
  if (file.staged) {
    file.staged->Discard();
    file.staged.reset();
  }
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
  for (unsigned i = 0; i < n; ++i) WriteByteAt(file, std::uint64_t{position} + i, ByteOfValue(value, i));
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

bool ValidateTemplate(TemplateFile& file, const std::string& name, bool isSource,
                      Platform& console) {
  const std::string prefix = isSource ? "Input file error: " : "Error: ";
  auto refuse = [&](std::string_view reason) {
    console.WriteLine(prefix + std::string(reason));
    return false;
  };

  if (!OpenTemplate(file, name, console)) return false;
  if (TemplateFileSize(file) < kMinimumTemplateSize) {
    return refuse("file is too short to contain a TMP header");
  }
  if (ReadValueAt(file, 0, 2) != kCellPixels || ReadValueAt(file, 2, 2) != kCellPixels) {
    return refuse("cell size is not 24x24. This is not a valid RA1 TMP file");
  }
  TemplateHeader& header = file.header;
  header.cellCount = ReadValueAt(file, 4, 4);
  header.width = static_cast<std::uint16_t>(ReadValueAt(file, 8, 2));
  header.height = static_cast<std::uint16_t>(ReadValueAt(file, 10, 2));
  // At most 65535 * 65535, which fits in 32 bits.
  const std::uint32_t cells = std::uint32_t{header.width} * std::uint32_t{header.height};
  if (cells != header.cellCount && cells != 1) {
    return refuse("amount of cells and set dimensions don't match!");
  }
  header.typeTableOffset = ReadValueAt(file, 32, 4);
  if (cells > kMaxCells) {
    return refuse("this program can't handle files with more than " + std::to_string(kMaxCells) +
                  " cells!");
  }
  if (header.typeTableOffset >= TemplateFileSize(file)) {
    return refuse("is too short to contain the type information!");
  }
  return true;
}

}  // namespace varnosk
