// The picture of a template: every cell's image with its terrain type laid
// over it, and a legend of the types shown, as a PNG file's bytes.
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
//   36        4     icon map offset: one byte per cell, in cell order, the
//                   number of the image drawn there, 0xFF for an empty cell
//
// A 1x1-multiple is drawn as its icons in one row: cell i has icon map entry
// i and type table entry i.
//
// Geometry of the picture, in pixels, x to the right and y down from the top
// left corner of the picture or of the part named:
//
//   - The cells in the template's grid, row by row, each a square of
//     kPictureCellPixels (48): its 24x24 image with every pixel doubled, in
//     the palette's colours, or without a palette as shades of grey (the
//     palette index as the level of red, green and blue alike).
//   - On each cell a frame kPictureFrameWidth (3) wide along its four edges,
//     in the colour of the cell's type (TypeColour), and in its top left
//     corner a tab of kPictureTabWidth x kPictureTabHeight (16 x 20) in the
//     same colour, which holds the type's code letter (TypeCode) at (3, 3): a
//     5x7 glyph drawn at kPictureGlyphScale (2), so 10x14, in black on a
//     light type colour and in white on a dark one. All the rest of the cell,
//     (3, 3) to (44, 44) less the tab, shows the image.
//   - An empty cell (no image to draw) is a checkerboard of squares of
//     kPictureCheckerPixels (6), the darker grey in the square at the cell's
//     corner. Its frame, tab and letter are those of its type, dimmed: every
//     channel halved, rounded down.
//   - Below the cells the legend: one entry for each code letter that some
//     cell shows, in the order of TerrainTypeTable, then '?'. The entries are
//     squares of kPictureLegendPixels (24), left to right in rows of
//     (picture width / 24) entries. Each is a 20x20 swatch of the type's
//     colour at (2, 2), holding the letter (as on the tab) at (7, 5).
//   - Width: 48 per grid column, at least 48. Height: 48 per grid row, plus
//     24 per legend row, at least one legend row. Pixels that none of the
//     above covers are dark grey.
//
// So a 4x3 template whose cells show at most eight different letters gives
// a picture of 192 x 168 pixels.
//
// The picture is an 8-bit RGB PNG, and the same input always gives the same
// bytes.

#ifndef VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
#define VARNOSK_PICTURE_TEMPLATE_PICTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "template/template_file.h"

namespace varnosk {

inline constexpr int kPictureCellPixels = 48;
inline constexpr int kPictureFrameWidth = 3;
inline constexpr int kPictureTabWidth = 16;
inline constexpr int kPictureTabHeight = 20;
inline constexpr int kPictureGlyphScale = 2;
inline constexpr int kPictureCheckerPixels = 6;
inline constexpr int kPictureLegendPixels = 24;

// One image of a template: 24x24 palette indices, row by row.
inline constexpr int kImageSide = 24;
inline constexpr std::size_t kImageBytes = 576;
using TemplateImage = std::array<std::uint8_t, kImageBytes>;

// The most cells a picture holds: a type table entry each, as many as an
// edit can write. Drawing refuses more; ReadPictureInput shows the first 256
// icons of a 1x1-multiple that declares more.
inline constexpr std::uint32_t kMaxPictureCells = 256;

// Stands for a type table entry past the end of the file: a byte without a
// code letter, drawn as '?'.
inline constexpr std::uint8_t kMissingTypeByte = 0xFF;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 256 colours, red, green and blue of colour 0 first.
struct Palette {
  std::array<std::uint8_t, 768> rgb{};
};

// Reads a palette file's content, which must be exactly 768 bytes, 256 RGB
// triples; for any other size it returns false and leaves *palette alone.
// When every value is 0-63 the palette has 6 bits per channel, as the game's
// palettes do, and each value v becomes (v * 255 + 31) / 63: v scaled to
// 0-255 and rounded. Otherwise the values are 8-bit and taken as they are.
bool DecodePalette(const std::vector<std::uint8_t>& bytes, Palette* palette);

struct PictureCell {
  std::uint8_t type = kMissingTypeByte;  // its terrain type byte
  bool hasImage = false;                 // false for an empty cell
  TemplateImage image{};                 // when it has one
};

// What drawing a template needs.
struct PictureInput {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<PictureCell> cells;  // columns * rows, row by row
};

// Reads the grid, the type bytes and the images of the open, validated
// template (file.header holds its values). A template without cells gives a
// 0x0 grid, as does a width x height above kMaxPictureCells, which
// ValidateTemplate never passes. Offsets are not trusted: a cell is empty
// when its icon map entry is 0xFF or lies past the end of the file, or when
// the entry names an image at or above the icon count or one whose 576 bytes
// do not all lie inside the file. A type entry past the end of the file is
// kMissingTypeByte. Throws as TemplateFile's operations do when a read fails.
PictureInput ReadPictureInput(TemplateFile& file);

// The colour of a type's frame, tab and legend swatch: one per code letter,
// and one for every byte without a code.
Rgb TypeColour(std::uint8_t type);

// The PNG bytes of the picture; with a null palette the images are grey.
// Empty when the input holds more than kMaxPictureCells cells or not
// columns * rows of them, or when the encoder runs out of memory.
std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
