// The picture of a template: the palette, what is read from the open
// template, and the drawing, down to the letters' glyphs.

#include "picture/template_picture.h"

#include <algorithm>

#include "picture/png_encoder.h"
#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

constexpr std::uint8_t kEmptyMapEntry = 0xFF;

constexpr Rgb kBackground = {28, 28, 28};
constexpr Rgb kCheckerDark = {72, 72, 72};
constexpr Rgb kCheckerLight = {120, 120, 120};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {255, 255, 255};

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// How a code letter is shown: its colour, and its glyph, one byte per row
// from the top, bit 4 the leftmost pixel.
struct TypeStyle {
  char code;
  Rgb colour;
  std::array<std::uint8_t, kGlyphHeight> glyph;
};

constexpr std::array<TypeStyle, 9> kTypeStyles = {{
    {'X', {200, 60, 200}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'C', {70, 190, 70}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'B', {230, 210, 130}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'I', {140, 100, 70}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'R', {110, 110, 110}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'W', {40, 90, 220}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
    {'V', {80, 200, 230}, {0x11, 0x11, 0x11, 0x11, 0x0A, 0x0A, 0x04}},
    {'H', {220, 140, 40}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'?', {230, 30, 30}, {0x0E, 0x11, 0x01, 0x06, 0x04, 0x00, 0x04}},
}};

// The style of a code letter; '?' for a character without one.
constexpr std::size_t StyleIndex(char code) {
  std::size_t noCode = 0;
  for (std::size_t i = 0; i < kTypeStyles.size(); ++i) {
    if (kTypeStyles[i].code == code) return i;
    if (kTypeStyles[i].code == '?') noCode = i;
  }
  return noCode;
}

constexpr bool EveryCodeHasAStyle() {
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (kTypeStyles[StyleIndex(entry.code)].code != entry.code) return false;
    if (entry.value == kMissingTypeByte) return false;
  }
  return kTypeStyles[StyleIndex('?')].code == '?';
}
static_assert(EveryCodeHasAStyle(),
              "every code letter needs a style, as does '?', and the byte that stands for a "
              "missing type entry must have no code");

const TypeStyle& StyleOf(std::uint8_t type) { return kTypeStyles[StyleIndex(TypeCode(type))]; }

// Black on a light colour, white on a dark one (by its luma).
Rgb LetterColour(Rgb background) {
  const int luma = 299 * background.r + 587 * background.g + 114 * background.b;
  return luma >= 128000 ? kBlack : kWhite;
}

Rgb Dimmed(Rgb colour) {
  return {static_cast<std::uint8_t>(colour.r / 2), static_cast<std::uint8_t>(colour.g / 2),
          static_cast<std::uint8_t>(colour.b / 2)};
}

// RGB pixels row by row. Whatever is drawn lies inside it.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

void Put(Canvas& canvas, int x, int y, Rgb colour) {
  const std::size_t at =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) +
       static_cast<std::size_t>(x)) * 3;
  canvas.rgb[at] = colour.r;
  canvas.rgb[at + 1] = colour.g;
  canvas.rgb[at + 2] = colour.b;
}

void Fill(Canvas& canvas, int x, int y, int width, int height, Rgb colour) {
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) Put(canvas, column, row, colour);
  }
}

void DrawLetter(Canvas& canvas, const TypeStyle& style, int x, int y, Rgb colour) {
  constexpr int scale = kPictureGlyphScale;
  for (int row = 0; row < kGlyphHeight; ++row) {
    const unsigned bits = style.glyph[static_cast<std::size_t>(row)];
    for (int column = 0; column < kGlyphWidth; ++column) {
      if ((bits >> (kGlyphWidth - 1 - column)) & 1u) {
        Fill(canvas, x + column * scale, y + row * scale, scale, scale, colour);
      }
    }
  }
}

Rgb ImageColour(std::uint8_t index, const Palette* palette) {
  if (palette == nullptr) return {index, index, index};
  const std::size_t at = std::size_t{index} * 3;
  return {palette->rgb[at], palette->rgb[at + 1], palette->rgb[at + 2]};
}

void DrawCell(Canvas& canvas, const PictureCell& cell, int x, int y, const Palette* palette) {
  constexpr int size = kPictureCellPixels;
  constexpr int zoom = kPictureCellPixels / kImageSide;
  constexpr int square = kPictureCheckerPixels;
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      Rgb colour;
      if (cell.hasImage) {
        const auto pixel = static_cast<std::size_t>((row / zoom) * kImageSide + column / zoom);
        colour = ImageColour(cell.image[pixel], palette);
      } else {
        colour = (row / square + column / square) % 2 == 0 ? kCheckerDark : kCheckerLight;
      }
      Put(canvas, x + column, y + row, colour);
    }
  }

  const TypeStyle& style = StyleOf(cell.type);
  Rgb frame = style.colour;
  Rgb letter = LetterColour(style.colour);
  if (!cell.hasImage) {
    frame = Dimmed(frame);
    letter = Dimmed(letter);
  }
  constexpr int edge = kPictureFrameWidth;
  Fill(canvas, x, y, size, edge, frame);
  Fill(canvas, x, y + size - edge, size, edge, frame);
  Fill(canvas, x, y, edge, size, frame);
  Fill(canvas, x + size - edge, y, edge, size, frame);
  Fill(canvas, x, y, kPictureTabWidth, kPictureTabHeight, frame);
  DrawLetter(canvas, style, x + 3, y + 3, letter);
}

