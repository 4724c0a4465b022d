// LayOutPicture: the title, the terrain map and mask, the notes, the grid and
// the legend, one below the other.

#include "picture/picture_layout.h"

#include <algorithm>
#include <array>

#include "picture/picture_font.h"
#include "picture/picture_looks.h"
#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

// The words of each cause of a broken cell, in the order of BrokenWhy: the
// two short lines the cell shows, the run's line's words, the legend's.
struct BrokenTexts {
  const char* firstLine;
  const char* secondLine;
  const char* cause;
  const char* legend;
};
// Looked up by the numeric value of BrokenWhy, with no check of the range. A new cause needs its
// row at the same position here, a place in the `broken` array of LegendEntries and one in the
// list that function loops over.
constexpr BrokenTexts kBrokenTexts[] = {
    {"", "", "image not in the file", ""},  // kNone
    {"past", "count", "map entry past the count",
     "broken, past count: its icon map entry is not below the icon count"},
    {"no", "map", "map entry past the end of the file",
     "broken, no map: its icon map entry lies past the end of the file"},
    {"cut", "off", "image cut off by the file's end",
     "broken, cut off: the end of the file cuts its image off"},
    {"past", "end", "image past the end of the file",
     "broken, past end: its image's offset lies past the end of the file"},
};

constexpr int kLineAdvance = kGlyphHeight + 2;
constexpr int kSectionGap = 8;
constexpr int kLegendColumnGap = 12;
constexpr int kLegendTextY = 5;

// The name as the title shows it: characters the font lacks as '?', one
// each; a long name cut.
std::string TitleName(const std::string& name) {
  // Working on code points rather than bytes lets the cut below count characters and never split a
  // UTF-8 sequence.
  std::u32string characters = DecodeUtf8(name);
  for (char32_t& c : characters) {
    if (!FontHas(c)) c = U'?';
  }
  // A name of exactly 40 characters stays whole; one of 45 keeps its first 37 and gains the three
  // dots, so the result is 40 again.
  if (characters.size() > kPictureTitleNameLength) {
    characters = characters.substr(0, kPictureTitleNameLength - 3) + U"...";
  }
  return EncodeUtf8(characters);
}

std::string Title(const PictureInput& input) {
  std::string title = TitleName(input.name) + "  ";
  if (input.oneByOneMultiple) {
    title += "1x1-multiple, " + std::to_string(input.iconCount) + " icons";
    // True when ReadPictureInput stopped at kMaxPictureCells: 300 icons give "1x1-multiple, 300
    // icons, first 256 drawn".
    if (input.cells.size() < input.iconCount) {
      title += ", first " + std::to_string(input.cells.size()) + " drawn";
    }
  } else {
    title += std::to_string(input.width) + "x" + std::to_string(input.height);
  }
  if (!input.paletteName.empty()) title += ", palette " + TitleName(input.paletteName);
  return title;
}

// Cells that show an image are in the total but in neither of the other two counts.
std::string Counts(const PictureInput& input) {
  std::size_t empty = 0;
  std::size_t broken = 0;
  for (const PictureCell& cell : input.cells) {
    empty += cell.art == CellArt::kEmpty ? 1 : 0;
    broken += cell.art == CellArt::kBroken ? 1 : 0;
  }
  return std::to_string(input.cells.size()) + (input.oneByOneMultiple ? " icons: " : " cells: ") +
         std::to_string(empty) + " empty, " + std::to_string(broken) + " broken";
}

// The type mask's heading and its characters, one per entry the game reads.
struct Mask {
  std::string heading;
  std::string characters;
};

// One form serves the whole mask, so a single entry can change how all are written: letters if
// every byte has one, hex digits if every byte is below 16, otherwise letters with '?' in the
// gaps. Without cells both flags stay true, which gives the letter heading and no characters.
Mask TypeMask(const PictureInput& input) {
  const std::size_t entries = input.oneByOneMultiple ? std::min<std::size_t>(1, input.cells.size())
                                                     : input.cells.size();
  bool named = true;
  bool hex = true;
  for (std::size_t i = 0; i < entries; ++i) {
    const PictureCell& cell = input.cells[i];
    named = named && !cell.typeMissing && TypeCode(cell.type) != '?';
    hex = hex && !cell.typeMissing && cell.type < 16;
  }
  const std::string option = input.oneByOneMultiple ? "-1" : "-t";
  Mask mask;
  if (named) {
    mask.heading = "type mask for " + option + ":";
  } else if (hex) {
    mask.heading = "type mask for " + option + "x:";
  } else {
    mask.heading = "type mask (? no letter):";
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const PictureCell& cell = input.cells[i];
    // The condition groups as (named || !hex). A missing entry clears both flags in the loop
    // above, so the hex branch never meets one.
    mask.characters += named || !hex ? (cell.typeMissing ? '?' : TypeCode(cell.type))
                                     : HexDigitChar(cell.type);
  }
  return mask;
}

