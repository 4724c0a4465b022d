// CheckOpenRATileset: the tileset read whole first, then each template
// found, read and compared in the tileset's order.

#include "tileset/check_openra.h"

#include "safe_write/open_file.h"
#include "terrain/terrain_types.h"
#include "tileset/openra_tileset.h"
#include "tileset/template_cells.h"

namespace varnosk {
namespace {

enum class Outcome { kAgrees, kDiffers, kMissing };

class DifferenceLines {
 public:
  DifferenceLines(Platform& platform, const TilesetTemplate& node)
      : platform_(platform), node_(node) {}

  void Add(std::string_view what, std::string_view tileset, std::string_view found) {
    std::string line = std::to_string(node_.id) + '\t' + node_.image + '\t';
    line.append(what);
    line += '\t';
    line.append(tileset);
    line += '\t';
    line.append(found);
    platform_.WriteLine(line);
    any_ = true;
  }
  bool any() const { return any_; }

 private:
  Platform& platform_;
  const TilesetTemplate& node_;
  bool any_ = false;
};

// The cells of one template against its node; the lines go out in cell
// order.
void CompareCells(const TilesetTemplate& node, const PictureInput& cells, DifferenceLines& lines) {
  std::size_t next = 0;  // the next of node.tiles to meet
  for (std::size_t i = 0; i < cells.cells.size(); ++i) {
    const PictureCell& cell = cells.cells[i];
    const std::string what = std::to_string(i);
    const std::string code(1, TypeCode(cell.type));
    const bool listed = next < node.tiles.size() && node.tiles[next].index == i;
    if (!listed) {
      if (HasArt(cell)) lines.Add(what, "not listed", code);
      continue;
    }
    const std::string& name = node.tiles[next++].type;
    std::uint8_t value = 0;
    if (!RATypeOfOpenRAName(name, &value)) {
      lines.Add(what, name + " (no RA type)", code);
    } else if (!HasArt(cell)) {
      lines.Add(what, name, "no art");
    } else if (!SameLandType(cell.type, value, cells.oneByOneMultiple)) {
      lines.Add(what, name, code);
    }
  }
  // Icons that a 1x1 template's node lists past the template's own.
  for (; next < node.tiles.size(); ++next) {
    lines.Add(std::to_string(node.tiles[next].index), node.tiles[next].type, "no art");
  }
}

Outcome CheckTemplate(Platform& platform, const std::string& place, const TilesetTemplate& node) {
  DifferenceLines lines(platform, node);
  const std::string path = FindInFolder(platform, place, node.image);
  if (path.empty()) {
    lines.Add("Images", node.image, "not found");
    return Outcome::kMissing;
  }
  PictureInput cells;
  std::string refusal;
  if (!ReadTemplateCells(platform, path, false, &cells, &refusal)) {
    lines.Add("Images", node.image, "refused: " + refusal);
    return Outcome::kDiffers;
  }
  if (cells.width != node.width || cells.height != node.height) {
    lines.Add("Size", SizeText(node.width, node.height), SizeText(cells.width, cells.height));
    return Outcome::kDiffers;
  }
  CompareCells(node, cells, lines);
  return lines.any() ? Outcome::kDiffers : Outcome::kAgrees;
}

}  // namespace

std::string FindInFolder(Platform& platform, const std::string& folder, const std::string& name) {
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') {
    // A folder written with backslashes alone (Windows) gets one more.
    const bool backslashes =
        prefix.find('\\') != std::string::npos && prefix.find('/') == std::string::npos;
    prefix += backslashes ? '\\' : '/';
  }
  std::string lower = name;
  std::string upper = name;
  for (char& c : lower) c = AsciiLower(c);
  for (char& c : upper) c = AsciiUpper(c);
  for (const std::string& candidate : {name, lower, upper}) {
    const std::string path = prefix + candidate;
    if (FileExists(platform, path)) return path;
  }
  return std::string();
}

int CheckOpenRATileset(RunSettings& settings, Platform& platform, const std::string& tilesetName,
                       const std::string& place) {
  Tileset tileset;
  if (Status read = ReadOpenRATilesetFile(platform, tilesetName, &tileset); !read.ok()) {
    NoteFailure(settings, tilesetName, read.message());
    return 1;
  }
  FileLook look;
  if (Status looked = platform.LookAt(place, true, &look); !looked.ok()) {
    NoteFailure(settings, place, "cannot look at it: " + looked.message());
    return 1;
  }
  if (look.kind == FileKind::kNone) {
    NoteFailure(settings, place, kNoSuchFile);
    return 1;
  }
  if (look.kind != FileKind::kFolder) {
    NoteFailure(settings, place, "not a folder (templates in an archive cannot be read yet)");
    return 1;
  }

  std::size_t agreeing = 0;
  std::size_t differing = 0;
  std::size_t missing = 0;
  for (const TilesetTemplate& node : tileset.templates) {
    switch (CheckTemplate(platform, place, node)) {
      case Outcome::kAgrees:
        ++agreeing;
        break;
      case Outcome::kDiffers:
        ++differing;
        break;
      case Outcome::kMissing:
        ++missing;
        break;
    }
  }
  platform.WriteLine("templates checked: " + std::to_string(tileset.templates.size()) +
                     ", agreeing: " + std::to_string(agreeing) +
                     ", differing: " + std::to_string(differing) +
                     ", missing: " + std::to_string(missing));
  if (differing + missing == 0) return 0;
  NoteFailure(settings, tilesetName,
              "of its " + std::to_string(tileset.templates.size()) + " templates in " +
                  QuoteName(place) + ", " + std::to_string(differing) + " differing and " +
                  std::to_string(missing) + " missing");
  return 1;
}

}  // namespace varnosk
