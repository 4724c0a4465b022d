// ProcessTemplate: the file information report, then the edit.

#include "edit/process_template.h"

#include <algorithm>
#include <string>

#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

// What the edit needs to know of the source and the target.
struct EditCase {
  bool targetMultiple = false;
  std::uint32_t sourceCellCount = 0;
  std::uint16_t sourceWidth = 0;
  std::uint16_t sourceHeight = 0;
};

void PrintReport(const RunSettings& settings, Platform& platform, TemplateFile& file,
                 const EditCase& edit) {
  const TemplateHeader& header = file.header;
  const bool editing = settings.mode != kModeInfoOnly;
  // A 1x1-multiple shows only the first byte of its table.
  const std::int32_t shownCells =
      edit.targetMultiple ? 1 : static_cast<std::int32_t>(header.cellCount);

  // Whole lines are put together and written at once; the unfinished mask
  // line goes out before its table is read, which may wait on the disk.
  std::string text = editing ? "Output file info:\n----------------\n" : "File info:\n---------\n";
  text += "Number of cells:    " + std::to_string(header.cellCount) + "\n";
  text += "Tileset dimensions: " + std::to_string(header.width) + "x" +
          std::to_string(header.height) + "\n";
  text += std::string("Is 1x1-multiple:    ") + (edit.targetMultiple ? "Yes" : "No") + "\n";
  text += "Terrain type mask:  ";
  platform.Write(text);
  WriteFileTypeMask(file, platform, header.typeTableOffset, shownCells);
  platform.Write(editing ? "\n\n" : "\n");
}

// Extends a short list with the default value when '!' asked for it. The
// list holds 256 entries; a target that declares more cannot be padded.
bool PadTypeList(RunSettings& settings, Platform& platform, std::uint32_t cellCount) {
  TypeList& list = settings.typeList;
  if (settings.convertFlag || !settings.padFlag ||
      static_cast<std::int64_t>(list.count) >= static_cast<std::int64_t>(cellCount)) {
    return true;
  }
  if (cellCount > static_cast<std::uint32_t>(TypeList::kCapacity)) {
    platform.WriteLine("Error: this program can't pad the terrain types to more than " +
                       std::to_string(TypeList::kCapacity) + " entries!");
    NoteFailure(settings, settings.targetName,
                "cannot pad the terrain types to its " + std::to_string(cellCount) + " cells (" +
                    std::to_string(TypeList::kCapacity) + " at most)");
    return false;
  }
  std::fill(list.entries.begin() + list.count, list.entries.begin() + cellCount,
            settings.defaultValue);
  list.count = static_cast<std::int32_t>(cellCount);
  return true;
}

// Rewrites the type table.
void ApplyEdit(RunSettings& settings, Platform& platform, TemplateFile& file,
               const EditCase& edit) {
  const TemplateHeader& header = file.header;
  TypeList& list = settings.typeList;
  const bool importDimensions = settings.mode == kModeFromTemplate && !settings.convertFlag &&
                                edit.targetMultiple && edit.sourceCellCount == header.cellCount;

  // A 1x1-multiple target gets only the first entry, unless the types come
  // from another template.
  if (edit.targetMultiple && settings.mode != kModeFromTemplate) list.count = 1;

  // The section ends without a line end, and is on the screen before the
  // file is touched.
  std::string text = "Edit info:\n---------\n";
  if (settings.convertFlag) {
    text += "-Converting to 1x1 with multiple entries.\n";
  } else if (importDimensions) {
    text += "-Importing dimensions:  " + std::to_string(edit.sourceWidth) + "x" +
            std::to_string(edit.sourceHeight) + "\n";
  }
  text += "-New terrain type mask: ";
  platform.Write(text);
  WriteTypeListMask(list, platform, list.count);
  platform.Write("\n\nChanging file...");

  // Everything from the table on is written anew or cut off, so the bytes
  // before it are all the edit keeps of the file.
  BeginEdit(file, header.typeTableOffset);
  // The header values follow what is written, so what reads the template
  // afterwards sees it as it now is.
  if (importDimensions) {
    WriteValueAt(file, 8, edit.sourceWidth, 2);
    WriteValueAt(file, 10, edit.sourceHeight, 2);
    file.header.width = edit.sourceWidth;
    file.header.height = edit.sourceHeight;
  } else if (settings.convertFlag && !edit.targetMultiple) {
    WriteValueAt(file, 8, 1, 2);
    WriteValueAt(file, 10, 1, 2);
    file.header.width = 1;
    file.header.height = 1;
  }
  SeekTemplate(file, header.typeTableOffset);
  WriteBlock(file, list.entries.data(), list.count);
  // Here the file is cut after the new table: the edit's file began with
  // the bytes before the table and nothing else (BeginEdit), so everything
  // that followed the old table, the rest of a longer old one included, is
  // not in it, and the file ends where the new table ends.
  // The file size field is 32 bits wide; the table offset and the list keep
  // the size below 4 GiB + 256, so only its low 32 bits are stored.
  WriteValueAt(file, 12, static_cast<std::uint32_t>(TemplateFileSize(file)), 4);
  CommitEdit(file);
  // The edited file stays open as the template, for the run to draw if it
  // is asked to; the run lets go of it.
  platform.WriteLine(" done.");
}

}  // namespace