// The legend's entries, in their order, not yet placed.
std::vector<LegendEntry> LegendEntries(const PictureInput& input) {
  std::array<bool, 256> shown{};
  bool missing = false;
  const PictureCell* empty = nullptr;
  std::array<bool, 5> broken{};
  for (const PictureCell& cell : input.cells) {
    // A missing entry has type 0, which is also a real type byte; marking it in `shown` would put
    // that type in the legend though no cell has it.
    if (cell.typeMissing) {
      missing = true;
    } else {
      shown[cell.type] = true;
    }
    // The first empty cell stands for all: its type entry is the one the dimmed sample shows, even
    // when other empty cells have different types.
    if (cell.art == CellArt::kEmpty && empty == nullptr) empty = &cell;
    if (cell.art == CellArt::kBroken) broken[static_cast<std::size_t>(cell.why)] = true;
  }
  std::vector<LegendEntry> legend;
  auto add = [&](LegendEntry::Kind kind, std::uint8_t type, bool isMissing, BrokenWhy why,
                 std::string text) {
    LegendEntry entry;
    entry.kind = kind;
    entry.type = type;
    entry.missing = isMissing;
    entry.why = why;
    entry.text.text = std::move(text);
    legend.push_back(std::move(entry));
  };
  for (const TerrainTypeEntry& entry : TerrainTypeTable) {
    if (shown[entry.value]) {
      add(LegendEntry::Kind::kType, entry.value, false, BrokenWhy::kNone,
          LegendText(entry.value, false));
    }
  }
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int type = 0; type < 256; ++type) {
    const auto byte = static_cast<std::uint8_t>(type);
    if (shown[byte] && TypeCode(byte) == '?') {
      add(LegendEntry::Kind::kType, byte, false, BrokenWhy::kNone, LegendText(byte, false));
    }
  }
  if (missing) add(LegendEntry::Kind::kType, 0, true, BrokenWhy::kNone, LegendText(0, true));
  if (empty != nullptr) {
    add(LegendEntry::Kind::kEmpty, 0, false, BrokenWhy::kNone, "empty cell");
    add(LegendEntry::Kind::kDimmed, empty->type, empty->typeMissing, BrokenWhy::kNone,
        "dimmed: an empty cell's type entry, which the game never reads");
  }
  for (const BrokenWhy why : {BrokenWhy::kEntryPastCount, BrokenWhy::kMapPastEnd,
                              BrokenWhy::kImageCutOff, BrokenWhy::kImagePastEnd}) {
    if (broken[static_cast<std::size_t>(why)]) {
      add(LegendEntry::Kind::kBroken, 0, false, why, BrokenLegendText(why));
    }
  }
  return legend;
}

}  // namespace

// A character takes 6 pixels times the scale, and the gap after the last one is dropped: 3
// characters at scale 2 are 3 * 12 - 2 = 34 wide. An empty text is 0, not negative.
int TextWidth(const std::string& text, int scale) {
  const auto characters = static_cast<int>(DecodeUtf8(text).size());
  return characters == 0 ? 0 : characters * (kGlyphWidth + 1) * scale - scale;
}

const char* BrokenWords(BrokenWhy why, int line) {
  const BrokenTexts& texts = kBrokenTexts[static_cast<std::size_t>(why)];
  return line == 0 ? texts.firstLine : texts.secondLine;
}

const char* BrokenCauseWords(BrokenWhy why) {
  return kBrokenTexts[static_cast<std::size_t>(why)].cause;
}

std::string BrokenLegendText(BrokenWhy why) {
  return kBrokenTexts[static_cast<std::size_t>(why)].legend;
}