// Reads the bytes of a table into `table`, as far as the file holds them;
// the rest keep their value.
void ReadTable(TemplateFile& file, std::uint64_t offset, std::uint64_t fileSize,
               std::vector<std::uint8_t>& table) {
  if (offset >= fileSize) return;
  const std::uint64_t count = std::min<std::uint64_t>(table.size(), fileSize - offset);
  SeekTemplate(file, offset);
  (void)ReadBlock(file, table.data(), static_cast<std::int32_t>(count));
}

}  // namespace

bool DecodePalette(const std::vector<std::uint8_t>& bytes, Palette* palette) {
  if (bytes.size() != palette->rgb.size()) return false;
  const bool sixBit =
      std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v <= 63; });
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    palette->rgb[i] = sixBit ? static_cast<std::uint8_t>((bytes[i] * 255 + 31) / 63) : bytes[i];
  }
  return true;
}

PictureInput ReadPictureInput(TemplateFile& file) {
  const TemplateHeader& header = file.header;
  PictureInput input;
  if (IsOneByOneMultiple(header)) {
    input.columns = std::min(header.cellCount, kMaxPictureCells);
    input.rows = 1;
  } else {
    input.columns = header.width;
    input.rows = header.height;
  }
  // At most 65535 * 65535, which fits in 32 bits.
  const std::uint32_t cells = input.columns * input.rows;
  if (cells == 0 || cells > kMaxPictureCells) {
    input.columns = 0;
    input.rows = 0;
    return input;
  }

  const std::uint64_t fileSize = TemplateFileSize(file);
  const std::uint64_t imageOffset = ReadValueAt(file, 16, 4);
  const std::uint64_t mapOffset = ReadValueAt(file, 36, 4);
  std::vector<std::uint8_t> types(cells, kMissingTypeByte);
  std::vector<std::uint8_t> map(cells, kEmptyMapEntry);
  ReadTable(file, header.typeTableOffset, fileSize, types);
  ReadTable(file, mapOffset, fileSize, map);

  input.cells.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    PictureCell& cell = input.cells[i];
    cell.type = types[i];
    const std::uint8_t entry = map[i];
    if (entry == kEmptyMapEntry || entry >= header.cellCount) continue;
    const std::uint64_t start = imageOffset + std::uint64_t{entry} * kImageBytes;
    if (start + kImageBytes > fileSize) continue;
    SeekTemplate(file, start);
    cell.hasImage = ReadBlock(file, cell.image.data(), static_cast<std::int32_t>(kImageBytes)) ==
                    static_cast<std::int32_t>(kImageBytes);
  }
  return input;
}

Rgb TypeColour(std::uint8_t type) { return StyleOf(type).colour; }

std::vector<std::uint8_t> DrawTemplatePicture(const PictureInput& input, const Palette* palette) {
  const std::uint64_t cells = std::uint64_t{input.columns} * input.rows;
  if (cells > kMaxPictureCells || input.cells.size() != cells) return {};
  // A grid without cells has no width or height of its own, whatever its
  // other dimension says.
  const int columns = cells == 0 ? 0 : static_cast<int>(input.columns);
  const int rows = cells == 0 ? 0 : static_cast<int>(input.rows);

  // The legend: each code letter shown, in the listing's order, then '?'.
  std::array<bool, kTypeStyles.size()> shown{};
  for (const PictureCell& cell : input.cells) shown[StyleIndex(TypeCode(cell.type))] = true;
  std::vector<std::size_t> legend;
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (shown[StyleIndex(entry.code)]) legend.push_back(StyleIndex(entry.code));
  }
  if (shown[StyleIndex('?')]) legend.push_back(StyleIndex('?'));

  Canvas canvas;
  canvas.width = std::max(columns, 1) * kPictureCellPixels;
  const int perRow = canvas.width / kPictureLegendPixels;
  const int legendRows = std::max(1, (static_cast<int>(legend.size()) + perRow - 1) / perRow);
  canvas.height = rows * kPictureCellPixels + legendRows * kPictureLegendPixels;
  canvas.rgb.resize(static_cast<std::size_t>(canvas.width) *
                    static_cast<std::size_t>(canvas.height) * 3);
  Fill(canvas, 0, 0, canvas.width, canvas.height, kBackground);

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      DrawCell(canvas, input.cells[static_cast<std::size_t>(row * columns + column)],
               column * kPictureCellPixels, row * kPictureCellPixels, palette);
    }
  }

  const int legendTop = rows * kPictureCellPixels;
  for (std::size_t k = 0; k < legend.size(); ++k) {
    const TypeStyle& style = kTypeStyles[legend[k]];
    const int x = static_cast<int>(k) % perRow * kPictureLegendPixels;
    const int y = legendTop + static_cast<int>(k) / perRow * kPictureLegendPixels;
    Fill(canvas, x + 2, y + 2, 20, 20, style.colour);
    DrawLetter(canvas, style, x + 7, y + 5, LetterColour(style.colour));
  }
  return EncodeRgbPng(canvas.rgb, canvas.width, canvas.height);
}

}  // namespace varnosk
