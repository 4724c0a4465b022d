// ReadPictureInput: the template's tables and images, read without trusting
// its offsets.

#include "picture/picture_input.h"

#include <algorithm>

namespace varnosk {
namespace {

constexpr std::uint8_t kEmptyMapEntry = 0xFF;

// Reads the bytes of a table into `table`, as far as the file holds them,
// and returns how many it read; the rest keep their value.
std::size_t ReadTable(TemplateFile& file, std::uint64_t offset, std::uint64_t fileSize,
                      std::vector<std::uint8_t>& table) {
  if (offset >= fileSize || table.empty()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(table.size(), fileSize - offset);
  SeekTemplate(file, offset);
  return static_cast<std::size_t>(
      std::max(0, ReadBlock(file, table.data(), static_cast<std::int32_t>(count))));
}

// The name without the folders before it, as either system writes them.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PictureInput ReadPictureInput(TemplateFile& file) {
  const TemplateHeader& header = file.header;
  PictureInput input;
  input.name = FileNameOf(file.name);
  input.width = header.width;
  input.height = header.height;
  input.iconCount = header.cellCount;
  input.oneByOneMultiple = IsOneByOneMultiple(header);
  // At most 65535 * 65535, which fits in 32 bits.
  std::uint32_t drawn = std::uint32_t{header.width} * header.height;
  if (input.oneByOneMultiple) {
    drawn = std::min(header.cellCount, kMaxPictureCells);
    input.columns = std::min(drawn, kPictureRowIcons);
    input.rows = (drawn + kPictureRowIcons - 1) / kPictureRowIcons;
  } else if (drawn == 0 || drawn > kMaxPictureCells) {
    return input;
  } else {
    input.columns = header.width;
    input.rows = header.height;
  }

  const std::uint64_t fileSize = TemplateFileSize(file);
  const std::uint64_t imageOffset = ReadValueAt(file, 16, 4);
  const std::uint64_t mapOffset = ReadValueAt(file, 36, 4);
  // Every icon of a 1x1-multiple takes entry 0's type.
  std::vector<std::uint8_t> types(input.oneByOneMultiple ? 1 : drawn, 0);
  std::vector<std::uint8_t> map(drawn, kEmptyMapEntry);
  const std::size_t typesRead = ReadTable(file, header.typeTableOffset, fileSize, types);
  const std::size_t mapRead = ReadTable(file, mapOffset, fileSize, map);

  // The images up to the highest one a cell names, in one read; those the
  // file cuts off are left out.
  std::size_t images = 0;
  for (std::size_t i = 0; i < mapRead; ++i) {
    if (map[i] != kEmptyMapEntry && map[i] < header.cellCount) {
      images = std::max<std::size_t>(images, std::size_t{map[i]} + 1);
    }
  }
  if (imageOffset < fileSize && images > 0) {
    const std::uint64_t bytes =
        std::min<std::uint64_t>(images * kImageBytes, fileSize - imageOffset);
    input.images.resize(static_cast<std::size_t>(bytes));
    SeekTemplate(file, imageOffset);
    const std::int32_t read =
        ReadBlock(file, input.images.data(), static_cast<std::int32_t>(input.images.size()));
    input.images.resize(static_cast<std::size_t>(std::max(read, 0)) / kImageBytes * kImageBytes);
  }

  input.cells.resize(drawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    PictureCell& cell = input.cells[i];
    const std::size_t typeEntry = input.oneByOneMultiple ? 0 : i;
    cell.typeMissing = typeEntry >= typesRead;
    cell.type = cell.typeMissing ? 0 : types[typeEntry];
    const std::uint8_t entry = map[i];
    const std::uint64_t imageStart = imageOffset + std::uint64_t{entry} * kImageBytes;
    cell.art = CellArt::kBroken;
    if (i >= mapRead) {
      cell.why = BrokenWhy::kMapPastEnd;
    } else if (entry == kEmptyMapEntry) {
      cell.art = CellArt::kEmpty;
    } else if (entry >= header.cellCount) {
      cell.why = BrokenWhy::kEntryPastCount;
    } else if (imageStart >= fileSize) {
      cell.why = BrokenWhy::kImagePastEnd;
    } else if ((std::size_t{entry} + 1) * kImageBytes > input.images.size()) {
      // Begun in the file, and not all of it read: the file ends inside it.
      cell.why = BrokenWhy::kImageCutOff;
    } else {
      cell.art = CellArt::kImage;
      cell.image = entry;
    }
  }
  return input;
}

}  // namespace varnosk
