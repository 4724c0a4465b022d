// The tileset the tileset tests read, and the templates that agree with it,
// made by the template builder: every kind of node the reader meets, a
// 1x1-multiple picked at random, an empty cell, comments, and a file name
// that differs from its Images in case.

#ifndef VARNOSK_TESTS_TILESET_TILESET_FIXTURE_H_
#define VARNOSK_TESTS_TILESET_TILESET_FIXTURE_H_

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/template_builder.h"

namespace varnosk::testing {

// Lines 1 to 41; the tests change it by replacing one piece of text.
inline const std::string kFixtureTileset =
    "# The snow theater, as OpenRA describes it\n"  // 1
    "General:\n"
    "\tName: Snow\n"
    "\tId: SNOW\n"
    "\n"  // 5
    "Terrain:\n"
    "\tTerrainType@Clear:\n"
    "\t\tType: Clear\n"
    "\t\tColor: C4C4C4\n"
    "\tTerrainType@Rock:\n"  // 10
    "\t\tType: Rock\n"
    "Templates:\n"
    "\tTemplate@10:\n"
    "\t\tId: 10\n"
    "\t\tImages: sh01.sno\n"  // 15
    "\t\tSize: 2,2\n"
    "\t\tCategories: Cliffs\n"
    "\t\tTiles:\n"
    "\t\t\t0: Rock\n"
    "\t\t\t3: Rough   # cell 1 has no art\n"  // 20
    "\t\t\t2: Clear\n"
    "\tTemplate@20:\n"
    "\t\tId: 20\n"
    "\t\tImages: clear1.sno\n"
    "\t\tSize: 1,1\n"  // 25
    "\t\tPickAny: True\n"
    "\t\tCategory: Terrain\n"
    "\t\tTiles:\n"
    "\t\t\t0: Clear\n"
    "\t\t\t1: Clear\n"  // 30
    "\t\t\t2: Clear\n"
    "\tTemplate@30:\n"
    "\t\tId: 30\n"
    "\t\t^Frames: Inherited\n"
    "\t\t-Depth:\n"  // 35
    "\t\tImages: br1.sno\n"
    "\t\tSize: 3,1\n"
    "\t\tTiles:\n"
    "\t\t\t0: Bridge\n"
    "\t\t\t1: Road\n"  // 40
    "\t\t\t2: Water\n";

// The same with CR LF line ends.
inline std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// The text with the one occurrence of `from` replaced by `to`.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw std::logic_error("not found once in the tileset: " + from);
  }
  return text.replace(at, from.size(), to);
}

// The templates that agree with kFixtureTileset: file name and template.
// The bridge's file is named in upper case, as the game's archives name
// them.
inline std::vector<std::pair<std::string, TemplateBuilder>> FixtureTemplates() {
  return {
      {"sh01.sno", TemplateBuilder(2, 2, TypesFromCodes("IXCH"), {1})},
      {"clear1.sno", TemplateBuilder::OneByOne(TypesFromCodes("XXX"))},
      {"BR1.SNO", TemplateBuilder(3, 1, TypesFromCodes("RRW"))},
  };
}

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_TILESET_TILESET_FIXTURE_H_