bool ProcessTemplate(RunSettings& settings, Platform& platform, TemplateFile& file) {
  EditCase edit;
  if (settings.mode == kModeFromTemplate) {
    // The target's validation overwrites the source's header values.
    edit.sourceCellCount = file.header.cellCount;
    edit.sourceWidth = file.header.width;
    edit.sourceHeight = file.header.height;
  }
  // An edit holds the target from its open to the commit, so nothing
  // another program writes meanwhile is lost or mixed into the edit.
  const TemplateRole role =
      settings.mode == kModeInfoOnly ? TemplateRole::kShown : TemplateRole::kEdited;
  if (!ValidateTemplate(file, settings.targetName, role, platform)) {
    NoteFailure(settings, settings.targetName, file.refusal);
    return false;
  }
  edit.targetMultiple = IsOneByOneMultiple(file.header);

  PrintReport(settings, platform, file, edit);
  if (settings.mode == kModeInfoOnly) return true;

  // A table that starts inside the header would be written over the header's
  // fields, and the cut-off after it would take the rest of the file.
  if (file.header.typeTableOffset < kTemplateHeaderSize) {
    platform.WriteLine("Error: the terrain type table lies inside the header!");
    NoteFailure(settings, settings.targetName, "its terrain type table lies inside the header");
    CloseTemplate(file);
    return false;
  }

  const std::uint32_t cellCount = file.header.cellCount;
  if (!PadTypeList(settings, platform, cellCount)) {
    CloseTemplate(file);
    return false;
  }
  // A list longer than the target is never cut here.
  if (!settings.convertFlag && !settings.padFlag &&
      static_cast<std::int64_t>(settings.typeList.count) != static_cast<std::int64_t>(cellCount)) {
    platform.WriteLine(
        "ERROR: Amount of cells in input and output does not match. Use the '!' modifier");
    platform.WriteLine("to ignore this, and use '-d' to speficy a default to fill with.");
    const std::string from = settings.mode == kModeFromTemplate
                                 ? " from " + QuoteName(settings.sourceName)
                                 : std::string();
    const std::int32_t count = settings.typeList.count;
    NoteFailure(settings, settings.targetName,
                std::to_string(count) + (count == 1 ? " terrain type" : " terrain types") + from +
                    " for " + std::to_string(cellCount) + (cellCount == 1 ? " cell" : " cells"));
    CloseTemplate(file);
    return false;
  }
  ApplyEdit(settings, platform, file, edit);
  return true;
}

void WriteFileTypeMask(TemplateFile& file, Platform& platform, std::uint64_t offset,
                       std::int32_t count) {
  std::int64_t shown = count;
  const std::uint64_t size = TemplateFileSize(file);
  if (shown > 0 && offset + static_cast<std::uint64_t>(shown) > size) {
    shown = offset < size ? static_cast<std::int64_t>(size - offset) : 0;
  }
  // The table is read in blocks and its letters are written in one piece,
  // rather than a read and a write per byte.
  std::string mask;
  SeekTemplate(file, offset);
  std::uint8_t block[256];
  while (shown > 0) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(shown, sizeof block));
    const std::int32_t got = ReadBlock(file, block, want);
    for (std::int32_t i = 0; i < got; ++i) mask += TypeCode(block[i]);
    if (got < want) break;  // the file has ended after all
    shown -= got;
  }
  platform.Write(mask);
}

void WriteTypeListMask(const TypeList& list, Platform& platform, std::int32_t count) {
  const std::int32_t n = std::min(count, list.count);
  std::string mask;
  for (std::int32_t i = 0; i < n; ++i) mask += TypeCode(list.entries[static_cast<std::size_t>(i)]);
  platform.Write(mask);
}

}  // namespace varnosk
