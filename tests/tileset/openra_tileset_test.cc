// Tests of the tileset reader: the fixture read node by node, as LF and as
// CR LF; each fault of a tileset named with its line; the table of
// OpenRA's terrain names.

#include "tileset/openra_tileset.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terrain/terrain_types.h"
#include "tileset/tileset_fixture.h"

namespace varnosk::testing {
namespace {

// Hands text straight to the tileset reader and checks the result, with no file or program run
// between. The expected templates are written out by hand, and ExpectTileset compares them with
// what was read, down to the line each template begins on. Faults are made by exchanging one piece
// of the same fixture text, so a change to its layout shifts the line numbers expected here. The
// remaining tests call the helpers for terrain names and file names directly.
struct ExpectedTemplate {
  std::size_t line;
  std::uint32_t id;
  std::string image;
  std::uint32_t width;
  std::uint32_t height;
  bool pickAny;
  std::vector<std::pair<std::uint32_t, std::string>> tiles;
};

void ExpectTileset(const Tileset& tileset, const std::vector<ExpectedTemplate>& expected) {
  // Fatal, because the loop below indexes both lists with the same i. It ends only this helper;
  // the calling test goes on.
  ASSERT_EQ(tileset.templates.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].image);
    const TilesetTemplate& read = tileset.templates[i];
    EXPECT_EQ(read.line, expected[i].line);
    EXPECT_EQ(read.id, expected[i].id);
    EXPECT_EQ(read.image, expected[i].image);
    EXPECT_EQ(read.width, expected[i].width);
    EXPECT_EQ(read.height, expected[i].height);
    EXPECT_EQ(read.pickAny, expected[i].pickAny);
    std::vector<std::pair<std::uint32_t, std::string>> tiles;
    for (const TilesetTile& tile : read.tiles) tiles.emplace_back(tile.index, tile.type);
    EXPECT_EQ(tiles, expected[i].tiles);
  }
}

TEST(OpenRATilesetTest, ReadsTheTemplatesAndReadsPastTheRest) {
  // The tiles by index, whatever their order in the file; comments,
  // General, Terrain and the inherited and removed keys read past.
  const std::vector<ExpectedTemplate> expected = {
      {13, 10, "sh01.sno", 2, 2, false, {{0, "Rock"}, {2, "Clear"}, {3, "Rough"}}},
      {22, 20, "clear1.sno", 1, 1, true, {{0, "Clear"}, {1, "Clear"}, {2, "Clear"}}},
      {32, 30, "br1.sno", 3, 1, false, {{0, "Bridge"}, {1, "Road"}, {2, "Water"}}},
  };
  // Neither CR LF ends nor a byte order mark may change a value or a line number, so one expected
  // list serves all three texts.
  for (const std::string& text :
       {kFixtureTileset, WithCrLf(kFixtureTileset), "\xEF\xBB\xBF" + kFixtureTileset}) {
    SCOPED_TRACE(text.substr(0, 4));
    Tileset tileset;
    const Status read = ReadOpenRATileset(text, &tileset);
    ASSERT_TRUE(read.ok()) << read.message();
    ExpectTileset(tileset, expected);
  }
}

