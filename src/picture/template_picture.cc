// The painting of a template's picture: the colours of the PNG, then each
// thing where LayOutPicture put it, a strip of rows at a time. Each strip is
// painted whole, everything clipped to it, then handed to the PNG encoder,
// which compresses it as it comes; the next strip reuses the rows. So the
// picture's pixels never lie in memory whole. The rows are split into parts
// that are compressed on their own, on up to kPictureThreads threads at
// once, and joined in order (docs/performance.md).
//
// Every table of the drawing lives on the heap: a picture runs on a stack
// as small as an edit's (16 KiB).

#include "picture/template_picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "picture/picture_font.h"

namespace varnosk {
namespace {

constexpr int kZoom = kPictureCellPixels / kImageSide;
constexpr int kLabelScale = 2;
constexpr int kStripePixels = 8;

// A colour of the drawing is a number: 0-255 the image's palette indices,
// then the colours of the drawing itself (UiColour), then one per type look.
constexpr int kFirstLookColour = 256 + kUiColourCount;

constexpr int Ui(UiColour colour) { return 256 + colour; }
int LookColourNumber(std::size_t look) { return kFirstLookColour + static_cast<int>(look); }

// Each colour number's bytes in the picture: one palette index, or red,
// green and blue.
using ColourBytes = std::vector<std::array<std::uint8_t, 3>>;

// Pixels to draw on: a strip of the picture's rows, or a tile that is drawn
// once and copied to every cell that shows the same band or mark. A strip
// holds the rows from `top` on, `height` of them; a tile's top is 0.
// Positions are the picture's (or the tile's) throughout.
struct Surface {
  std::uint8_t* data = nullptr;  // pixel (0, top)
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  std::size_t pixelBytes = 1;
  const ColourBytes* colours = nullptr;
  int top = 0;

