// The picture of a template as the game sees it: every cell's image as it
// is, its terrain type beside it as a letter and a pattern, a title and a
// legend, as the bytes of a PNG file.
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
//
// Geometry of the picture, in pixels, x to the right and y down from the top
// left corner of the picture or of the part named:
//
//   - The title, in the picture's font (picture_font.h) at (4, 4), light
//     on the dark grey background: the file name (at most
//     kPictureTitleNameLength characters, a longer one cut and ended with
//     "..."), two blanks and the dimensions ("4x3"); for a 1x1-multiple
//     "1x1-multiple, N icons" instead of the dimensions, and ", first 256
//     drawn" when it has more icons than a picture holds. Characters are 6
//     pixels apart.
//   - The grid, from (4, kPictureTitleHeight): the template's cells row by
//     row, a 1x1-multiple's icons kPictureRowIcons (16) to a row. Cell
//     (column c, row r) takes a block of 52 x 68 whose top left corner lies
//     at (4 + 50c, 16 + 66r): a dark grid line kPictureGridLine (2) wide on
//     each edge, shared with the neighbouring blocks, so every two cells are
//     2 pixels apart; inside the lines, from (2, 2), the cell's image, 48 x
//     48, and right below it, from (2, 50), the cell's band, 48 x 16.
//   - The image: all 24x24 pixels at twice their size, in the palette's
//     colours, or without a palette in shades of grey (the palette index as
//     the level of red, green and blue alike). Nothing is drawn over it. An
//     empty cell shows a checkerboard of squares of kPictureCheckerPixels
//     (6) there, the darker grey at the cell's corner; a broken cell (its
//     icon map entry lies past the end of the file or names an image at or
//     above the icon count, or its image is cut off by the end of the file)
//     shows red and black diagonal stripes, 8 pixels wide.
//   - The band shows the cell's type in three ways: a tab at its left in
//     the type's colour (TypeColour), 12n + 2 wide for a label of n
//     characters, holding the label in black or white at (2, 1), each
//     character 12 pixels after the one before and drawn at twice the size
//     of the font (10 x 14); and the rest of the band, light grey, hatched
//     in the type's colour with the type's pattern (TypePattern), whose
//     position (x, y) counts from the band's top left corner. Labels: the
//     code letter of a named type, the two hex digits of a byte without a
//     name ("0C"), '?' for a type entry past the end of the file.
//   - The legend, from (4, grid bottom + 8): one entry for each type some
//     band shows, named ones in the order of TerrainTypeTable, then the
//     other bytes by value, then the missing entry; then "empty cell" and
//     "broken" if a cell is so. An entry is a sample 48 x 16 (the band of
//     that type, or the empty or broken mark) and its text at (54, 5):
//     "Clear", "byte 0C: no name; the game treats it as Clear", ... The
//     entries stand in columns as wide as the longest entry plus 12, as
//     many as the picture's width holds, left to right, then in rows 20
//     apart.
//   - Width: the widest of the grid (50 per column plus 2), the title and
//     one legend column, plus 8. Height: the legend's top plus 20 per
//     legend row.
//
// So the shipped 4x3 sample, with three types, gives 210 x 264 pixels.
//
// The picture is an 8-bit indexed PNG whose palette holds the colours of
// the images and of the drawing, or an 8-bit RGB one when they are more
// than 256; the same input always gives the same bytes.

#ifndef VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
#define VARNOSK_PICTURE_TEMPLATE_PICTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/png_encoder.h"
#include "template/template_file.h"

