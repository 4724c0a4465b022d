// Fuzzes the OpenRA tileset reader on arbitrary text. A tileset it accepts
// must hold only what the commands can rely on (positive sizes, each Id
// once, tiles in index order, each index once and inside its template, a
// type for each); one it refuses must say so in one line that names a line
// of the text. The same text with CR LF line ends must read the same.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tileset/openra_tileset.h"

namespace varnosk::fuzzing {
namespace {

void CheckAccepted(const Tileset& tileset) {
  std::set<std::uint32_t> ids;
  for (const TilesetTemplate& node : tileset.templates) {
    FUZZ_CHECK(ids.insert(node.id).second);
    FUZZ_CHECK(node.id <= 65535);
    FUZZ_CHECK(node.width >= 1 && node.width <= 65535);
    FUZZ_CHECK(node.height >= 1 && node.height <= 65535);
    FUZZ_CHECK(!node.image.empty());
    const std::uint64_t bound = node.width == 1 && node.height == 1
                                    ? kMaxTilesetIcons
                                    : std::uint64_t{node.width} * node.height;
    for (std::size_t i = 0; i < node.tiles.size(); ++i) {
      FUZZ_CHECK(node.tiles[i].index < bound);
      FUZZ_CHECK(i == 0 || node.tiles[i - 1].index < node.tiles[i].index);
      FUZZ_CHECK(!node.tiles[i].type.empty());
    }
  }
}

void CheckRefused(const std::string& message, std::string_view text) {
  FUZZ_CHECK(message.find('\n') == std::string::npos);
  if (message == "no Templates node: not a tileset") return;
  FUZZ_CHECK(message.compare(0, 5, "line ") == 0);
  std::size_t line = 0;
  std::size_t at = 5;
  for (; at < message.size() && message[at] >= '0' && message[at] <= '9'; ++at) {
    line = line * 10 + static_cast<std::size_t>(message[at] - '0');
  }
  FUZZ_CHECK(at > 5 && message.compare(at, 2, ": ") == 0);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  FUZZ_CHECK(line >= 1 && line <= lines);
}

bool SameTileset(const Tileset& a, const Tileset& b) {
  if (a.templates.size() != b.templates.size()) return false;
  for (std::size_t i = 0; i < a.templates.size(); ++i) {
    const TilesetTemplate& x = a.templates[i];
    const TilesetTemplate& y = b.templates[i];
    if (x.line != y.line || x.id != y.id || x.image != y.image || x.width != y.width ||
        x.height != y.height || x.pickAny != y.pickAny || x.tiles.size() != y.tiles.size()) {
      return false;
    }
    for (std::size_t t = 0; t < x.tiles.size(); ++t) {
      if (x.tiles[t].index != y.tiles[t].index || x.tiles[t].type != y.tiles[t].type) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace varnosk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Tileset tileset;
  const Status read = ReadOpenRATileset(text, &tileset);
  if (read.ok()) {
    CheckAccepted(tileset);
  } else {
    CheckRefused(read.message(), text);
  }

  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (const char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    Tileset again;
    const Status reread = ReadOpenRATileset(crlf, &again);
    FUZZ_CHECK(reread.ok() == read.ok());
    FUZZ_CHECK(reread.message() == read.message());
    FUZZ_CHECK(SameTileset(again, tileset));
  }
  return 0;
}
