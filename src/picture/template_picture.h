// The picture of a template as the game sees it, as the bytes of a PNG file:
// every cell's image as it is, its number and its terrain type beside it as
// a letter and a pattern, a terrain map and the type mask, a title, notes
// and a legend. What it is drawn from: picture_input.h; where each part
// lies: picture_layout.h; how each type looks: picture_looks.h.
//
// The image: all 24x24 pixels at twice their size, in the palette's colours,
// or without a palette in shades of grey (the palette index as the level of
// red, green and blue alike). Nothing is drawn over it. An empty cell shows
// a checkerboard of squares of kPictureCheckerPixels (6), the darker grey at
// the cell's corner; a broken cell red and black diagonal stripes, 8 pixels
// wide, with two short words of its cause on a black box ("past count",
// "no map", "cut off", "past end").
//
// The band shows the cell's type in three ways: a tab at its left in the
// type's colour, 12n + 2 wide for a label of n characters, holding the label
// in black or white at (2, 1) at twice the font's size; and the rest of the
// band, light grey, hatched in the type's colour with the type's pattern.
// Under an empty cell the band is dimmed, every other pixel (those whose x +
// y is even) in the background's colour but the label's: the game never
// reads that entry.
//
// The picture is an 8-bit indexed PNG whose palette holds the colours of the
// images and of the drawing, or an 8-bit RGB one when they are more than
// 256; the same input always gives the same bytes.

#ifndef VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
#define VARNOSK_PICTURE_TEMPLATE_PICTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/picture_input.h"
#include "picture/picture_layout.h"
#include "picture/picture_looks.h"
#include "picture/png_encoder.h"

namespace varnosk {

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

// Whether the input is one ReadPictureInput could give: at most
// kMaxPictureCells cells that fill the grid's rows (the last row of a
// 1x1-multiple may be short), each image they name held in `images`.
bool IsDrawable(const PictureInput& input);

// The rows painted at a time, as many as fit this many bytes of the PNG's
// rows: the picture is painted and compressed a strip at a time, so that
// its pixels never lie in memory whole.
inline constexpr std::size_t kPictureStripBytes = 64 * 1024;

// The PNG bytes of the picture; with a null palette the images are grey.
// Empty when the input is not drawable. `stripRows` rows are painted at a
// time, as kPictureStripBytes gives them when it is 0; every height gives
// the same pixels. Throws std::bad_alloc when memory runs out.
std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette,
                                              int stripRows = 0);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
