// The picture of a template: the palette, what is read from the open
// template, the layout, the colours of the PNG, and the drawing.

#include "picture/template_picture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "picture/picture_font.h"
#include "picture/png_encoder.h"
#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

constexpr std::uint8_t kEmptyMapEntry = 0xFF;
constexpr int kZoom = kPictureCellPixels / kImageSide;
constexpr int kLabelScale = 2;
constexpr int kLabelAdvance = (kGlyphWidth + 1) * kLabelScale;
constexpr int kTextAdvance = kGlyphWidth + 1;
constexpr int kHatchPeriod = 6;
constexpr int kStripePixels = 8;
constexpr int kLegendGap = 8;
constexpr int kLegendColumnGap = 12;
constexpr int kLegendTextX = kPictureCellPixels + 6;
constexpr int kLegendTextY = 5;

// --- Colours ------------------------------------------------------------------
//
// A colour of the drawing is a number: 0-255 the image's palette indices,
// then the colours of the drawing itself (kUiColours), then one per type
// look (kTypeLooks). The PNG's palette is made of the numbers' colours.

// Minimap colours of Red Alert's terrain in the map editors modders know
// (OpenRA's tilesets): Rock and Rough share one, and Water and River are
// close, which the patterns and the letters keep apart. Filler has none
// there; its purple is the tool's own.
constexpr Rgb kClear = {0x28, 0x44, 0x28};
constexpr Rgb kBeach = {0xB0, 0x9C, 0x78};
constexpr Rgb kRock = {0x44, 0x44, 0x3C};
constexpr Rgb kRoad = {0x5E, 0x43, 0x0D};
constexpr Rgb kWater = {0x5C, 0x74, 0xA4};
constexpr Rgb kRiver = {0x5C, 0x8C, 0xB4};
constexpr Rgb kRough = {0x44, 0x44, 0x3C};
constexpr Rgb kFiller = {0xA0, 0x50, 0xA0};
constexpr Rgb kUnknown = {0xD0, 0x30, 0x30};

enum UiColour : int {
  kBackground,
  kGridLine,
  kText,
  kHatchBackground,
  kCheckerDark,
  kCheckerLight,
  kStripeRed,
  kStripeDark,
  kBlack,
  kWhite,
  kUiColourCount
};

constexpr std::array<Rgb, kUiColourCount> kUiColours = {{
    {0x2E, 0x2E, 0x2E},  // background
    {0x0A, 0x0A, 0x0A},  // grid lines
    {0xDC, 0xDC, 0xDC},  // text
    {0xF0, 0xF0, 0xF0},  // the band behind the hatching
    {0x48, 0x48, 0x48},  // checker of an empty cell
    {0x78, 0x78, 0x78},
    {0xC8, 0x28, 0x28},  // stripes of a broken cell
    {0x1C, 0x1C, 0x1C},
    {0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF},
}};

// How a type is shown. The named ones come first, one per code letter.
struct TypeLook {
  char code;  // '\0' for the looks of bytes without a code letter
  Rgb colour;
  TypePattern pattern;
  std::string_view name;
};

constexpr std::array<TypeLook, 11> kTypeLooks = {{
    {'X', kFiller, TypePattern::kChecker, "Filler"},
    {'C', kClear, TypePattern::kSolid, "Clear"},
    {'B', kBeach, TypePattern::kDots, "Beach"},
    {'I', kRock, TypePattern::kCrossHatch, "Rock"},
    {'R', kRoad, TypePattern::kSquareGrid, "Road"},
    {'W', kWater, TypePattern::kHorizontal, "Water"},
    {'V', kRiver, TypePattern::kVertical, "River"},
    {'H', kRough, TypePattern::kSlash, "Rough"},
    {'\0', kClear, TypePattern::kBackslash, "no name; the game treats it as Clear"},
    {'\0', kUnknown, TypePattern::kNone, "no name; beyond the game's 16 types"},
    {'\0', kUnknown, TypePattern::kNone, "no type entry: the file ends before it"},
}};
constexpr std::size_t kNoNameLook = 8;
constexpr std::size_t kBeyondLook = 9;
constexpr std::size_t kMissingLook = 10;
// The bytes the game's land table maps: 0 to 15.
constexpr std::uint8_t kGameTypeBytes = 16;

