// PrintOpenRABlock and TakeTypesFromOpenRA.

#include "tileset/openra_block.h"

#include <algorithm>
#include <vector>

#include "picture/picture_input.h"
#include "safe_write/open_file.h"
#include "terrain/terrain_types.h"
#include "tileset/openra_tileset.h"
#include "tileset/template_cells.h"

namespace varnosk {
namespace {

// The file name without the folders before it, as either system writes
// them.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A refusal of the types taken back: its console line, its line on the
// error stream, and the mode that ends the edit.
void Refuse(RunSettings& settings, Platform& platform, const std::string& name,
            const std::string& cause) {
  // Only the console line goes through LimitText; NoteFailure gets the name and cause as they are.
  // The caller still has to return by itself, since this only records the failure.
  platform.WriteLine(LimitText("Error: " + QuoteName(name) + ": " + cause));
  NoteFailure(settings, name, cause);
  settings.mode = kModeFailed;
}

// The one block of the tileset that names the target, or null after a
// refusal.
const TilesetTemplate* FindBlock(RunSettings& settings, Platform& platform,
                                 const Tileset& tileset) {
  // These pointers, and the one returned, point into tileset.templates, so they hold only while
  // the caller's Tileset is alive and its template list is left alone.
  std::vector<const TilesetTemplate*> found;
  for (const TilesetTemplate& node : tileset.templates) {
    // The match leaves out the target's folder and ignores ASCII case. All blocks are gone through
    // instead of stopping at the first, so that a second match is noticed and the refusal can list
    // each Id, as in "Ids 12, 40".
    if (ImagesNamesFile(node.image, settings.targetName)) found.push_back(&node);
  }
  const std::string image = FileNameOf(settings.targetName);
  if (found.empty()) {
    Refuse(settings, platform, settings.tilesetName, "no template has Images " + image);
    return nullptr;
  }
  if (found.size() > 1) {
    std::string ids;
    for (const TilesetTemplate* node : found) {
      ids += (ids.empty() ? "" : ", ") + std::to_string(node->id);
    }
    Refuse(settings, platform, settings.tilesetName,
           std::to_string(found.size()) + " templates have Images " + image + " (Ids " + ids +
               ")");
    return nullptr;
  }
  return found.front();
}

}  // namespace

// Builds the whole block in strings and writes it with one call at the end, so a cell that fails
// halfway through leaves no partial block on the output.
int PrintOpenRABlock(RunSettings& settings, Platform& platform, const std::string& templateName,
                     std::uint16_t id, const std::string& category) {
  PictureInput cells;
  std::string refusal;
  if (!ReadTemplateCells(platform, templateName, false, &cells, &refusal)) {
    NoteFailure(settings, templateName, refusal);
    return 1;
  }
  // With no cells the loop below would not run at all, and a block with an empty Tiles list would
  // be printed as a success.
  if (cells.cells.empty()) {
    NoteFailure(settings, templateName, "its grid has no cells");
    return 1;
  }
  std::string tiles;
  for (std::size_t i = 0; i < cells.cells.size(); ++i) {
    const PictureCell& cell = cells.cells[i];
    // Skipping comes before the type is looked at, so an empty cell with a missing or nameless
    // type does not fail the template. The number i still counts it: with art in cells 0 and 2
    // only, the entries are "0:" and "2:".
    if (!HasArt(cell)) continue;
    const std::string_view name = OpenRANameOfType(cell.type, cells.oneByOneMultiple);
    // A cell without a type entry is refused even if its type value has a name, and the missing
    // entry is the cause reported when both tests hold.
    if (name.empty() || cell.typeMissing) {
      NoteFailure(settings, templateName,
                  (cells.oneByOneMultiple ? "icon " : "cell ") + std::to_string(i) +
                      (cell.typeMissing ? " has no type entry"
                                        : " has type " + std::string(1, TypeCode(cell.type)) +
                                              " (" + std::to_string(cell.type) +
                                              "), which OpenRA has no name for"));
      return 1;
    }
    // The tabs carry the structure: one for the Template@ key, two for its fields and three for
    // the tiles. CollectTemplates finds templates, fields and tiles by these same depths, and
    // ReadNodes refuses a blank in place of a tab.
    tiles += "\t\t\t" + std::to_string(i) + ": ";
    tiles.append(name);
    tiles += '\n';
  }
  std::string block = "\tTemplate@" + std::to_string(id) + ":\n";
  block += "\t\tId: " + std::to_string(id) + "\n";
  block += "\t\tImages: " + FileNameOf(templateName) + "\n";
  block += "\t\tSize: " + SizeText(cells.width, cells.height) + "\n";
  if (cells.oneByOneMultiple) block += "\t\tPickAny: True\n";
  if (!category.empty()) block += "\t\tCategories: " + category + "\n";
  block += "\t\tTiles:\n" + tiles;
  platform.Write(block);
  return 0;
}

// Starts from the target's own types, lays the block's types over them and turns the result into
// type text. The type settings are written only after the last check, so a refusal changes nothing
// but the mode and the noted failure.
void TakeTypesFromOpenRA(RunSettings& settings, Platform& platform) {
  const std::string& tilesetName = settings.tilesetName;
  if (tilesetName.empty()) {
    platform.WriteLine("Error: no tileset file name given");
    NoteFailure(settings, "no tileset file name given");
    settings.mode = kModeFailed;
    return;
  }
  if (Status found = ExistingFile(platform, tilesetName); !found.ok()) {
    platform.WriteLine(LimitText("Error: tileset file " + tilesetName + " not found!"));
    NoteFailure(settings, tilesetName, found.message());
    settings.mode = kModeFailed;
    return;
  }
  Tileset tileset;
  if (Status read = ReadOpenRATilesetFile(platform, tilesetName, &tileset); !read.ok()) {
    Refuse(settings, platform, tilesetName, read.message());
    return;
  }
  const TilesetTemplate* node = FindBlock(settings, platform, tileset);
  // FindBlock has already reported the refusal and set the mode.
  if (node == nullptr) return;

  PictureInput cells;
  std::string refusal;
  if (!ReadTemplateCells(platform, settings.targetName, true, &cells, &refusal)) {
    NoteFailure(settings, settings.targetName, refusal);
    settings.mode = kModeFailed;
    return;
  }
  const std::string block = "Template@" + std::to_string(node->id);
  // The tileset reader bounded the tile indices by the block's Size, not by the target's, so the
  // two must agree before an index can mean the same cell in both.
  if (cells.width != node->width || cells.height != node->height) {
    Refuse(settings, platform, settings.targetName,
           block + " has Size " + SizeText(node->width, node->height) + ", the template " +
               SizeText(cells.width, cells.height));
    return;
  }
  const bool multiple = cells.oneByOneMultiple;
  // The cell list can hold fewer entries than the template has icons. A text made from such a list
  // would be too short for the template.
  if (multiple && cells.cells.size() < cells.iconCount) {
    Refuse(settings, platform, settings.targetName,
           std::to_string(cells.iconCount) + " icons, more than " +
               std::to_string(kMaxPictureCells) + " can be taken back");
    return;
  }

  // The target's own types, entry by entry: a 1x1-multiple's icons all
  // have its first entry's, and only that one is written.
  std::vector<std::uint8_t> types;
  // A cell the block does not list keeps the byte collected here, so a missing entry ends the edit
  // even where the cell has no art.
  for (const PictureCell& cell : cells.cells) {
    if (cell.typeMissing) {
      Refuse(settings, platform, settings.targetName, "its terrain type table is cut short");
      return;
    }
    types.push_back(cell.type);
  }
  // For a 1x1-multiple the loop only gathers the one type its icons share; it is applied after the
  // loop, once all listed icons are known to agree.
  bool multipleTypeSet = false;
  std::uint8_t multipleType = 0;
  for (const TilesetTile& tile : node->tiles) {
    const std::string cell = (multiple ? "icon " : "cell ") + std::to_string(tile.index);
    std::uint8_t value = 0;
    if (!RATypeOfOpenRAName(tile.type, &value)) {
      Refuse(settings, platform, tilesetName,
             block + " gives " + cell + " the terrain type " + tile.type +
                 ", which has no RA type");
      return;
    }
    // The reader lets a block of Size 1,1 list many icon numbers. If the target is a plain 1x1
    // template with one cell, index 3 gets this far and would read past the end of types.
    if (tile.index >= types.size()) {
      Refuse(settings, platform, tilesetName,
             block + " lists " + cell + ", past the template's " + std::to_string(types.size()) +
                 (multiple ? " icons" : " cells"));
      return;
    }
    if (multiple) {
      if (multipleTypeSet && value != multipleType) {
        Refuse(settings, platform, tilesetName,
               block + " gives the icons of a 1x1-multiple different types; it carries one");
        return;
      }
      multipleTypeSet = true;
      multipleType = value;
    }
    // A cell of the same land type keeps its byte.
    if (!multiple && !SameLandType(types[tile.index], value, false)) types[tile.index] = value;
  }
  // Filler stays filler where the tileset says Clear.
  if (multiple && multipleTypeSet && !SameLandType(types[0], multipleType, true)) {
    // Every icon is filled, also those the block does not list, because they share one type entry.
    // types[0] exists here: multipleTypeSet means that some index passed the bounds check.
    std::fill(types.begin(), types.end(), multipleType);
  }

  // One digit for each entry, in cell order: own types 0, 3, 6 with a block that gives cell 1 the
  // value 8 become "086".
  std::string text;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // A value such as 0x1A would need two digits and move every later cell by one place.
    if (types[i] > 0xF) {
      Refuse(settings, platform, settings.targetName,
             "cell " + std::to_string(i) + " keeps its type byte " + std::to_string(types[i]) +
                 ", which a type text cannot carry");
      return;
    }
    text += HexDigitChar(types[i]);
  }
  platform.WriteLine("Terrain types from " + block + " of " + FileNameOf(tilesetName) + ".");
  platform.Write("\n");
  // The text holds hex digits, so typeTextHex has to go with it; ReadTypesFromText would otherwise
  // take them for code letters.
  settings.typeText = text;
  settings.typeTextHex = true;
  settings.padFlag = false;
  settings.mode = kModeFromText;
}

}  // namespace varnosk
