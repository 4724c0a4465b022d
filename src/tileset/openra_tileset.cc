// ReadOpenRATileset: the lines, then the nodes, then each template's fields
// judged once the whole file is read (its Size may follow its Tiles).

#include "tileset/openra_tileset.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "run_settings.h"
#include "safe_write/open_file.h"

namespace varnosk {
namespace {

// One node of the file: its line (from 1), its depth in tabs, its key and
// its value, each without the blanks around it.
struct Node {
  // key and value are views into the text given to ReadNodes, and the raw templates pass the same
  // views on. None of them may outlive that text; JudgeTemplate copies what the tileset keeps.
  std::size_t line = 0;
  std::size_t depth = 0;
  std::string_view key;
  std::string_view value;
};

// A field of a template as the file gives it.
struct Field {
  // Tells a field that is absent from one written with an empty value: "Id:" sets this and leaves
  // value empty.
  bool given = false;
  std::size_t line = 0;
  std::string_view value;
};

// The index stays text here, and JudgeTemplate parses it, so a bad one can be quoted as written
// and reported on its own line.
struct RawTile {
  std::size_t line = 0;
  std::string_view index;
  std::string_view type;
};

// Here line is that of the Template@ key. It serves for errors about fields that are absent, while
// a field that is present but bad is reported on the line it stands on.
struct RawTemplate {
  std::size_t line = 0;
  Field id;
  Field images;
  Field size;
  Field pickAny;
  std::vector<RawTile> tiles;
};

Status LineError(std::size_t line, const std::string& what) {
  return Status::Error("line " + std::to_string(line) + ": " + what);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number of digits alone, no sign, at most `limit`.
bool ParseNumber(std::string_view text, std::uint32_t limit, std::uint32_t* number) {
  // 4294967295, the largest 32-bit number, has ten digits. Stopping there keeps the 64-bit value
  // below from overflowing; leading zeros count too, so an eleven-digit "00000000001" is refused.
  if (text.empty() || text.size() > 10) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Parsed in 64 bits so that 4294967296 is seen to exceed the limit instead of failing or
  // wrapping in a narrower type. On failure *number is left as it was.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return false;
  *number = static_cast<std::uint32_t>(value);
  return true;
}

// The sizes are compared first because std::equal is given no end for b and would read past a
// shorter one.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// The file split into nodes; fails on a line that is no node.
Status ReadNodes(std::string_view text, std::vector<Node>* nodes) {
  // A byte order mark, as some editors write before UTF-8 text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Counts every line, also the empty and comment lines skipped below, so that the numbers in
  // messages match what an editor shows.
  std::size_t lineNumber = 0;
  std::size_t lastDepth = 0;
  while (!text.empty()) {
    ++lineNumber;
    // A last line without a line end is read too: find then gives npos, substr takes the rest and
    // the text becomes empty, which ends the loop.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A '#' starts a comment wherever it stands, even inside a value: "Images: a#b" gives the
    // value "a".
    line = line.substr(0, line.find('#'));
    // Past this test the line has at least one character that is neither blank nor tab, so
    // line[depth] below stays inside it.
    if (Trim(line).empty()) continue;

    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '\t') ++depth;
    if (line[depth] == ' ') return LineError(lineNumber, "indented with a blank, not a tab");
    // The first node must have depth 0. A later one may be at most one level deeper than the node
    // before it, or any number of levels shallower: after depth 1, depth 2 is accepted and depth 3
    // refused. CollectTemplates relies on this for its path.
    if (depth > (nodes->empty() ? 0 : lastDepth + 1)) {
      return LineError(lineNumber, "indented deeper than the line above allows");
    }
    // Only the first colon separates, so a value may hold further ones.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return LineError(lineNumber, "no ':' after the key");
    Node node;
    node.line = lineNumber;
    node.depth = depth;
    node.key = Trim(line.substr(0, colon));
    node.value = Trim(line.substr(colon + 1));
    if (node.key.empty()) return LineError(lineNumber, "no key before the ':'");
    nodes->push_back(node);
    lastDepth = depth;
  }
  return Status::Ok();
}

// A repeated field is an error and does not replace the first, so the order of lines never decides
// which value wins.
Status SetField(Field& field, const Node& node) {
  if (field.given) return LineError(node.line, std::string(node.key) + " is given twice");
  field.given = true;
  field.line = node.line;
  field.value = node.value;
  return Status::Ok();
}

// The templates' nodes, unjudged; nodes outside them are read past.
Status CollectTemplates(const std::vector<Node>& nodes, std::vector<RawTemplate>* templates,
                        bool* sawTemplates) {
  // The keys of the node's parents, outermost first.
  std::vector<std::string_view> path;
  for (const Node& node : nodes) {
    // Cuts the path back to this node's parents. After Templates, Template@5, Id, a second field
    // at depth 2 leaves Templates, Template@5. The path always holds one key more than the last
    // node's depth, and ReadNodes allows only one level more, so resize never adds empty keys.
    path.resize(node.depth);
    const bool inTemplates = node.depth >= 1 && path[0] == "Templates";
    const bool inTemplate =
        inTemplates && node.depth >= 2 && path[1].substr(0, 9) == "Template@" && !templates->empty();
    // The node alone is enough: a file with an empty Templates reads as a tileset of no templates.
    if (node.depth == 0 && node.key == "Templates") *sawTemplates = true;
    if (inTemplates && node.depth == 1 && node.key.substr(0, 9) == "Template@") {
      templates->emplace_back();
      templates->back().line = node.line;
    } else if (inTemplate && node.depth == 2) {
      // This is the template on the path, since a Template@ key joins the list and the path in the
      // same pass.
      RawTemplate& raw = templates->back();
      Status set;
      // Other keys, such as Categories, match none of these and are passed over. Tiles is passed
      // over here as well; its children are taken by the branch below.
      if (node.key == "Id") set = SetField(raw.id, node);
      if (node.key == "Images") set = SetField(raw.images, node);
      if (node.key == "Size") set = SetField(raw.size, node);
      if (node.key == "PickAny") set = SetField(raw.pickAny, node);
      if (!set.ok()) return set;
    } else if (inTemplate && node.depth == 3 && path[2] == "Tiles") {
      templates->back().tiles.push_back({node.line, node.key, node.value});
    }
    path.push_back(node.key);
  }
  return Status::Ok();
}

// Turns the raw text of one template into checked values and stops at the first fault. On failure
// judged may be partly filled and must not be used.
Status JudgeTemplate(const RawTemplate& raw, TilesetTemplate* judged) {
  judged->line = raw.line;
  if (!raw.id.given) return LineError(raw.line, "the template has no Id");
  if (!ParseNumber(raw.id.value, 65535, &judged->id)) {
    return LineError(raw.id.line, "Id " + std::string(raw.id.value) +
                                      " is not a number from 0 to 65535");
  }
  if (!raw.images.given || raw.images.value.empty()) {
    return LineError(raw.line, "the template has no Images");
  }
  if (raw.images.value.find(',') != std::string_view::npos) {
    return LineError(raw.images.line, "Images names more than one file");
  }
  judged->image = std::string(raw.images.value);
  if (!raw.size.given) return LineError(raw.line, "the template has no Size");
  const std::string_view size = raw.size.value;
  // Blanks around either number are allowed, as in "2, 3". Only the first comma splits, so in
  // "2,3,4" the height part is "3,4", which is no number, and the Size is refused.
  const std::size_t comma = size.find(',');
  if (comma == std::string_view::npos ||
      !ParseNumber(Trim(size.substr(0, comma)), 65535, &judged->width) ||
      !ParseNumber(Trim(size.substr(comma + 1)), 65535, &judged->height) || judged->width == 0 ||
      judged->height == 0) {
    return LineError(raw.size.line, "Size " + std::string(size) + " is not two positive numbers");
  }
  if (raw.pickAny.given) {
    if (EqualIgnoringCase(raw.pickAny.value, "True")) {
      judged->pickAny = true;
    } else if (!EqualIgnoringCase(raw.pickAny.value, "False")) {
      return LineError(raw.pickAny.line,
                       "PickAny " + std::string(raw.pickAny.value) + " is not True or False");
    }
  }

  // A 1x1 template's indices number its icons.
  const bool oneByOne = judged->width == 1 && judged->height == 1;
  // Size 3,2 gives a bound of 6, so indices 0 to 5 are accepted.
  const std::uint64_t bound =
      oneByOne ? kMaxTilesetIcons : std::uint64_t{judged->width} * judged->height;
  const std::string sizeText = std::to_string(judged->width) + "," + std::to_string(judged->height);
  // Keeps the line on which each index was first given, for the message about a repeated one.
  std::map<std::uint32_t, std::size_t> lineOfIndex;
  for (const RawTile& tile : raw.tiles) {
    std::uint32_t index = 0;
    if (!ParseNumber(tile.index, std::numeric_limits<std::uint32_t>::max(), &index)) {
      return LineError(tile.line, "Tiles index " + std::string(tile.index) + " is not a number");
    }
    if (index >= bound) {
      return LineError(tile.line, "Tiles index " + std::to_string(index) +
                                      (oneByOne ? " is past the " + std::to_string(bound) +
                                                      " icons a 1x1 template can have"
                                                : " is outside Size " + sizeText));
    }
    if (const auto earlier = lineOfIndex.find(index); earlier != lineOfIndex.end()) {
      return LineError(tile.line, "Tiles index " + std::to_string(index) +
                                      " is given twice (first on line " +
                                      std::to_string(earlier->second) + ")");
    }
    if (tile.type.empty()) {
      return LineError(tile.line, "Tiles index " + std::to_string(index) + " has no terrain type");
    }
    lineOfIndex[index] = tile.line;
    judged->tiles.push_back({index, std::string(tile.type)});
  }
  // The file may list tiles in any order, but CompareCells walks them in step with the cells and
  // needs rising indices. The check for repeats above makes them strictly rising.
  std::sort(judged->tiles.begin(), judged->tiles.end(),
            [](const TilesetTile& a, const TilesetTile& b) { return a.index < b.index; });
  return Status::Ok();
}

}  // namespace

// Names must match exactly, case included. When none does, *value is not touched.
bool RATypeOfOpenRAName(std::string_view name, std::uint8_t* value) {
  for (const OpenRATerrainName& entry : kOpenRATerrainNames) {
    if (entry.name == name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

// Where several names share a value, the first in the table is returned, so the table's order
// decides what PrintOpenRABlock writes. An empty result means that no name has the value.
std::string_view OpenRANameOfType(std::uint8_t value, bool oneByOneMultiple) {
  if (oneByOneMultiple && value == kFillerTypeValue) value = kClearTypeValue;
  for (const OpenRATerrainName& entry : kOpenRATerrainNames) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// Only the template's side is mapped from filler to clear. Filler in a 1x1-multiple therefore
// agrees with a tileset's clear, while a clear template does not agree with a tileset value of
// filler.
bool SameLandType(std::uint8_t templateValue, std::uint8_t tilesetValue, bool oneByOneMultiple) {
  if (oneByOneMultiple && templateValue == kFillerTypeValue) templateValue = kClearTypeValue;
  return templateValue == tilesetValue;
}

// On failure the templates judged before the fault stay in the tileset, so it may be used only
// when the status is ok.
Status ReadOpenRATileset(std::string_view text, Tileset* tileset) {
  tileset->templates.clear();
  std::vector<Node> nodes;
  if (Status read = ReadNodes(text, &nodes); !read.ok()) return read;
  std::vector<RawTemplate> raw;
  bool sawTemplates = false;
  if (Status collected = CollectTemplates(nodes, &raw, &sawTemplates); !collected.ok()) {
    return collected;
  }
  if (!sawTemplates) return Status::Error("no Templates node: not a tileset");

  // Ids must be unique in the whole file. The message stands on the line of the second Id and
  // names the line where the first template starts.
  std::map<std::uint32_t, std::size_t> lineOfId;
  for (const RawTemplate& one : raw) {
    TilesetTemplate judged;
    if (Status ok = JudgeTemplate(one, &judged); !ok.ok()) return ok;
    if (const auto earlier = lineOfId.find(judged.id); earlier != lineOfId.end()) {
      return LineError(one.id.line, "Id " + std::to_string(judged.id) +
                                        " is also the Id of the template on line " +
                                        std::to_string(earlier->second));
    }
    lineOfId[judged.id] = one.line;
    tileset->templates.push_back(std::move(judged));
  }
  return Status::Ok();
}

Status ReadOpenRATilesetFile(Platform& platform, const std::string& name, Tileset* tileset) {
  std::vector<std::uint8_t> bytes;
  if (Status read = ReadWholeFile(platform, name, kMaxTilesetBytes, true, &bytes); !read.ok()) {
    return Status::Error("cannot read: " + read.message());
  }
  if (bytes.size() > kMaxTilesetBytes) {
    return Status::Error("longer than " + std::to_string(kMaxTilesetBytes) +
                         " bytes: no tileset");
  }
  // The text is only a view of bytes, which end with this function. The tileset may outlive them
  // because its image and type names are copies.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return ReadOpenRATileset(text, tileset);
}

// Only path loses its folders. An Images value that itself holds a folder matches no file, since
// the name it is compared with has no separator left.
bool ImagesNamesFile(std::string_view images, std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return EqualIgnoringCase(images, path);
}

}  // namespace varnosk