constexpr int kFirstLookColour = 256 + kUiColourCount;
constexpr int kColourCount = kFirstLookColour + static_cast<int>(kTypeLooks.size());

constexpr int Ui(UiColour colour) { return 256 + colour; }

constexpr std::size_t NamedLook(char code) {
  for (std::size_t i = 0; i < kTypeLooks.size(); ++i) {
    if (kTypeLooks[i].code == code) return i;
  }
  return kTypeLooks.size();
}

constexpr bool EveryCodeHasALook() {
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (NamedLook(entry.code) >= kNoNameLook) return false;
  }
  for (std::size_t i = 0; i < kNoNameLook; ++i) {
    bool named = false;
    for (const TerrainTypeEntry& entry : TerrainTypeTable)
      named = named || entry.code == kTypeLooks[i].code;
    if (!named) return false;
  }
  return true;
}
static_assert(EveryCodeHasALook(), "every code letter needs a look, and every named look a code");

std::size_t LookOf(std::uint8_t type, bool missing) {
  if (missing) return kMissingLook;
  const char code = TypeCode(type);
  if (code != '?') return NamedLook(code);
  return type < kGameTypeBytes ? kNoNameLook : kBeyondLook;
}

// What a band says of its type.
std::string LabelOf(std::uint8_t type, bool missing) {
  if (missing) return "?";
  const char code = TypeCode(type);
  if (code != '?') return std::string(1, code);
  return {HexDigitChar(static_cast<std::uint8_t>(type >> 4)), HexDigitChar(type)};
}

std::string LegendText(std::uint8_t type, bool missing) {
  const std::size_t look = LookOf(type, missing);
  if (look == kNoNameLook || look == kBeyondLook) {
    return "byte " + LabelOf(type, false) + ": " + std::string(kTypeLooks[look].name);
  }
  return std::string(kTypeLooks[look].name);
}

int Luma(Rgb colour) { return 299 * colour.r + 587 * colour.g + 114 * colour.b; }

// Black on a light colour, white on a dark one.
int LetterColour(Rgb background) { return Ui(Luma(background) >= 128000 ? kBlack : kWhite); }

// --- Drawing ------------------------------------------------------------------

// Each colour number's bytes in the picture: one palette index, or red,
// green and blue.
using ColourBytes = std::array<std::array<std::uint8_t, 3>, kColourCount>;

// Pixels to draw on: the picture's rows, or a tile that is drawn once and
// copied to every cell that shows the same band or mark.
struct Surface {
  std::uint8_t* data = nullptr;  // pixel (0, 0)
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  std::size_t pixelBytes = 1;
  const ColourBytes* colours = nullptr;

  std::uint8_t* At(int x, int y) const {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * pixelBytes;
  }
};

// Fills the part of the rectangle that lies on the surface.
void Fill(const Surface& surface, int x, int y, int width, int height, int colour) {
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + width, surface.width);
  const int bottom = std::min(y + height, surface.height);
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

void Put(const Surface& surface, int x, int y, int colour) { Fill(surface, x, y, 1, 1, colour); }

