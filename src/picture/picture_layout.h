// Where everything of a template's picture lies, computed once from what is
// drawn: every position that the painting uses and that the tests look at
// comes from here. In pixels, x to the right and y down from the top left
// corner of the picture.
//
// From the top:
//   - The title at (4, 4) in the picture's font at twice its size (12
//     pixels a character): the file name (at most kPictureTitleNameLength
//     characters, a longer one cut and ended with "..."; characters the
//     font lacks show as '?', one each), two blanks and the dimensions
//     ("4x3"), for a 1x1-multiple "1x1-multiple, N icons" and ", first 256
//     drawn" when it has more than a picture holds, and where the colours
//     come from the palette of the template's archive ", palette SNOW.PAL".
//     Below it, in the font at
//     its size (6 pixels a character), the counts: "12 cells: 1 empty, 2
//     broken" ("icons" for a 1x1-multiple).
//   - The terrain map: the grid small, kPictureMapSquare pixels a cell, each
//     square in its type's colour and pattern (the pattern counted from the
//     map's corner, so that neighbours of one type make one shape), an empty
//     cell's square in the empty mark, a broken cell's in the broken one.
//     Beside it the type mask, one line per row of the grid, as -t takes it
//     ("-tx" hex digits when a byte has no letter but all are below 16, and
//     '?' for bytes that neither can give); for a 1x1-multiple the one entry
//     that -1 writes. Headings above both.
//   - Notes of what the game reads that the cells cannot show: for a
//     1x1-multiple, that every icon takes entry 0's type.
//   - The grid: the cells row by row, a 1x1-multiple's icons 16 to a row.
//     Each cell is a column kPictureCellPitchX wide; its number (from 0)
//     stands above its frame, outside the art; the frame's lines, each a
//     light and a dark line side by side (kPictureRule), run around the
//     image (48 x 48, every pixel twice its size), between it and the band
//     (48 x 16) and below the band. Neighbouring columns share their
//     vertical lines.
//   - The legend: one entry for each type some band shows, named ones in the
//     order of TerrainTypeTable, then the other bytes by value, then the
//     missing entry; then the empty mark, the dimmed band of an empty cell's
//     entry, and each cause of broken cells that occurs. A sample 48 x 16
//     and its text at (54, 5), in columns as wide as the longest entry plus
//     12, left to right, then in rows 20 apart.
// The width is the widest of these plus the margins.

#ifndef VARNOSK_PICTURE_PICTURE_LAYOUT_H_
#define VARNOSK_PICTURE_PICTURE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture_input.h"

namespace varnosk {

inline constexpr int kPictureMargin = 4;
inline constexpr int kPictureCellPixels = 48;
inline constexpr int kPictureBandHeight = 16;
// A line of the grid: a light line and a dark one beside it, 1 pixel each,
// the light one first (left, or above).
inline constexpr int kPictureRule = 2;
inline constexpr int kPictureNumberHeight = 9;
inline constexpr int kPictureCellPitchX = kPictureCellPixels + kPictureRule;
inline constexpr int kPictureCellPitchY = kPictureNumberHeight + kPictureRule + kPictureCellPixels +
                                          kPictureRule + kPictureBandHeight + kPictureRule;
inline constexpr int kPictureMapSquare = 10;
inline constexpr int kPictureCheckerPixels = 6;
inline constexpr int kPictureLegendRowPixels = 20;
inline constexpr int kPictureLegendTextX = kPictureCellPixels + 6;
inline constexpr std::size_t kPictureTitleNameLength = 40;

// A text and where it starts; scale 1 or 2.
struct PlacedText {
  std::string text;  // UTF-8
  int x = 0;
  int y = 0;
  int scale = 1;
};

struct CellPlace {
  int frameX = 0;  // the top left corner of its frame's light line
  int frameY = 0;
  int imageX = 0;
  int imageY = 0;
  int bandX = 0;
  int bandY = 0;
  PlacedText number;
};

struct LegendEntry {
  enum class Kind : std::uint8_t { kType, kEmpty, kDimmed, kBroken };
  Kind kind = Kind::kType;
  std::uint8_t type = 0;  // kType, kDimmed
  bool missing = false;
  BrokenWhy why = BrokenWhy::kNone;  // kBroken
  int x = 0;  // the sample's top left corner
  int y = 0;
  PlacedText text;
};

struct PictureLayout {
  int width = 0;
  int height = 0;
  PlacedText title;
  PlacedText counts;
  PlacedText mapHeading;
  PlacedText maskHeading;
  int mapX = 0;  // square (c, r) at (mapX + c * kPictureMapSquare, mapY + r * ...)
  int mapY = 0;
  std::vector<PlacedText> mask;  // a line per row
  std::vector<PlacedText> notes;
  int gridX = 0;
  int gridY = 0;
  int gridWidth = 0;   // from the first light line to the last dark one
  std::vector<CellPlace> cells;  // one per cell of the input
  std::vector<LegendEntry> legend;
};

// The layout of a drawable input (see IsDrawable).
PictureLayout LayOutPicture(const PictureInput& input);

// The width of a text in the picture's font at `scale`.
int TextWidth(const std::string& text, int scale);

// The short words a broken cell shows, two lines, and the legend's words.
const char* BrokenWords(BrokenWhy why, int line);
std::string BrokenLegendText(BrokenWhy why);
// The words of the run's line for the cells broken by the cause (see
// BrokenCellsLine), short enough that all four causes fit one line.
const char* BrokenCauseWords(BrokenWhy why);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PICTURE_LAYOUT_H_