// Works downwards: `y` is the top of the next part, and `right` grows to the widest extent so far,
// measured from the left margin. The legend comes last because its number of columns depends on
// that width.
PictureLayout LayOutPicture(const PictureInput& input) {
  PictureLayout layout;
  const int columns = static_cast<int>(input.columns);
  const int rows = static_cast<int>(input.rows);
  int right = 0;  // the widest part's width
  auto place = [&](PlacedText& text, int x, int y, int scale) {
    text.x = x;
    text.y = y;
    text.scale = scale;
    right = std::max(right, x - kPictureMargin + TextWidth(text.text, scale));
  };

  layout.title.text = Title(input);
  place(layout.title, kPictureMargin, kPictureMargin, 2);
  layout.counts.text = Counts(input);
  place(layout.counts, kPictureMargin, kPictureMargin + 2 * kGlyphHeight + 3, 1);
  // The title is 16 pixels high, so the counts lie at y = 4 + 16 + 3 = 23 and the headings at 23 +
  // 8 + 8 = 39.
  int y = layout.counts.y + kGlyphHeight + kSectionGap;

  const Mask mask = TypeMask(input);
  layout.mapHeading.text = "terrain map:";
  place(layout.mapHeading, kPictureMargin, y, 1);
  const int mapWidth = columns * kPictureMapSquare;
  layout.mapX = kPictureMargin;
  layout.mapY = y + kLineAdvance;
  // The mask starts clear of both the map and its heading. For 4 columns the map is 40 wide and
  // the heading 71, so the mask begins at 4 + 71 + 16 = 91.
  const int maskX =
      kPictureMargin + std::max(mapWidth, TextWidth(layout.mapHeading.text, 1)) + 2 * kSectionGap;
  layout.maskHeading.text = mask.heading;
  place(layout.maskHeading, maskX, y, 1);
  right = std::max(right, mapWidth);
  // At least 1, since a step of 0 would keep the loop below from advancing.
  const auto perLine = static_cast<std::size_t>(std::max(columns, 1));
  for (std::size_t at = 0; at < mask.characters.size(); at += perLine) {
    PlacedText line;
    line.text = mask.characters.substr(at, perLine);
    // Lines are a map square apart, so each stands beside the map row it describes.
    place(line, maskX, layout.mapY + static_cast<int>(at / perLine) * kPictureMapSquare, 1);
    layout.mask.push_back(line);
  }
  const int maskLines = static_cast<int>(layout.mask.size());
  // The two heights can differ: 20 icons of a 1x1-multiple fill two map rows but have a single
  // mask line.
  y = layout.mapY + std::max(rows * kPictureMapSquare, maskLines * kPictureMapSquare) + kSectionGap;

  if (input.oneByOneMultiple) {
    PlacedText note;
    note.text = "Every icon takes entry 0's type: the game reads entry 0 for every icon.";
    place(note, kPictureMargin, y, 1);
    layout.notes.push_back(note);
    y += kLineAdvance;
  }
  // The last note's advance already left 2 pixels below its letters; this adds the 6 that complete
  // the section gap.
  if (!layout.notes.empty()) y += kSectionGap - (kLineAdvance - kGlyphHeight);

  layout.gridX = kPictureMargin;
  layout.gridY = y;
  // Each pitch includes only the cell's left rule, so the last column's right one is added: 4
  // columns are 4 * 50 + 2 = 202 wide.
  layout.gridWidth = columns == 0 ? 0 : columns * kPictureCellPitchX + kPictureRule;
  right = std::max(right, layout.gridWidth);
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    CellPlace cell;
    // ReadPictureInput gives cells only together with a column count above 0, which this division
    // relies on. With 4 columns, cell 5 falls in column 1, row 1.
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    cell.frameX = layout.gridX + column * kPictureCellPitchX;
    cell.frameY = layout.gridY + row * kPictureCellPitchY + kPictureNumberHeight;
    cell.imageX = cell.frameX + kPictureRule;
    cell.imageY = cell.frameY + kPictureRule;
    cell.bandX = cell.imageX;
    cell.bandY = cell.imageY + kPictureCellPixels + kPictureRule;
    cell.number.text = std::to_string(i);
    // Set directly rather than through `place`, as a number of up to three digits fits within its
    // cell's width.
    cell.number.x = cell.imageX + 1;
    cell.number.y = cell.frameY - kPictureNumberHeight + 1;
    layout.cells.push_back(cell);
  }
  y = layout.gridY + rows * kPictureCellPitchY + kSectionGap;

  layout.legend = LegendEntries(input);
  int textWidth = 0;
  for (const LegendEntry& entry : layout.legend) {
    textWidth = std::max(textWidth, TextWidth(entry.text.text, 1));
  }
  const int columnWidth = kPictureLegendTextX + textWidth;
  if (!layout.legend.empty()) right = std::max(right, columnWidth);
  // n columns need n widths and n - 1 gaps, so one gap is added to both sides before dividing:
  // with `right` 620 and a column of 300, 632 / 312 gives 2. The lower bound of 1 keeps the
  // divisions below valid.
  const int perRow = std::max(1, (right + kLegendColumnGap) / (columnWidth + kLegendColumnGap));
  for (std::size_t k = 0; k < layout.legend.size(); ++k) {
    LegendEntry& entry = layout.legend[k];
    entry.x = kPictureMargin + static_cast<int>(k) % perRow * (columnWidth + kLegendColumnGap);
    entry.y = y + static_cast<int>(k) / perRow * kPictureLegendRowPixels;
    entry.text.x = entry.x + kPictureLegendTextX;
    entry.text.y = entry.y + kLegendTextY;
  }
  // Rounded up: 5 entries at 2 per row take 3 rows, and an empty legend takes none.
  const int legendRows = (static_cast<int>(layout.legend.size()) + perRow - 1) / perRow;
  layout.width = right + 2 * kPictureMargin;
  // No bottom margin is added: a legend row is 20 high and its sample 16, which leaves 4 pixels.
  layout.height = y + legendRows * kPictureLegendRowPixels;
  return layout;
}

}  // namespace varnosk