// Text in the picture's font at `scale`, from (x, y); what lies past the
// surface's edges is left out.
void DrawText(const Surface& surface, std::string_view text, int x, int y, int scale, int colour) {
  for (const char c : text) {
    const Glyph& glyph = GlyphOf(c);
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

int TextWidth(std::string_view text) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * kTextAdvance - 1;
}

// The image at twice its size, from (x, y), which must leave all of it on
// the surface.
void DrawImage(const Surface& surface, const std::uint8_t* image, int x, int y) {
  const ColourBytes& colours = *surface.colours;
  const std::size_t rowBytes = std::size_t{kPictureCellPixels} * surface.pixelBytes;
  for (int row = 0; row < kImageSide; ++row) {
    std::uint8_t* at = surface.At(x, y + kZoom * row);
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
    for (int copy = 1; copy < kZoom; ++copy) {
      std::memcpy(surface.At(x, y + kZoom * row + copy), surface.At(x, y + kZoom * row), rowBytes);
    }
  }
}

// The empty and the broken mark over the whole surface.
void DrawMark(const Surface& surface, CellArt art) {
  for (int row = 0; row < surface.height; ++row) {
    for (int column = 0; column < surface.width; ++column) {
      int colour = 0;
      if (art == CellArt::kEmpty) {
        const int square = kPictureCheckerPixels;
        colour = Ui((row / square + column / square) % 2 == 0 ? kCheckerDark : kCheckerLight);
      } else {
        colour = Ui((row + column) / kStripePixels % 2 == 0 ? kStripeRed : kStripeDark);
      }
      Put(surface, column, row, colour);
    }
  }
}

// A type's band over the whole surface.
void DrawBand(const Surface& surface, std::uint8_t type, bool missing) {
  const std::size_t look = LookOf(type, missing);
  const TypeLook& style = kTypeLooks[look];
  const int colour = kFirstLookColour + static_cast<int>(look);
  const std::string label = LabelOf(type, missing);
  const int tabWidth = static_cast<int>(label.size()) * kLabelAdvance + 2;
  for (int row = 0; row < surface.height; ++row) {
    for (int column = tabWidth; column < surface.width; ++column) {
      Put(surface, column, row,
          PatternCovers(style.pattern, column, row) ? colour : Ui(kHatchBackground));
    }
  }
  Fill(surface, 0, 0, tabWidth, surface.height, colour);
  DrawText(surface, label, 2, 1, kLabelScale, LetterColour(style.colour));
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
  tile.surface = {
      tile.bytes.data(), width,       height, static_cast<std::size_t>(width) * like.pixelBytes,
      like.pixelBytes,   like.colours};
  return tile;
}

// Copies the tile to (x, y), which must leave all of it on the surface.
void Blit(const Surface& surface, const Tile& tile, int x, int y) {
  for (int row = 0; row < tile.surface.height; ++row) {
    std::memcpy(surface.At(x, y + row), tile.surface.At(0, row), tile.surface.stride);
  }
}

// The bands and marks of a picture, each drawn the first time it is needed.
struct TileCache {
  explicit TileCache(const Surface& canvas) : like(canvas) {}

  const Tile& Band(std::uint8_t type, bool missing) {
    Tile& tile = bands[missing ? 256 : type];
    if (tile.bytes.empty()) {
      tile = MakeTile(like, kPictureCellPixels, kPictureBandHeight);
      DrawBand(tile.surface, type, missing);
    }
    return tile;
  }

  const Tile& Mark(CellArt art, int height) {
    Tile& tile = marks[art == CellArt::kEmpty ? 0 : 1][height == kPictureCellPixels ? 0 : 1];
    if (tile.bytes.empty()) {
      tile = MakeTile(like, kPictureCellPixels, height);
      DrawMark(tile.surface, art);
    }
    return tile;
  }

  Surface like;
  // On the heap: 257 tiles are more than a small stack holds.
  std::vector<Tile> bands = std::vector<Tile>(257);
  std::array<std::array<Tile, 2>, 2> marks;
};

// --- Layout -------------------------------------------------------------------

struct LegendEntry {
  CellArt art = CellArt::kImage;  // kImage: a type's entry
  std::uint8_t type = 0;
  bool missing = false;
  std::string text;
};

// The legend's entries, in their order.
std::vector<LegendEntry> Legend(const PictureInput& input) {
  std::array<bool, 256> shown{};
  bool missing = false;
  bool empty = false;
  bool broken = false;
  for (const PictureCell& cell : input.cells) {
    if (cell.typeMissing) {
      missing = true;
    } else {
      shown[cell.type] = true;
    }
    empty = empty || cell.art == CellArt::kEmpty;
    broken = broken || cell.art == CellArt::kBroken;
  }
  std::vector<LegendEntry> legend;
  auto add = [&](CellArt art, std::uint8_t type, bool isMissing, std::string text) {
    legend.push_back({art, type, isMissing, std::move(text)});
  };
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (shown[entry.value])
      add(CellArt::kImage, entry.value, false, LegendText(entry.value, false));
  }
  for (int type = 0; type < 256; ++type) {
    const auto byte = static_cast<std::uint8_t>(type);
    if (shown[byte] && TypeCode(byte) == '?')
      add(CellArt::kImage, byte, false, LegendText(byte, false));
  }
  if (missing) add(CellArt::kImage, 0, true, LegendText(0, true));
  if (empty) add(CellArt::kEmpty, 0, false, "empty cell");
  if (broken) add(CellArt::kBroken, 0, false, "broken: its image is not in the file");
  return legend;
}

