// What the picture of a template is drawn from, as read from the open
// template: its name, its grid, the type byte the game reads for each cell,
// what each cell's image area shows, and the images.
//
// Besides the header values that ValidateTemplate checks, the picture reads
// these fields (byte offsets from the start of the file, unsigned,
// little-endian):
//
//   position  size  field
//   4         4     icon count, the tool's cell count: the images stored, and
//                   the entries of the terrain type table
//   16        4     image data offset: the images, one after another, each
//                   24x24 palette indices (576 bytes) row by row
//   36        4     icon map offset: one byte per cell (per icon of a
//                   1x1-multiple), the number of the image drawn there, 0xFF
//                   for an empty cell
//
// The game takes the terrain type of icon i from type table entry
// i % (width * height), so every icon of a 1x1-multiple has the type of
// entry 0, and the picture draws it so; the other entries are never read.

#ifndef VARNOSK_PICTURE_PICTURE_INPUT_H_
#define VARNOSK_PICTURE_PICTURE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "template/template_file.h"

namespace varnosk {

// One image of a template: 24x24 palette indices, row by row.
inline constexpr int kImageSide = 24;
inline constexpr std::size_t kImageBytes = 576;

// The most cells a picture holds: a type table entry each, as many as an
// edit can write. Drawing refuses more; ReadPictureInput draws the first
// 256 icons of a 1x1-multiple that has more.
inline constexpr std::uint32_t kMaxPictureCells = 256;
// The icons of a 1x1-multiple in a row of the picture.
inline constexpr std::uint32_t kPictureRowIcons = 16;

// What a cell's image area shows.
enum class CellArt : std::uint8_t { kImage, kEmpty, kBroken };

// Why a cell is broken.
enum class BrokenWhy : std::uint8_t {
  kNone,
  kEntryPastCount,  // its icon map entry names an image at or above the icon count
  kMapPastEnd,      // its icon map entry lies past the end of the file
  kImageCutOff,     // its image begins in the file and is cut off by its end
  kImagePastEnd,    // its image's offset lies at or past the end of the file
};

struct PictureCell {
  std::uint8_t type = 0;     // the terrain type byte the game reads for it
  bool typeMissing = false;  // its type entry lies past the end of the file
  CellArt art = CellArt::kEmpty;
  BrokenWhy why = BrokenWhy::kNone;  // for kBroken
  std::uint8_t image = 0;            // for kImage: its image in PictureInput::images
};

// What drawing a template needs.
struct PictureInput {
  std::string name;         // the template's file name, without its folder
  std::uint16_t width = 0;  // the header's dimensions
  std::uint16_t height = 0;
  std::uint32_t iconCount = 0;  // the header's icon count
  bool oneByOneMultiple = false;
  std::uint32_t columns = 0;  // of the grid drawn
  std::uint32_t rows = 0;
  // The cells drawn, row by row: columns * rows of them, less in the last
  // row of a 1x1-multiple.
  std::vector<PictureCell> cells;
  // The images the cells name, as read from the file: image n is the
  // kImageBytes from n * kImageBytes on.
  std::vector<std::uint8_t> images;
  // The palette of the template's archive that gives the colours
  // ("SNOW.PAL"), for the title; empty for any other.
  std::string paletteName;
};

// Reads the name, the grid, the type bytes and the images of the open,
// validated template (file.header holds its values), the images in one
// read. A template of width x height above kMaxPictureCells (which
// ValidateTemplate never passes) gives no cells. Offsets are not trusted:
// a cell is empty when its icon map entry is 0xFF, and broken (BrokenWhy
// says why) when the entry lies past the end of the file, names an image at
// or above the icon count, or one whose 576 bytes do not all lie inside the
// file. Throws as TemplateFile's operations do when a read fails,
// std::bad_alloc when memory runs out.
PictureInput ReadPictureInput(TemplateFile& file);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PICTURE_INPUT_H_