  int Bottom() const { return top + height; }
  bool HoldsRow(int y) const { return y >= top && y < Bottom(); }
  // Whether some of the rows from y, `rows` of them, lie on the surface.
  bool MeetsRows(int y, int rows) const { return y < Bottom() && y + rows > top; }
  std::uint8_t* At(int x, int y) const {
    return data + static_cast<std::size_t>(y - top) * stride +
           static_cast<std::size_t>(x) * pixelBytes;
  }
};

// Fills the part of the rectangle that lies on the surface.
void Fill(const Surface& surface, int x, int y, int width, int height, int colour) {
  const int left = std::max(x, 0);
  const int top = std::max(y, surface.top);
  const int right = std::min(x + width, surface.width);
  const int bottom = std::min(y + height, surface.Bottom());
  if (left >= right || top >= bottom) return;
  const auto& value = (*surface.colours)[static_cast<std::size_t>(colour)];
  for (int row = top; row < bottom; ++row) {
    std::uint8_t* at = surface.At(left, row);
    if (surface.pixelBytes == 1) {
      std::memset(at, value[0], static_cast<std::size_t>(right - left));
    } else {
      for (int column = left; column < right; ++column, at += 3) std::memcpy(at, value.data(), 3);
    }
  }
}

void Put(const Surface& surface, int x, int y, int colour) {
  if (x < 0 || x >= surface.width || !surface.HoldsRow(y)) return;
  const auto& value = (*surface.colours)[static_cast<std::size_t>(colour)];
  std::memcpy(surface.At(x, y), value.data(), surface.pixelBytes);
}

// Text in the picture's font at `scale`, from (x, y); what lies past the
// surface's edges is left out.
void DrawText(const Surface& surface, const std::string& text, int x, int y, int scale,
              int colour) {
  if (!surface.MeetsRows(y, kGlyphHeight * scale)) return;
  // A character at a time, taking no memory: the painting threads take none.
  for (std::size_t at = 0; at < text.size();) {
    const Glyph glyph = GlyphOf(NextCharacter(text, at));
    for (int row = 0; row < kGlyphHeight; ++row) {
      const unsigned bits = glyph[static_cast<std::size_t>(row)];
      for (int column = 0; column < kGlyphWidth; ++column) {
        if ((bits >> (kGlyphWidth - 1 - column)) & 1u) {
          Fill(surface, x + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
    x += (kGlyphWidth + 1) * scale;
  }
}

void DrawPlaced(const Surface& surface, const PlacedText& text, int colour) {
  DrawText(surface, text.text, text.x, text.y, text.scale, colour);
}

// The image at twice its size, from (x, y), which must leave all of it
// within the surface's width; its rows that lie on the surface.
void DrawImage(const Surface& surface, const std::uint8_t* image, int x, int y) {
  const ColourBytes& colours = *surface.colours;
  const std::size_t rowBytes = std::size_t{kPictureCellPixels} * surface.pixelBytes;
  for (int row = 0; row < kImageSide; ++row) {
    // The copies of the image's row that lie on the surface.
    const int first = std::max(y + kZoom * row, surface.top);
    const int end = std::min(y + kZoom * (row + 1), surface.Bottom());
    if (first >= end) continue;
    std::uint8_t* at = surface.At(x, first);
    const std::uint8_t* pixels = image + row * kImageSide;
    if (surface.pixelBytes == 1) {
      for (int column = 0; column < kImageSide; ++column) {
        const std::uint8_t value = colours[pixels[column]][0];
        for (int copy = 0; copy < kZoom; ++copy) *at++ = value;
      }
    } else {
      for (int column = 0; column < kImageSide; ++column) {
        for (int copy = 0; copy < kZoom; ++copy, at += 3) {
          std::memcpy(at, colours[pixels[column]].data(), 3);
        }
      }
    }
    for (int copy = first + 1; copy < end; ++copy) {
      std::memcpy(surface.At(x, copy), surface.At(x, first), rowBytes);
    }
  }
}

// The colour of the empty or the broken mark at (x, y) of its area.
int MarkColour(CellArt art, int x, int y) {
  if (art == CellArt::kEmpty) {
    const int square = kPictureCheckerPixels;
    return Ui((y / square + x / square) % 2 == 0 ? kCheckerDark : kCheckerLight);
  }
  return Ui((x + y) / kStripePixels % 2 == 0 ? kStripeRed : kStripeDark);
}

// The empty or broken mark over the whole surface; a broken cell's image
// area (`why` given, and room for them) also carries the cause's words.
void DrawMark(const Surface& surface, CellArt art, BrokenWhy why) {
  for (int row = 0; row < surface.height; ++row) {
    for (int column = 0; column < surface.width; ++column) {
      Put(surface, column, row, MarkColour(art, column, row));
    }
  }
  if (art != CellArt::kBroken || why == BrokenWhy::kNone) return;
  constexpr int kBoxTop = 16;  // below the 16 rows a legend sample repeats
  constexpr int kBoxHeight = 2 * (kGlyphHeight + 2) + 4;
  Fill(surface, 4, kBoxTop, surface.width - 8, kBoxHeight, Ui(kBlack));
  for (int line = 0; line < 2; ++line) {
    const std::string words = BrokenWords(why, line);
    DrawText(surface, words, (surface.width - TextWidth(words, 1)) / 2,
             kBoxTop + 3 + line * (kGlyphHeight + 2), 1, Ui(kWhite));
  }
}

// A type's band over the whole surface; dimmed for an empty cell's entry.
void DrawBand(const Surface& surface, std::uint8_t type, bool missing, bool dimmed) {
  const std::size_t look = LookOf(type, missing);
  const int colour = LookColourNumber(look);
  const TypePattern pattern = PatternOf(type, missing);
  const std::string label = LabelOf(type, missing);
  const int tabWidth = TextWidth(label, kLabelScale) + kLabelScale + 2;
  for (int row = 0; row < surface.height; ++row) {
    for (int column = 0; column < surface.width; ++column) {
      const bool hatched = column < tabWidth || PatternCovers(pattern, column, row);
      const bool dim = dimmed && (column + row) % 2 == 0;
      Put(surface, column, row, dim ? Ui(kBackground) : hatched ? colour : Ui(kHatchBackground));
    }
  }
  DrawText(surface, label, 2, 1, kLabelScale, Ui(LetterColourOn(LookColour(look))));
}

// Pixels drawn once, for copies.
struct Tile {
  std::vector<std::uint8_t> bytes;
  Surface surface;
};

Tile MakeTile(const Surface& like, int width, int height) {
  Tile tile;
  tile.bytes.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                    like.pixelBytes);
  tile.surface = {tile.bytes.data(),
                  width,
                  height,
                  static_cast<std::size_t>(width) * like.pixelBytes,
                  like.pixelBytes,
                  like.colours,
                  0};
  return tile;
}

// Copies the tile to (x, y), which must leave all of it within the
// surface's width; its rows that lie on the surface.
void Blit(const Surface& surface, const Tile& tile, int x, int y) {
  const int first = std::max(0, surface.top - y);
  const int end = std::min(tile.surface.height, surface.Bottom() - y);
  for (int row = first; row < end; ++row) {
    std::memcpy(surface.At(x, y + row), tile.surface.At(0, row), tile.surface.stride);
  }
}

// The bands and marks of a picture, each drawn once, before the painting,
// which then only reads them (on several threads at once).
struct TileCache {
  explicit TileCache(const Surface& canvas) : like(canvas) {}

  static std::size_t BandIndex(std::uint8_t type, bool missing, bool dimmed) {
    return (missing ? 256u : type) + (dimmed ? 257u : 0u);
  }
  static std::size_t MarkIndex(BrokenWhy why, bool sample) {
    return sample ? 0 : 1 + static_cast<std::size_t>(why);
  }

  // The tile, drawn now if it was not yet.
  const Tile& Band(std::uint8_t type, bool missing, bool dimmed) {
    Tile& tile = bands[BandIndex(type, missing, dimmed)];
    if (tile.bytes.empty()) {
      tile = MakeTile(like, kPictureCellPixels, kPictureBandHeight);
      DrawBand(tile.surface, type, missing, dimmed);
    }
    return tile;
  }

  // The mark of a cell's image area, with the cause of a broken one, or a
  // legend's sample.
  const Tile& Mark(CellArt art, BrokenWhy why, bool sample) {
    Tile& tile = marks[art == CellArt::kEmpty ? 0 : 1][MarkIndex(why, sample)];
    if (tile.bytes.empty()) {
      tile = MakeTile(like, kPictureCellPixels, sample ? kPictureBandHeight : kPictureCellPixels);
      DrawMark(tile.surface, art, sample ? BrokenWhy::kNone : why);
    }
    return tile;
  }

  // The tile as drawn before.
  const Tile& BandDrawn(std::uint8_t type, bool missing, bool dimmed) const {
    return bands[BandIndex(type, missing, dimmed)];
  }
  const Tile& MarkDrawn(CellArt art, BrokenWhy why, bool sample) const {
    return marks[art == CellArt::kEmpty ? 0 : 1][MarkIndex(why, sample)];
  }

  Surface like;
  std::vector<Tile> bands = std::vector<Tile>(2 * 257);
  std::vector<std::vector<Tile>> marks = std::vector<std::vector<Tile>>(2, std::vector<Tile>(6));
};

// The colours of the picture: indices into a palette of the colours the
// images use and those of the drawing, each colour once; or RGB where they
// are more than 256. Sets png's palette and bytes per pixel.
void ChooseColours(PngFormat& png, ColourBytes& bytes, const PictureInput& input,
                   const Palette* palette) {
  const std::size_t count = static_cast<std::size_t>(kFirstLookColour) + LookCount();
  // Bytes rather than bits: this is asked once for every pixel of every
  // image.
  std::vector<std::uint8_t> needed(count);
  for (const PictureCell& cell : input.cells) {
    if (cell.art != CellArt::kImage) continue;
    const std::uint8_t* image = input.images.data() + std::size_t{cell.image} * kImageBytes;
    for (std::size_t i = 0; i < kImageBytes; ++i) needed[image[i]] = 1;
  }
  std::vector<Rgb> rgb(count);
  for (std::size_t i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    rgb[i] = palette == nullptr
                 ? Rgb{level, level, level}
                 : Rgb{palette->rgb[3 * i], palette->rgb[3 * i + 1], palette->rgb[3 * i + 2]};
  }
  for (int i = 0; i < kUiColourCount; ++i) {
    rgb[static_cast<std::size_t>(Ui(static_cast<UiColour>(i)))] = UiRgb(static_cast<UiColour>(i));
  }
  for (std::size_t look = 0; look < LookCount(); ++look) {
    rgb[static_cast<std::size_t>(LookColourNumber(look))] = LookColour(look);
  }
  std::fill(needed.begin() + 256, needed.end(), std::uint8_t{1});

  std::vector<std::uint8_t>& table = png.palette;
  table.clear();
  std::vector<std::uint8_t> index(count);
  bool fits = true;
  for (std::size_t n = 0; n < count && fits; ++n) {
    if (!needed[n]) continue;
    const Rgb c = rgb[n];
    std::size_t k = 0;
    while (k < table.size() / 3 &&
           !(table[3 * k] == c.r && table[3 * k + 1] == c.g && table[3 * k + 2] == c.b)) {
      ++k;
    }
    if (k == table.size() / 3) {
      if (k == kPngPaletteColours) {
        fits = false;
        break;
      }
      table.insert(table.end(), {c.r, c.g, c.b});
    }
    index[n] = static_cast<std::uint8_t>(k);
  }
  png.bytesPerPixel = fits ? 1 : 3;
  if (!fits) table.clear();
  bytes.resize(count);
  for (std::size_t n = 0; n < count; ++n) {
    bytes[n] = fits ? std::array<std::uint8_t, 3>{index[n], 0, 0}
                    : std::array<std::uint8_t, 3>{rgb[n].r, rgb[n].g, rgb[n].b};
  }
}

// A frame's line of kPictureRule pixels: the light one, then the dark one.
void Rule(const Surface& canvas, int x, int y, int length, bool across) {
  for (int k = 0; k < kPictureRule; ++k) {
    const int colour = Ui(k == 0 ? kWhite : kBlack);
    if (across) {
      Fill(canvas, x, y + k, length, 1, colour);
    } else {
      Fill(canvas, x + k, y, 1, length, colour);
    }
  }
}

void DrawTerrainMap(const Surface& canvas, const PictureLayout& layout, const PictureInput& input) {
  const int columns = static_cast<int>(input.columns);
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    const PictureCell& cell = input.cells[i];
    const int left = static_cast<int>(i) % columns * kPictureMapSquare;
    const int top = static_cast<int>(i) / columns * kPictureMapSquare;
    if (!canvas.MeetsRows(layout.mapY + top, kPictureMapSquare)) continue;
    const std::size_t look = LookOf(cell.type, cell.typeMissing);
    const TypePattern pattern = PatternOf(cell.type, cell.typeMissing);
    for (int y = top; y < top + kPictureMapSquare; ++y) {
      for (int x = left; x < left + kPictureMapSquare; ++x) {
        int colour = 0;
        if (cell.art != CellArt::kImage) {
          colour = MarkColour(cell.art, x - left, y - top);
        } else if (pattern == TypePattern::kNone || PatternCovers(pattern, x, y)) {
          colour = LookColourNumber(look);
        } else {
          colour = Ui(kHatchBackground);
        }
        Put(canvas, layout.mapX + x, layout.mapY + y, colour);
      }
    }
  }
}

// Paints the strip of the picture that the canvas holds: the background,
// then every part, clipped to the strip.
void PaintStrip(const Surface& canvas, const PictureLayout& layout, const PictureInput& input,
                const TileCache& tiles) {
  Fill(canvas, 0, 0, layout.width, layout.height, Ui(kBackground));

  DrawPlaced(canvas, layout.title, Ui(kText));
  DrawPlaced(canvas, layout.counts, Ui(kText));
  DrawPlaced(canvas, layout.mapHeading, Ui(kText));
  DrawPlaced(canvas, layout.maskHeading, Ui(kText));
  DrawTerrainMap(canvas, layout, input);
  for (const PlacedText& line : layout.mask) DrawPlaced(canvas, line, Ui(kText));
  for (const PlacedText& note : layout.notes) DrawPlaced(canvas, note, Ui(kText));

  const int frameHeight = kPictureCellPitchY - kPictureNumberHeight;
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    const PictureCell& cell = input.cells[i];
    const CellPlace& place = layout.cells[i];
    const int cellTop = std::min(place.number.y, place.frameY);
    if (!canvas.MeetsRows(cellTop, place.bandY + kPictureBandHeight + kPictureRule - cellTop)) {
      continue;
    }
    DrawPlaced(canvas, place.number, Ui(kText));
    Rule(canvas, place.frameX, place.frameY, kPictureCellPitchX + kPictureRule, true);
    Rule(canvas, place.frameX, place.bandY - kPictureRule, kPictureCellPitchX + kPictureRule, true);
    Rule(canvas, place.frameX, place.bandY + kPictureBandHeight, kPictureCellPitchX + kPictureRule,
         true);
    Rule(canvas, place.frameX, place.frameY, frameHeight, false);
    Rule(canvas, place.frameX + kPictureCellPitchX, place.frameY, frameHeight, false);
    if (cell.art == CellArt::kImage) {
      DrawImage(canvas, input.images.data() + std::size_t{cell.image} * kImageBytes, place.imageX,
                place.imageY);
    } else {
      Blit(canvas, tiles.MarkDrawn(cell.art, cell.why, false), place.imageX, place.imageY);
    }
    Blit(canvas, tiles.BandDrawn(cell.type, cell.typeMissing, cell.art == CellArt::kEmpty), place.bandX,
         place.bandY);
  }

  for (const LegendEntry& entry : layout.legend) {
    switch (entry.kind) {
      case LegendEntry::Kind::kType:
        Blit(canvas, tiles.BandDrawn(entry.type, entry.missing, false), entry.x, entry.y);
        break;
      case LegendEntry::Kind::kDimmed:
        Blit(canvas, tiles.BandDrawn(entry.type, entry.missing, true), entry.x, entry.y);
        break;
      case LegendEntry::Kind::kEmpty:
        Blit(canvas, tiles.MarkDrawn(CellArt::kEmpty, BrokenWhy::kNone, true), entry.x, entry.y);
        break;
      case LegendEntry::Kind::kBroken:
        Blit(canvas, tiles.MarkDrawn(CellArt::kBroken, BrokenWhy::kNone, true), entry.x, entry.y);
        break;
    }
    DrawPlaced(canvas, entry.text, Ui(kText));
  }
}

// Draws every tile the painting reads.
void DrawTiles(TileCache& tiles, const PictureLayout& layout, const PictureInput& input) {
  for (const PictureCell& cell : input.cells) {
    if (cell.art != CellArt::kImage) tiles.Mark(cell.art, cell.why, false);
    tiles.Band(cell.type, cell.typeMissing, cell.art == CellArt::kEmpty);
  }
  for (const LegendEntry& entry : layout.legend) {
    switch (entry.kind) {
      case LegendEntry::Kind::kType:
      case LegendEntry::Kind::kDimmed:
        tiles.Band(entry.type, entry.missing, entry.kind == LegendEntry::Kind::kDimmed);
        break;
      case LegendEntry::Kind::kEmpty:
        tiles.Mark(CellArt::kEmpty, BrokenWhy::kNone, true);
        break;
      case LegendEntry::Kind::kBroken:
        tiles.Mark(CellArt::kBroken, BrokenWhy::kNone, true);
        break;
    }
  }
}

// What the threads that make the parts read.
struct PartWork {
  const PictureLayout& layout;
  const PictureInput& input;
  const TileCache& tiles;
  const ColourBytes& colours;
  const PngFormat& format;
  int stripRows = 0;
  int partRows = 0;
};

// What one thread works with, made before it starts, so that the thread
// itself takes no memory (a thread's first allocation would make the C
// library set up a heap of its own for it).
struct PartThread {
  PngPartMaker maker;
  std::vector<std::uint8_t> strip;
};

// What they write: each part by the one thread that takes it.
struct PartProgress {
  std::vector<PngPart> parts;
  std::atomic<std::size_t> nextPart{0};
  std::mutex failureLock;
  std::exception_ptr failure;
};

// Paints and compresses parts, each the next one no thread has taken, until
// none is left; a failure stops every thread at its next part.
void MakeParts(const PartWork& work, PartThread& thread, PartProgress& progress) {
  const int height = static_cast<int>(work.format.height);
  const std::size_t rowBytes = work.format.PngRowBytes();
  PngPartMaker& maker = thread.maker;
  std::vector<std::uint8_t>& strip = thread.strip;
  try {
    const auto paint = [&](int top, int rows) {
      const Surface canvas = {strip.data() + 1, work.layout.width, rows, rowBytes,
                              work.format.bytesPerPixel, &work.colours, top};
      PaintStrip(canvas, work.layout, work.input, work.tiles);
    };
    for (std::size_t index = progress.nextPart++; index < progress.parts.size();
         index = progress.nextPart++) {
      const int first = static_cast<int>(index) * work.partRows;
      const int end = std::min(first + work.partRows, height);
      // The row above the part, for the filter of its first row.
      if (first > 0) paint(first - 1, 1);
      StartPngPart(maker, first > 0 ? strip.data() + 1 : nullptr);
      for (int top = first; top < end; top += work.stripRows) {
        const int rows = std::min(work.stripRows, end - top);
        paint(top, rows);
        const DeflateEnd ends = top + rows < end          ? DeflateEnd::kMore
                                : index + 1 < progress.parts.size() ? DeflateEnd::kEndOfPart
                                                                : DeflateEnd::kEndOfWhole;
        AddPngPartRows(maker, progress.parts[index], strip.data(), static_cast<std::size_t>(rows),
                       ends);
      }
    }
  } catch (...) {
    const std::lock_guard<std::mutex> hold(progress.failureLock);
    if (!progress.failure) progress.failure = std::current_exception();
    progress.nextPart = progress.parts.size();
  }
}

}  // namespace

bool DecodePalette(const std::vector<std::uint8_t>& bytes, Palette* palette) {
  if (bytes.size() != palette->rgb.size()) return false;
  const bool sixBit =
      std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v <= 63; });
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    palette->rgb[i] = sixBit ? static_cast<std::uint8_t>((bytes[i] * 255 + 31) / 63) : bytes[i];
  }
  palette->bits = sixBit ? 6 : 8;
  return true;
}