TEST(OpenRATilesetTest, RefusesEachFaultWithItsLine) {
  struct Row {
    const char* name;
    std::string from;
    std::string to;
    std::string message;
  };
  // Where a piece occurs more than once, the line after it is included: 2: Clear ends both
  // Template@10 and Template@20, and the next node picks one. An absent node has no line, so the
  // message gives its template's, 13. Indexes run below width times height, 0 to 3 for 2,2, but a
  // 1x1 template takes 0 to 255.
  const std::vector<Row> rows = {
      {"no colon", "\t\tSize: 2,2\n", "\t\tSize 2,2\n", "line 16: no ':' after the key"},
      {"no key", "\t\tSize: 2,2\n", "\t\t: 2,2\n", "line 16: no key before the ':'"},
      {"blank indent", "\t\tId: 10\n", "    Id: 10\n", "line 14: indented with a blank, not a tab"},
      {"too deep", "\t\tTiles:\n\t\t\t0: Rock", "\t\tTiles:\n\t\t\t\t0: Rock",
       "line 19: indented deeper than the line above allows"},
      {"index outside", "\t\t\t2: Clear\n\tTemplate@20", "\t\t\t4: Clear\n\tTemplate@20",
       "line 21: Tiles index 4 is outside Size 2,2"},
      {"icon past 256", "\t\t\t2: Clear\n\tTemplate@30", "\t\t\t256: Clear\n\tTemplate@30",
       "line 31: Tiles index 256 is past the 256 icons a 1x1 template can have"},
      {"duplicate index", "\t\t\t2: Clear\n\tTemplate@20", "\t\t\t0: Clear\n\tTemplate@20",
       "line 21: Tiles index 0 is given twice (first on line 19)"},
      {"index no number", "\t\t\t0: Rock", "\t\t\t-1: Rock", "line 19: Tiles index -1 is not a number"},
      {"no type", "\t\t\t0: Rock", "\t\t\t0:", "line 19: Tiles index 0 has no terrain type"},
      {"size zero", "Size: 2,2", "Size: 2,0", "line 16: Size 2,0 is not two positive numbers"},
      {"size one number", "Size: 2,2", "Size: 4", "line 16: Size 4 is not two positive numbers"},
      {"size words", "Size: 2,2", "Size: a,b", "line 16: Size a,b is not two positive numbers"},
      {"size too big", "Size: 2,2", "Size: 2,65536",
       "line 16: Size 2,65536 is not two positive numbers"},
      {"size twice", "\t\tSize: 2,2\n", "\t\tSize: 2,2\n\t\tSize: 2,2\n", "line 17: Size is given twice"},
      {"no size", "\t\tSize: 2,2\n", "", "line 13: the template has no Size"},
      {"no images", "\t\tImages: sh01.sno\n", "", "line 13: the template has no Images"},
      {"two images", "Images: sh01.sno", "Images: sh01.sno, sh02.sno",
       "line 15: Images names more than one file"},
      {"no id", "\t\tId: 10\n", "", "line 13: the template has no Id"},
      {"id no number", "Id: 10", "Id: ten", "line 14: Id ten is not a number from 0 to 65535"},
      {"id twice", "Id: 20", "Id: 10", "line 23: Id 10 is also the Id of the template on line 13"},
      {"pick any", "PickAny: True", "PickAny: Yes", "line 26: PickAny Yes is not True or False"},
      {"no templates", "Templates:", "Templets:", "no Templates node: not a tileset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = Replaced(kFixtureTileset, row.from, row.to);
    // The messages quote values, so a CR left on a line would show in them, as after the 4 in Size
    // 4.
    for (const std::string& copy : {text, WithCrLf(text)}) {
      Tileset tileset;
      const Status read = ReadOpenRATileset(copy, &tileset);
      EXPECT_FALSE(read.ok());
      EXPECT_EQ(read.message(), row.message);
    }
  }
}

TEST(OpenRATilesetTest, TerrainNamesAndTheirTypes) {
  // Several names share a type: Rock, Wall and Tree all give I. The way back can therefore yield
  // just one of them.
  const std::vector<std::pair<std::string, char>> known = {
      {"Clear", 'C'}, {"Beach", 'B'}, {"Rock", 'I'},  {"Wall", 'I'},  {"Tree", 'I'},
      {"Road", 'R'},  {"Bridge", 'R'}, {"Water", 'W'}, {"River", 'V'}, {"Rough", 'H'},
  };
  for (const auto& [name, code] : known) {
    SCOPED_TRACE(name);
    std::uint8_t value = 0xFF;
    ASSERT_TRUE(RATypeOfOpenRAName(name, &value));
    EXPECT_EQ(TypeCode(value), code);
  }
  // Resources, a name in another case, and anything else have none.
  for (const char* name : {"Gems", "Ore", "rock", "Clear ", ""}) {
    SCOPED_TRACE(name);
    std::uint8_t value = 0;
    EXPECT_FALSE(RATypeOfOpenRAName(name, &value));
  }

  // A block names each type by its first name; filler only on a
  // 1x1-multiple, where the game takes it for clear land.
  EXPECT_EQ(OpenRANameOfType(8, false), "Rock");
  EXPECT_EQ(OpenRANameOfType(9, false), "Road");
  EXPECT_EQ(OpenRANameOfType(0, true), "Clear");
  // An empty name is the answer for a type that cannot be written, such as filler outside a
  // 1x1-multiple.
  EXPECT_EQ(OpenRANameOfType(0, false), "");
  EXPECT_EQ(OpenRANameOfType(1, false), "");
  // With the flag for a 1x1-multiple set, types 0 and 3 are the same land, so filler there agrees
  // with a listed Clear.
  EXPECT_TRUE(SameLandType(0, 3, true));
  EXPECT_FALSE(SameLandType(0, 3, false));
}

TEST(OpenRATilesetTest, ImagesNameFilesWhateverTheirCase) {
  EXPECT_TRUE(ImagesNamesFile("sh01.sno", "SH01.SNO"));
  // Just the last part of the path is compared, and both kinds of slash end a folder.
  EXPECT_TRUE(ImagesNamesFile("sh01.sno", "/a b/theater/Sh01.Sno"));
  EXPECT_TRUE(ImagesNamesFile("sh01.sno", "C:\\snow\\SH01.sno"));
  // The whole name must match: neither a longer ending nor a longer start will do.
  EXPECT_FALSE(ImagesNamesFile("sh01.sno", "sh01.sno.bak"));
  EXPECT_FALSE(ImagesNamesFile("sh01.sno", "xsh01.sno"));
}

}  // namespace
}  // namespace varnosk::testing