std::string Title(const PictureInput& input) {
  std::string name = input.name;
  if (name.size() > kPictureTitleNameLength)
    name = name.substr(0, kPictureTitleNameLength - 3) + "...";
  std::string title = name + "  ";
  if (input.oneByOneMultiple) {
    title += "1x1-multiple, " + std::to_string(input.iconCount) + " icons";
    if (input.cells.size() < input.iconCount) {
      title += ", first " + std::to_string(input.cells.size()) + " drawn";
    }
  } else {
    title += std::to_string(input.width) + "x" + std::to_string(input.height);
  }
  return title;
}

// Whether the cells fill the grid's rows, and every image they name is there.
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

// The colours of the picture: indices into a palette of the colours the
// images use and those of the drawing, each colour once; or RGB where they
// are more than 256. Sets png's palette and bytes per pixel.
void ChooseColours(PngPicture& png, ColourBytes& bytes, const PictureInput& input,
                   const Palette* palette) {
  // On the heap, as every table of the drawing: a picture runs on a stack as
  // small as an edit's.
  std::vector<bool> used(256);
  for (const PictureCell& cell : input.cells) {
    if (cell.art != CellArt::kImage) continue;
    const std::uint8_t* image = input.images.data() + std::size_t{cell.image} * kImageBytes;
    for (std::size_t i = 0; i < kImageBytes; ++i) used[image[i]] = true;
  }
  std::vector<Rgb> rgb(kColourCount);
  std::vector<bool> needed(kColourCount);
  for (int i = 0; i < 256; ++i) {
    const auto at = static_cast<std::size_t>(i) * 3;
    rgb[static_cast<std::size_t>(i)] =
        palette == nullptr ? Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(i)}
                           : Rgb{palette->rgb[at], palette->rgb[at + 1], palette->rgb[at + 2]};
    needed[static_cast<std::size_t>(i)] = used[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < kUiColourCount; ++i) {
    rgb[static_cast<std::size_t>(Ui(static_cast<UiColour>(i)))] =
        kUiColours[static_cast<std::size_t>(i)];
  }
  for (std::size_t i = 0; i < kTypeLooks.size(); ++i) {
    rgb[static_cast<std::size_t>(kFirstLookColour) + i] = kTypeLooks[i].colour;
  }
  std::fill(needed.begin() + 256, needed.end(), true);

  std::vector<std::uint8_t>& table = png.palette;
  table.clear();
  std::vector<std::uint8_t> index(kColourCount);
  bool fits = true;
  for (std::size_t n = 0; n < rgb.size() && fits; ++n) {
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
  for (std::size_t n = 0; n < rgb.size(); ++n) {
    bytes[n] = fits ? std::array<std::uint8_t, 3>{index[n], 0, 0}
                    : std::array<std::uint8_t, 3>{rgb[n].r, rgb[n].g, rgb[n].b};
  }
}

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
    if (i >= mapRead) {
      cell.art = CellArt::kBroken;
    } else if (entry == kEmptyMapEntry) {
      cell.art = CellArt::kEmpty;
    } else if (entry >= header.cellCount ||
               (std::size_t{entry} + 1) * kImageBytes > input.images.size()) {
      cell.art = CellArt::kBroken;
    } else {
      cell.art = CellArt::kImage;
      cell.image = entry;
    }
  }
  return input;
}

Rgb TypeColour(std::uint8_t type, bool missing) { return kTypeLooks[LookOf(type, missing)].colour; }

TypePattern PatternOf(std::uint8_t type, bool missing) {
  return kTypeLooks[LookOf(type, missing)].pattern;
}

bool PatternCovers(TypePattern pattern, int x, int y) {
  constexpr int p = kHatchPeriod;
  // Lines 2 wide, the horizontal ones from row 1, so a band's three lie
  // evenly between the image above and the grid line below.
  const bool across = (y + p - 1) % p < 2;
  const bool down = (x + p - 1) % p < 2;
  const bool slash = (x + y) % p < 2;
  const bool backslash = ((x - y) % p + p) % p < 2;
  switch (pattern) {
    case TypePattern::kSolid:
      return true;
    case TypePattern::kDots:
      return (y + p - 1) % p < 3 && (x + p - 1) % p < 3;
    case TypePattern::kCrossHatch:
      return slash || backslash;
    case TypePattern::kSlash:
      return slash;
    case TypePattern::kSquareGrid:
      return across || down;
    case TypePattern::kHorizontal:
      return across;
    case TypePattern::kVertical:
      return down;
    case TypePattern::kChecker:
      return (x / 4 + y / 4) % 2 == 0;
    case TypePattern::kBackslash:
      return backslash;
    case TypePattern::kNone:
      return false;
  }
  return false;
}