bool IsDrawable(const PictureInput& input) {
  const std::uint64_t slots = std::uint64_t{input.columns} * input.rows;
  const std::size_t cells = input.cells.size();
  if (cells > kMaxPictureCells || cells > slots) return false;
  if (cells == 0) return slots == 0;
  if (cells <= slots - input.columns) return false;
  return std::all_of(input.cells.begin(), input.cells.end(), [&](const PictureCell& cell) {
    return cell.art != CellArt::kImage ||
           (std::size_t{cell.image} + 1) * kImageBytes <= input.images.size();
  });
}

std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette,
                                              PictureSplit split) {
  if (!IsDrawable(input)) return {};
  const auto layout = std::make_unique<PictureLayout>(LayOutPicture(input));
  PngFormat format;
  const auto colours = std::make_unique<ColourBytes>();
  ChooseColours(format, *colours, input, palette);
  format.width = static_cast<std::uint32_t>(layout->width);
  format.height = static_cast<std::uint32_t>(layout->height);
  if (!IsPngFormat(format)) return {};

  const Surface like = {nullptr, 0, 0, 0, format.bytesPerPixel, colours.get(), 0};
  const auto tiles = std::make_unique<TileCache>(like);
  DrawTiles(*tiles, *layout, input);

  // The split depends on the picture alone, so that every machine writes
  // the same bytes, however many threads it runs.
  const std::size_t rowBytes = format.PngRowBytes();
  const auto rowsOf = [&](int asked, std::size_t bytes) {
    const std::size_t rows = asked > 0 ? static_cast<std::size_t>(asked) : bytes / rowBytes;
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, format.height));
  };
  const int partRows = rowsOf(split.partRows, kPicturePartBytes);
  const PartWork work{*layout, input, *tiles, *colours, format,
                      std::min(rowsOf(split.stripRows, kPictureStripBytes), partRows), partRows};
  const auto progress = std::make_unique<PartProgress>();
  std::vector<PngPart>& parts = progress->parts;
  parts.resize((format.height + static_cast<std::size_t>(partRows) - 1) /
               static_cast<std::size_t>(partRows));
  // The room of every part in one piece, left uninitialized: only the pages
  // the compressed data reaches are ever touched.
  std::size_t room = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t rows = std::min<std::size_t>(
        static_cast<std::size_t>(partRows), format.height - i * static_cast<std::size_t>(partRows));
    parts[i].room = DeflateBound(rows * rowBytes);
    room += parts[i].room;
  }
  const std::unique_ptr<std::uint8_t[]> deflated(new std::uint8_t[room]);
  room = 0;
  for (PngPart& part : parts) {
    part.deflated = deflated.get() + room;
    room += part.room;
  }

  // This thread makes parts too; the others are as many as the machine has
  // cores for, up to kPictureThreads in all. One that cannot be started
  // leaves its parts to the others.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min({parts.size(), cores, kPictureThreads});
  std::vector<PartThread> workerState(workers);
  for (PartThread& state : workerState) {
    state.maker = MakePngPartMaker(format);
    state.strip.resize(static_cast<std::size_t>(work.stripRows) * rowBytes);
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(MakeParts, std::cref(work), std::ref(workerState[i]),
                           std::ref(*progress));
    } catch (const std::system_error&) {
      break;
    }
  }
  MakeParts(work, workerState[0], *progress);
  for (std::thread& thread : threads) thread.join();
  if (progress->failure) std::rethrow_exception(progress->failure);
  return PngFile(format, parts);
}

}  // namespace varnosk
