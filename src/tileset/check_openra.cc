// CheckOpenRATileset: the tileset read whole first, then the place opened,
// then each template found, read and compared, on a few threads, and the
// lines printed in the tileset's order.

#include "tileset/check_openra.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "safe_write/open_file.h"
#include "terrain/terrain_types.h"
#include "tileset/openra_tileset.h"
#include "tileset/template_cells.h"
#include "tileset/template_place.h"

namespace varnosk {
namespace {

enum class Outcome { kAgrees, kDiffers, kMissing };

// What the check of one template found: its lines, each with its line end,
// or the failure that ended its reading.
struct TemplateCheck {
  Outcome outcome = Outcome::kAgrees;
  std::string lines;
  std::exception_ptr failure;
};

class DifferenceLines {
 public:
  DifferenceLines(const TilesetTemplate& node, std::string& lines) : node_(node), lines_(lines) {}

  void Add(std::string_view what, std::string_view tileset, std::string_view found) {
    lines_ += std::to_string(node_.id) + '\t' + node_.image + '\t';
    lines_.append(what);
    lines_ += '\t';
    lines_.append(tileset);
    lines_ += '\t';
    lines_.append(found);
    lines_ += '\n';
    any_ = true;
  }
  bool any() const { return any_; }

 private:
  const TilesetTemplate& node_;
  std::string& lines_;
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

Outcome CheckTemplate(Platform& platform, TemplatePlace& place, const TilesetTemplate& node,
                      std::string& found) {
  DifferenceLines lines(node, found);
  PictureInput cells;
  std::string refusal;
  switch (ReadPlacedTemplate(platform, place, node.image, &cells, &refusal)) {
    case PlacedTemplate::kMissing:
      lines.Add("Images", node.image, "not found");
      return Outcome::kMissing;
    case PlacedTemplate::kRefused:
      lines.Add("Images", node.image, "refused: " + refusal);
      return Outcome::kDiffers;
    case PlacedTemplate::kRead:
      break;
  }
  if (cells.width != node.width || cells.height != node.height) {
    lines.Add("Size", SizeText(node.width, node.height), SizeText(cells.width, cells.height));
    return Outcome::kDiffers;
  }
  CompareCells(node, cells, lines);
  return lines.any() ? Outcome::kDiffers : Outcome::kAgrees;
}

// The most threads that check templates at once. A template costs a few
// dozen system calls and next to no computing, so a theater's check waits
// on the system almost all the time, and is a few times quicker on a few
// threads; more gain little.
constexpr unsigned kMaxCheckThreads = 4;
// Fewer templates than this a thread are checked on fewer threads.
constexpr std::size_t kTemplatesPerThread = 16;

// Checks every template, on several threads where there are many, each
// template's lines kept apart so that they can be printed in order.
std::vector<TemplateCheck> CheckTemplates(Platform& platform, TemplatePlace& place,
                                          const Tileset& tileset) {
  const std::size_t count = tileset.templates.size();
  std::vector<TemplateCheck> checks(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        checks[i].outcome = CheckTemplate(platform, place, tileset.templates[i], checks[i].lines);
      } catch (...) {
        checks[i].failure = std::current_exception();
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>(
      {kMaxCheckThreads, std::max(1u, std::thread::hardware_concurrency()),
       count / kTemplatesPerThread + 1});
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) {
    // Where no thread can be made, the ones there are do all.
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return checks;
}

}  // namespace

int CheckOpenRATileset(RunSettings& settings, Platform& platform, const std::string& tilesetName,
                       const std::string& place) {
  // A missing tileset is said in the same words on every system.
  if (Status found = ExistingFile(platform, tilesetName); !found.ok()) {
    NoteFailure(settings, tilesetName, found.message());
    return 1;
  }
  Tileset tileset;
  if (Status read = ReadOpenRATilesetFile(platform, tilesetName, &tileset); !read.ok()) {
    NoteFailure(settings, tilesetName, read.message());
    return 1;
  }
  TemplatePlace opened;
  std::string failedName;
  if (Status open = OpenTemplatePlace(platform, place, &opened, &failedName); !open.ok()) {
    CloseTemplatePlace(opened);
    NoteFailure(settings, failedName, open.message());
    return 1;
  }
  // Only read: its file goes however the run ends.
  struct Closer {
    TemplatePlace& place;
    ~Closer() { CloseTemplatePlace(place); }
  } closer{opened};

  std::size_t agreeing = 0;
  std::size_t differing = 0;
  std::size_t missing = 0;
  for (const TemplateCheck& check : CheckTemplates(platform, opened, tileset)) {
    // A template that could not be read ends the run after the lines of
    // those before it.
    if (check.failure) std::rethrow_exception(check.failure);
    platform.Write(check.lines);
    switch (check.outcome) {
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