namespace varnosk {

inline constexpr int kPictureTitleHeight = 16;
inline constexpr int kPictureMargin = 4;
inline constexpr int kPictureCellPixels = 48;
inline constexpr int kPictureBandHeight = 16;
inline constexpr int kPictureGridLine = 2;
inline constexpr int kPictureCellPitchX = kPictureCellPixels + kPictureGridLine;
inline constexpr int kPictureCellPitchY =
    kPictureCellPixels + kPictureBandHeight + kPictureGridLine;
inline constexpr int kPictureCheckerPixels = 6;
inline constexpr int kPictureLegendRowPixels = 20;
inline constexpr std::uint32_t kPictureRowIcons = 16;
inline constexpr std::size_t kPictureTitleNameLength = 40;

// One image of a template: 24x24 palette indices, row by row.
inline constexpr int kImageSide = 24;
inline constexpr std::size_t kImageBytes = 576;

// The most cells a picture holds: a type table entry each, as many as an
// edit can write. Drawing refuses more; ReadPictureInput draws the first
// 256 icons of a 1x1-multiple that has more.
inline constexpr std::uint32_t kMaxPictureCells = 256;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 256 colours, red, green and blue of colour 0 first, and the depth of the
// file they came from.
struct Palette {
  std::array<std::uint8_t, 768> rgb{};
  int bits = 8;  // 6 or 8
};

// Reads a palette file's content, which must be exactly 768 bytes, 256 RGB
// triples; for any other size it returns false and leaves *palette alone.
// When every value is 0-63 the palette has 6 bits per channel, as the game's
// palettes do, and each value v becomes (v * 255 + 31) / 63: v scaled to
// 0-255 and rounded. Otherwise the values are 8-bit and taken as they are.
bool DecodePalette(const std::vector<std::uint8_t>& bytes, Palette* palette);

// What a cell's image area shows.
enum class CellArt : std::uint8_t { kImage, kEmpty, kBroken };

struct PictureCell {
  std::uint8_t type = 0;     // the terrain type byte the game reads for it
  bool typeMissing = false;  // its type entry lies past the end of the file
  CellArt art = CellArt::kEmpty;
  std::uint8_t image = 0;  // for kImage: its image in PictureInput::images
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
};

// Reads the name, the grid, the type bytes and the images of the open,
// validated template (file.header holds its values), the images in one
// read. A template of width x height above kMaxPictureCells (which
// ValidateTemplate never passes) gives no cells. Offsets are not trusted:
// a cell is empty when its icon map entry is 0xFF, and broken when the
// entry lies past the end of the file, names an image at or above the icon
// count, or one whose 576 bytes do not all lie inside the file. Throws as
// TemplateFile's operations do when a read fails, std::bad_alloc when
// memory runs out.
PictureInput ReadPictureInput(TemplateFile& file);

// The colour of a type's tab and hatching: one per code letter, Clear's for
// the bytes 0-F without a name (the game treats them as Clear), and red for
// larger bytes and a missing entry.
Rgb TypeColour(std::uint8_t type, bool missing = false);

// The hatching of a type's band.
enum class TypePattern : std::uint8_t {
  kSolid,       // C: all of it
  kDots,        // B: squares of 3 at every 6th x and y
  kCrossHatch,  // I: both diagonals
  kSlash,       // H: "/" diagonals
  kSquareGrid,  // R: horizontal and vertical lines
  kHorizontal,  // W: horizontal lines
  kVertical,    // V: vertical lines
  kChecker,     // X: a checkerboard of squares of 4
  kBackslash,   // 0-F without a name: "\" diagonals
  kNone,        // a larger byte, a missing entry: none
};
TypePattern PatternOf(std::uint8_t type, bool missing = false);

// Whether the pattern colours the band's pixel (x, y).
bool PatternCovers(TypePattern pattern, int x, int y);

// The PNG bytes of the picture; with a null palette the images are grey.
// Empty when the input is not one ReadPictureInput could give: more than
// kMaxPictureCells cells, cells that do not fill the grid's rows, an image
// that `images` does not hold. Throws std::bad_alloc when memory runs out.
std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette);

// The same in two steps, so that a caller can let go of the input's images
// before the rows are compressed: the drawn rows, with no pixels (0 x 0)
// for an input that cannot be drawn, then EncodePng (png_encoder.h).
PngPicture DrawPicture(const PictureInput& input, const Palette* palette);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
