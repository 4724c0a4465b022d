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

// How the picture's rows are split: a strip is the rows painted at a time,
// a part the rows compressed on their own, each on one thread. By default
// (0) each is as many rows as fit kPictureStripBytes and kPicturePartBytes
// of the PNG's rows; a strip is never more rows than a part. Every split
// gives the same pixels.
struct PictureSplit {
  int stripRows = 0;
  int partRows = 0;
};
inline constexpr std::size_t kPictureStripBytes = 16 * 1024;
inline constexpr std::size_t kPicturePartBytes = 64 * 1024;
// The most threads that make a picture's parts, the caller's own among them.
inline constexpr std::size_t kPictureThreads = 4;

// The PNG bytes of the picture; with a null palette the images are grey.
// Empty when the input is not drawable. Throws std::bad_alloc when memory
// runs out.
std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette,
                                              PictureSplit split = {});

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_TEMPLATE_PICTURE_H_