std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette) {
  PngPicture png = DrawPicture(input, palette);
  return EncodePng(png);
}

PngPicture DrawPicture(const PictureInput& input, const Palette* palette) {
  if (!IsDrawable(input)) return {};
  const int columns = static_cast<int>(input.columns);
  const int rows = static_cast<int>(input.rows);

  const std::string title = Title(input);
  const std::vector<LegendEntry> legend = Legend(input);
  int textWidth = 0;
  for (const LegendEntry& entry : legend) textWidth = std::max(textWidth, TextWidth(entry.text));
  const int columnWidth = kLegendTextX + textWidth;
  const int gridWidth = columns == 0 ? 0 : columns * kPictureCellPitchX + kPictureGridLine;
  const int gridHeight = rows == 0 ? 0 : rows * kPictureCellPitchY + kPictureGridLine;
  const int width = 2 * kPictureMargin +
                    std::max({gridWidth, TextWidth(title), legend.empty() ? 0 : columnWidth});
  const int perRow = std::max(
      1, (width - 2 * kPictureMargin + kLegendColumnGap) / (columnWidth + kLegendColumnGap));
  const int legendRows = (static_cast<int>(legend.size()) + perRow - 1) / perRow;
  const int legendTop = kPictureTitleHeight + gridHeight + kLegendGap;

  PngPicture png;
  const auto colourTable = std::make_unique<ColourBytes>();
  ColourBytes& colours = *colourTable;
  ChooseColours(png, colours, input, palette);
  png.width = static_cast<std::uint32_t>(width);
  png.height = static_cast<std::uint32_t>(legendTop + legendRows * kPictureLegendRowPixels);
  png.rows.resize(png.height * png.PngRowBytes());
  const Surface canvas = {
      png.rows.data() + 1, width,   static_cast<int>(png.height), png.PngRowBytes(),
      png.bytesPerPixel,   &colours};
  Fill(canvas, 0, 0, canvas.width, canvas.height, Ui(kBackground));
  TileCache tiles(canvas);

  DrawText(canvas, title, kPictureMargin, kPictureMargin, 1, Ui(kText));
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    const PictureCell& cell = input.cells[i];
    const int left = kPictureMargin + static_cast<int>(i) % columns * kPictureCellPitchX;
    const int top = kPictureTitleHeight + static_cast<int>(i) / columns * kPictureCellPitchY;
    const int line = kPictureGridLine;
    const int blockWidth = kPictureCellPitchX + line;
    const int blockHeight = kPictureCellPitchY + line;
    Fill(canvas, left, top, blockWidth, line, Ui(kGridLine));
    Fill(canvas, left, top + blockHeight - line, blockWidth, line, Ui(kGridLine));
    Fill(canvas, left, top, line, blockHeight, Ui(kGridLine));
    Fill(canvas, left + blockWidth - line, top, line, blockHeight, Ui(kGridLine));
    if (cell.art == CellArt::kImage) {
      DrawImage(canvas, input.images.data() + std::size_t{cell.image} * kImageBytes, left + line,
                top + line);
    } else {
      Blit(canvas, tiles.Mark(cell.art, kPictureCellPixels), left + line, top + line);
    }
    Blit(canvas, tiles.Band(cell.type, cell.typeMissing), left + line,
         top + line + kPictureCellPixels);
  }

  for (std::size_t k = 0; k < legend.size(); ++k) {
    const LegendEntry& entry = legend[k];
    const int x = kPictureMargin + static_cast<int>(k) % perRow * (columnWidth + kLegendColumnGap);
    const int y = legendTop + static_cast<int>(k) / perRow * kPictureLegendRowPixels;
    Blit(canvas,
         entry.art == CellArt::kImage ? tiles.Band(entry.type, entry.missing)
                                      : tiles.Mark(entry.art, kPictureBandHeight),
         x, y);
    DrawText(canvas, entry.text, x + kLegendTextX, y + kLegendTextY, 1, Ui(kText));
  }
  return png;
}

}  // namespace varnosk
