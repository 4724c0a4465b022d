// OpenRA's tileset files, as far as Varnosk reads them: the templates they
// list, with the land type each gives its cells, and the table that turns
// OpenRA's terrain names into Red Alert's land types.
//
// A tileset is MiniYaml: one node a line, "KEY: VALUE" or "KEY:", its depth
// the number of tabs before it, each node the child of the last node one tab
// less deep. "#" begins a comment, which runs to the line's end; a line of
// nothing but blanks and a comment is no node. Lines end in LF or CR LF. The
// nodes read:
//
//   Templates:
//   	Template@N:            one per template, in any order
//   		Id: N               0 to 65535, different for each template
//   		Images: NAME        the template file, e.g. sh01.sno
//   		Size: W,H           two positive numbers, in cells
//   		PickAny: True       optional: a 1x1 template whose icons the game
//   		                    picks at random (True or False)
//   		Category: TEXT      optional, also Categories; not compared
//   		Tiles:
//   			INDEX: TYPE      one per cell that has art, in any order; cells
//   			                 without art are left out
//
// INDEX is the cell's number, row by row from 0, below W * H; for Size 1,1
// it is the icon's number (of a 1x1-multiple), below 256. TYPE is a name of
// the tileset's Terrain node (TerrainType@NAME). Every other node (General,
// Terrain, keys inherited with "^" or removed with "-", keys of a template
// that Varnosk does not use) is read past.

#ifndef VARNOSK_TILESET_OPENRA_TILESET_H_
#define VARNOSK_TILESET_OPENRA_TILESET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "status.h"

namespace varnosk {

// The RA land type of each OpenRA terrain name, as the Red Alert tilesets
// use them; the first name of a type is the one a printed block gives it.
// A name not in the table has no RA type (Gems and Ore are resources, which
// no template carries), and is never guessed.
struct OpenRATerrainName {
  std::string_view name;  // as OpenRA spells it; matched exactly
  std::uint8_t value;     // the type byte (TerrainTypeTable)
};
inline constexpr std::array<OpenRATerrainName, 10> kOpenRATerrainNames = {{
    {"Clear", 3},   // C
    {"Beach", 6},   // B
    {"Rock", 8},    // I
    {"Wall", 8},    // I
    {"Tree", 8},    // I
    {"Road", 9},    // R
    {"Bridge", 9},  // R
    {"Water", 10},  // W
    {"River", 11},  // V
    {"Rough", 14},  // H
}};

// The filler type X, which the game takes for clear land on a
// 1x1-multiple.
inline constexpr std::uint8_t kFillerTypeValue = 0;
inline constexpr std::uint8_t kClearTypeValue = 3;

// The type byte of an OpenRA terrain name; false for a name with no RA
// type.
bool RATypeOfOpenRAName(std::string_view name, std::uint8_t* value);

// The OpenRA name of a template's type byte, the first of kOpenRATerrainNames
// with that value; the filler type counts as Clear on a 1x1-multiple. Empty
// for a byte that has no name.
std::string_view OpenRANameOfType(std::uint8_t value, bool oneByOneMultiple);

// Whether a template's type byte and the type byte of the tileset's name
// mean the same land: equal, or filler and Clear on a 1x1-multiple.
bool SameLandType(std::uint8_t templateValue, std::uint8_t tilesetValue, bool oneByOneMultiple);

// The most icons an index of a 1x1 template may name.
inline constexpr std::uint32_t kMaxTilesetIcons = 256;

struct TilesetTile {
  std::uint32_t index = 0;
  std::string type;  // the OpenRA terrain name
};

struct TilesetTemplate {
  std::size_t line = 0;  // of its Template@ node, from 1
  std::uint32_t id = 0;
  std::string image;  // the value of Images
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool pickAny = false;
  std::vector<TilesetTile> tiles;  // by index, each index once
};

struct Tileset {
  std::vector<TilesetTemplate> templates;  // in the file's order
};

// Reads a tileset's text. On failure the message is "line N: " and what is
// wrong there, such as "line 12: Tiles index 4 is outside Size 2,2"; the
// tileset is then of no use.
Status ReadOpenRATileset(std::string_view text, Tileset* tileset);

// The largest tileset file read: the Red Alert ones are below 200 KB,
// and the whole of this is set aside for the read.
inline constexpr std::size_t kMaxTilesetBytes = 1024 * 1024;

// Reads the named tileset file (as every file the tool reads is opened:
// ReadWholeFile) and its text. On failure the message is the cause, worded
// for the line on the error stream after the file's name: "cannot read:
// ...", or ReadOpenRATileset's.
Status ReadOpenRATilesetFile(Platform& platform, const std::string& name, Tileset* tileset);

// Whether the tileset's Images value names the file: the same name, letters
// matched without regard to case as the game finds its files, the file
// taken without its folder.
bool ImagesNamesFile(std::string_view images, std::string_view path);

}  // namespace varnosk

#endif  // VARNOSK_TILESET_OPENRA_TILESET_H_
