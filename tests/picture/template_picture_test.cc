// Tests of the template picture: its size from the grid and the legend, each
// cell's image under its type's frame, empty cells, the letters, the legend's
// order, grey without a palette, the palette file, and what ReadPictureInput
// makes of 1x1-multiples and of cut or lying templates. Pictures are checked
// by decoding them with stb_image.

#include "picture/template_picture.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/decoded_picture.h"
#include "support/temp_dir.h"
#include "terrain/terrain_types.h"

namespace varnosk {

void PrintTo(const Rgb& colour, std::ostream* out) {
  *out << "(" << int{colour.r} << ", " << int{colour.g} << ", " << int{colour.b} << ")";
}

namespace testing {
namespace {

constexpr int kCell = kPictureCellPixels;
constexpr int kEdge = kPictureFrameWidth;
constexpr int kLegend = kPictureLegendPixels;
constexpr std::uint8_t kUnknown = 0x42;  // a type byte without a code letter

// A type byte for each code letter, '?' giving kUnknown.
Bytes Types(std::string_view codes) {
  Bytes types;
  for (const char code : codes) {
    std::int32_t error = 0;
    types.push_back(code == '?' ? kUnknown : ParseTypeChar(code, false, error));
  }
  return types;
}

// Image n of the test templates: neighbouring pixels, rows and images all
// differ.
TemplateImage Pattern(std::size_t n) {
  TemplateImage image;
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(n * 40 + i % 24 + i / 24 * 24);
  }
  return image;
}

// An 8-bit palette whose colours are all different, and none of them a
// type's colour, a letter's, a checker square's or the background's: blue is
// always 128.
Palette TestPalette() {
  Palette palette;
  for (std::size_t i = 0; i < 256; ++i) {
    palette.rgb[3 * i] = static_cast<std::uint8_t>(i);
    palette.rgb[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette.rgb[3 * i + 2] = 128;
  }
  return palette;
}

// A grid whose cell i has type types[i] and image Pattern(i), or none where
// `empty` says so.
PictureInput Grid(std::uint32_t columns, std::uint32_t rows, const Bytes& types,
                  const std::set<std::size_t>& empty = {}) {
  PictureInput input;
  input.columns = columns;
  input.rows = rows;
  for (std::size_t i = 0; i < types.size(); ++i) {
    PictureCell cell;
    cell.type = types[i];
    cell.hasImage = empty.count(i) == 0;
    if (cell.hasImage) cell.image = Pattern(i);
    input.cells.push_back(cell);
  }
  return input;
}

Rgb Halved(Rgb c) {
  return {static_cast<std::uint8_t>(c.r / 2), static_cast<std::uint8_t>(c.g / 2),
          static_cast<std::uint8_t>(c.b / 2)};
}

bool InTab(int x, int y) { return x < kPictureTabWidth && y < kPictureTabHeight; }

// Checks the cell at grid position (column, row): its frame in the type's
// colour, halved for an empty cell, and each other pixel outside the tab:
// the image at twice its size, in the palette's colours or grey, or for an
// empty cell a checkerboard of two colours.
void ExpectCell(const Picture& picture, int column, int row, const PictureCell& cell,
                const Palette* palette) {
  SCOPED_TRACE("cell " + std::to_string(column) + "," + std::to_string(row));
  const int left = column * kCell;
  const int top = row * kCell;
  const Rgb frame = cell.hasImage ? TypeColour(cell.type) : Halved(TypeColour(cell.type));
  // The checker's two colours, from a square of each kind in the middle.
  const int square = kPictureCheckerPixels;
  const Rgb checker[2] = {picture.At(left + 4 * square, top + 4 * square),
                          picture.At(left + 5 * square, top + 4 * square)};
  if (!cell.hasImage) {
    EXPECT_NE(checker[0], checker[1]);
  }

  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < kCell; ++y) {
    for (int x = 0; x < kCell; ++x) {
      Rgb expected;
      if (x < kEdge || y < kEdge || x >= kCell - kEdge || y >= kCell - kEdge) {
        expected = frame;
      } else if (InTab(x, y)) {
        continue;
      } else if (!cell.hasImage) {
        expected = checker[(x / square + y / square) % 2];
      } else {
        const std::uint8_t index = cell.image[static_cast<std::size_t>(y / 2 * 24 + x / 2)];
        expected = palette == nullptr
                       ? Rgb{index, index, index}
                       : Rgb{palette->rgb[3u * index], palette->rgb[3u * index + 1],
                             palette->rgb[3u * index + 2]};
      }
      if (picture.At(left + x, top + y) != expected && wrong++ == 0) {
        first << "(" << x << ", " << y << ") is "
              << ::testing::PrintToString(picture.At(left + x, top + y)) << ", not "
              << ::testing::PrintToString(expected);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong pixel " << first.str();
}

// The pixels of a box that differ from its background colour, relative to
// (originX, originY), or {-1, -1} alone when they are not all of one colour.
std::set<std::pair<int, int>> Mark(const Picture& picture, int x0, int y0, int width, int height,
                                   int originX, int originY) {
  const Rgb background = picture.At(x0, y0);
  std::set<std::pair<int, int>> marks;
  std::set<std::uint32_t> colours;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      const Rgb c = picture.At(x, y);
      if (c == background) continue;
      marks.insert({x - originX, y - originY});
      colours.insert(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
    }
  }
  if (colours.size() > 1) return {{-1, -1}};
  return marks;
}

TEST(TemplatePictureTest, SizeComesFromTheGridAndTheLegendRows) {
  struct Row {
    const char* name;
    PictureInput input;
    int width;  // 0: no picture
    int height;
  };
  const Row rows[] = {
      {"4x3, two letters", Grid(4, 3, Types("CCCCCCWWWWWW")), 192, 144 + 24},
      {"4x3, all nine letters: eight legend entries a row",
       Grid(4, 3, Types("XCBIRWVH?CCC")), 192, 144 + 2 * 24},
      {"1x1", Grid(1, 1, Types("H")), 48, 48 + 24},
      {"1x9, nine letters: two legend entries a row", Grid(1, 9, Types("XCBIRWVH?")), 48,
       9 * 48 + 5 * 24},
      {"5x1", Grid(5, 1, Types("CWBHX")), 240, 48 + 24},
      {"16x16", Grid(16, 16, Bytes(256, 3)), 768, 768 + 24},
      {"no cells", Grid(0, 0, {}), 48, 24},
      {"0x2, no cells", Grid(0, 2, {}), 48, 24},
      {"4x3 with 11 cells", Grid(4, 3, Types("CCCCCCCCCCC")), 0, 0},
      {"257x1", Grid(257, 1, Bytes(257, 3)), 0, 0},
  };
  const Palette palette = TestPalette();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes png = DrawTemplatePicture(row.input, &palette);
    if (row.width == 0) {
      EXPECT_TRUE(png.empty());
      continue;
    }
    const Picture picture = DecodePicture(png);
    EXPECT_EQ(picture.width, row.width);
    EXPECT_EQ(picture.height, row.height);
  }
}

TEST(TemplatePictureTest, EachCellShowsItsImageInsideItsTypesFrame) {
  // Every letter, '?' twice over (a byte without a code and a missing
  // entry), and two empty cells.
  const PictureInput input =
      Grid(4, 3, {10, 3, kUnknown, 3, 14, 0, 6, 8, 9, 11, kMissingTypeByte, 10}, {2, 6});
  const Palette palette = TestPalette();
  for (const Palette* used : {&palette, static_cast<const Palette*>(nullptr)}) {
    SCOPED_TRACE(used ? "palette" : "grey");
    const Bytes png = DrawTemplatePicture(input, used);
    EXPECT_EQ(DrawTemplatePicture(input, used), png);
    const Picture picture = DecodePicture(png);
    ASSERT_EQ(picture.width, 192);
    for (int i = 0; i < 12; ++i) {
      ExpectCell(picture, i % 4, i / 4, input.cells[static_cast<std::size_t>(i)], used);
    }
  }
  // The frames tell the types apart.
  std::set<std::uint32_t> colours;
  for (const std::uint8_t type : Types("XCBIRWVH?")) {
    const Rgb c = TypeColour(type);
    colours.insert(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
  }
  EXPECT_EQ(colours.size(), 9u);
}

TEST(TemplatePictureTest, LettersDifferByCodeAndMatchTheLegend) {
  // One row: every letter, then an empty C whose letter is dimmed.
  const PictureInput input = Grid(10, 1, Types("XCBIRWVH?C"), {9});
  const Picture picture = DecodePicture(DrawTemplatePicture(input, nullptr));
  ASSERT_EQ(picture.width, 480);
  std::vector<std::set<std::pair<int, int>>> letters;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // The letter's glyph lies at (3, 3) in the tab, at (7, 5) in the legend.
    letters.push_back(
        Mark(picture, i * kCell, 0, kPictureTabWidth, kPictureTabHeight, i * kCell + 3, 3));
    EXPECT_GE(letters.back().size(), 10u);
    EXPECT_EQ(letters.back().count({-1, -1}), 0u);
    if (i < 9) {
      EXPECT_EQ(Mark(picture, i * kLegend + 2, kCell + 2, 20, 20, i * kLegend + 7, kCell + 5),
                letters.back());
    }
  }
  EXPECT_EQ(std::set(letters.begin(), letters.begin() + 9).size(), 9u);
  EXPECT_EQ(letters[9], letters[1]);
}

TEST(TemplatePictureTest, LegendShowsEachLetterOnceInListingOrder) {
  struct Row {
    const char* name;
    Bytes types;
    std::string legend;
  };
  const Row rows[] = {
      {"W before C in the grid", Types("WCWC"), "CW"},
      {"bytes without a code and a missing entry share '?'",
       {kUnknown, 0, 0x99, kMissingTypeByte}, "X?"},
      {"every letter, scrambled", Types("?HVWRIBCXC"), "XCBIRWVH?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cells = static_cast<std::uint32_t>(row.types.size());
    const Picture picture = DecodePicture(DrawTemplatePicture(Grid(cells, 1, row.types), nullptr));
    ASSERT_EQ(picture.height, kCell + kLegend);
    // A swatch pixel beside the letter, in each entry and the one after.
    for (std::size_t k = 0; k <= row.legend.size(); ++k) {
      const Rgb swatch = picture.At(static_cast<int>(k) * kLegend + 3, kCell + 3);
      if (k < row.legend.size()) {
        EXPECT_EQ(swatch, TypeColour(Types(row.legend.substr(k, 1))[0])) << "entry " << k;
      } else {
        for (const std::uint8_t type : Types("XCBIRWVH?")) EXPECT_NE(swatch, TypeColour(type));
      }
    }
  }
}

TEST(DecodePaletteTest, SixBitPalettesAreScaledAndWrongSizesRefused) {
  Bytes sixBit(768, 0);
  sixBit[0] = 1;
  sixBit[1] = 32;
  sixBit[2] = 63;
  sixBit[767] = 62;
  Bytes eightBit = sixBit;
  eightBit[5] = 64;
  struct Row {
    const char* name;
    Bytes bytes;
    bool ok;
    std::vector<std::pair<std::size_t, std::uint8_t>> values;  // expected where ok
  };
  const Row rows[] = {
      {"6-bit", sixBit, true, {{0, 4}, {1, 130}, {2, 255}, {3, 0}, {5, 0}, {767, 251}}},
      {"one value above 63 makes it 8-bit", eightBit, true,
       {{0, 1}, {1, 32}, {2, 63}, {3, 0}, {5, 64}, {767, 62}}},
      {"767 bytes", Bytes(767, 1), false, {}},
      {"769 bytes", Bytes(769, 1), false, {}},
      {"empty", Bytes(), false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Palette before;
    before.rgb.fill(7);
    Palette palette = before;
    EXPECT_EQ(DecodePalette(row.bytes, &palette), row.ok);
    if (!row.ok) {
      EXPECT_EQ(palette.rgb, before.rgb);
    }
    for (const auto& [at, value] : row.values) EXPECT_EQ(palette.rgb[at], value) << "byte " << at;
  }
}

// A template laid out as the game's are: the 40-byte header, `images`
// images (image n holding Pattern(n)), then a transparency flag per image,
// the type table and the icon map. With `imagesLast` the images come after
// the tables, so that cutting the file cuts an image.
Bytes MakeTemplate(std::uint16_t width, std::uint16_t height, std::size_t images, const Bytes& map,
                   const Bytes& types, bool imagesLast = false) {
  Bytes bytes(40, 0);
  auto put = [&bytes](std::size_t position, std::size_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes[position + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  auto addImages = [&] {
    put(16, bytes.size(), 4);
    for (std::size_t n = 0; n < images; ++n) {
      const TemplateImage image = Pattern(n);
      bytes.insert(bytes.end(), image.begin(), image.end());
    }
  };
  put(0, 24, 2);
  put(2, 24, 2);
  put(4, images, 4);
  put(8, width, 2);
  put(10, height, 2);
  if (!imagesLast) addImages();
  put(28, bytes.size(), 4);
  bytes.insert(bytes.end(), images, 0);
  put(32, bytes.size(), 4);
  bytes.insert(bytes.end(), types.begin(), types.end());
  put(36, bytes.size(), 4);
  bytes.insert(bytes.end(), map.begin(), map.end());
  if (imagesLast) addImages();
  put(12, bytes.size(), 4);
  return bytes;
}

Bytes WithValue(Bytes bytes, std::size_t position, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[position + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

class ReadPictureInputTest : public ::testing::Test {
 protected:
  ReadPictureInputTest() : system_(MakeSystemPlatform()), console_(*system_), file_(console_) {}

  PictureInput Read(const Bytes& bytes) {
    if (!ValidateTemplate(file_, dir_.Put(bytes), false, console_)) {
      ADD_FAILURE() << console_.output;
      return {};
    }
    PictureInput input = ReadPictureInput(file_);
    CloseTemplate(file_);
    return input;
  }

  TempDir dir_;
  std::unique_ptr<Platform> system_;
  CapturePlatform console_;
  TemplateFile file_;
};

TEST_F(ReadPictureInputTest, OneByOneMultipleShowsItsIconsInOneRow) {
  const PictureInput input = Read(MakeTemplate(1, 1, 5, {4, 3, 2, 1, 0}, Types("CWBHX")));
  ASSERT_EQ(input.columns, 5u);
  ASSERT_EQ(input.rows, 1u);
  ASSERT_EQ(input.cells.size(), 5u);
  const Palette palette = TestPalette();
  const Picture picture = DecodePicture(DrawTemplatePicture(input, &palette));
  ASSERT_EQ(picture.width, 5 * kCell);
  ASSERT_EQ(picture.height, kCell + kLegend);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(input.cells[i].type, Types("CWBHX")[i]);
    EXPECT_TRUE(input.cells[i].hasImage);
    EXPECT_EQ(input.cells[i].image, Pattern(4 - i));
    ExpectCell(picture, static_cast<int>(i), 0, input.cells[i], &palette);
  }
}

TEST_F(ReadPictureInputTest, CellsWhoseImageIsNotThereAreEmpty) {
  const Bytes types = Types("CWH");
  const Bytes normal = MakeTemplate(3, 1, 3, {0, 1, 2}, types);
  const Bytes imagesLast = MakeTemplate(3, 1, 3, {2, 0, 1}, types, true);
  const std::size_t mapOffset = 40 + 3 * 576 + 3 + 3;
  struct Row {
    const char* name;
    Bytes bytes;
    Bytes types;              // expected
    std::vector<int> images;  // expected image number per cell, -1 for empty
  };
  const Row rows[] = {
      {"intact", normal, types, {0, 1, 2}},
      {"images after the tables", imagesLast, types, {2, 0, 1}},
      {"map entry 0xFF", MakeTemplate(3, 1, 3, {0, 0xFF, 2}, types), types, {0, -1, 2}},
      // Four images stored, but the icon count says three.
      {"map entry at the icon count",
       WithValue(MakeTemplate(3, 1, 4, {0, 3, 2}, Bytes(3, 3)), 4, 3), Bytes(3, 3), {0, -1, 2}},
      {"last image cut by one byte", Cut(imagesLast, imagesLast.size() - 1), types, {-1, 0, 1}},
      {"image data offset near 4 GiB", WithValue(normal, 16, 0xFFFFFF00), types, {-1, -1, -1}},
      {"icon map offset past the end", WithValue(normal, 36, 0xFFFFFFFF), types, {-1, -1, -1}},
      {"file ends after the first map entry", Cut(normal, mapOffset + 1), types, {0, -1, -1}},
      {"file ends after the first type entry", Cut(normal, mapOffset - 2),
       {3, kMissingTypeByte, kMissingTypeByte}, {-1, -1, -1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PictureInput input = Read(row.bytes);
    ASSERT_EQ(input.columns, 3u);
    ASSERT_EQ(input.rows, 1u);
    ASSERT_EQ(input.cells.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(input.cells[i].type, row.types[i]);
      EXPECT_EQ(input.cells[i].hasImage, row.images[i] >= 0);
      if (row.images[i] >= 0) {
        EXPECT_EQ(input.cells[i].image, Pattern(static_cast<std::size_t>(row.images[i])));
      }
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace varnosk
