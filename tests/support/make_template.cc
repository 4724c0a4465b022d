// make_template OUT WIDTHxHEIGHT CODES [OPTION...]: writes a template of the
// given size whose land type table holds the code letters CODES (one per
// cell; "-" for none), laid out as the game's templates are: the header,
// one image per cell, the icon map (cell i draws image i), the transparency
// flags, and the land types at the end. With 1x1 and several codes it makes
// a 1x1 template with multiple entries: an icon, an icon map entry and an
// image per code. Used to make the shipped sample:
//   make_template examples/hill01.tem 4x3 HIIIHIHHIIHC
// Two options shape the template and come before all others:
//   --types HEX         the land type table as hex byte pairs instead of
//                       CODES (for bytes without a code letter)
//   --empty I,J,...     leaves the cells (icons) numbered I, J, ... from 0
//                       empty: 0xFF in the icon map and no image; the
//                       other cells' images are numbered in cell order
// The other options then break the template field by field, in the order
// given, for the end-to-end tests:
//   --cells N           the cell count field (4 bytes at 4)
//   --dims WxH          the width and height fields
//   --offset N          the type table offset field
//   --size-field N      the file size field
//   --set POS=VALUE/N   VALUE as N little-endian bytes (1 to 4) at POS
//   --truncate POS      cuts the file to POS bytes, or pads it with zeros
//   --append HEX        adds hex byte pairs after the end
// A POS may be written "table+K": K bytes after the type table's start.
//
// make_template --palette OUT: writes a 768-byte palette in the game's 6-bit
// form that gives the generated images their colours. Used to make the
// shipped palette:
//   make_template --palette examples/sample.pal
//
// make_template --hold PATH: opens PATH the way the tool opens a template,
// through the system platform (flock on POSIX, no sharing on Windows), so a
// test can show the tool a template that another program holds. Prints
// "held" once the file is open, keeps it open until a line or the end of
// standard input, then closes it and exits 0. If the open fails it prints
// the reason and exits 1.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/template_builder.h"

namespace {

using varnosk::testing::Bytes;
using varnosk::testing::TemplateBuilder;

std::uint64_t Number(const std::string& text, std::uint64_t limit) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used, 0);
  if (used != text.size() || text[0] == '-' || value > limit) {
    throw std::invalid_argument("not a number in range: " + text);
  }
  return value;
}

std::uint16_t Number16(const std::string& text) {
  return static_cast<std::uint16_t>(Number(text, std::numeric_limits<std::uint16_t>::max()));
}

std::uint32_t Number32(const std::string& text) {
  return static_cast<std::uint32_t>(Number(text, std::numeric_limits<std::uint32_t>::max()));
}

// WIDTHxHEIGHT.
void Dimensions(const std::string& text, std::uint16_t* width, std::uint16_t* height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw std::invalid_argument("size must be WIDTHxHEIGHT: " + text);
  *width = Number16(text.substr(0, x));
  *height = Number16(text.substr(x + 1));
}

Bytes HexBytes(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("hex bytes come in pairs: " + text);
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(Number("0x" + text.substr(i, 2), 0xFF)));
  }
  return bytes;
}

// I,J,...: cell numbers.
std::vector<std::size_t> CellList(const std::string& text) {
  std::vector<std::size_t> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    cells.push_back(static_cast<std::size_t>(Number(text.substr(start, comma - start), 0xFFFF)));
    if (comma == std::string::npos) return cells;
    start = comma + 1;
  }
}

std::size_t Position(const std::string& text, const TemplateBuilder& builder) {
  const std::string table = "table+";
  if (text.rfind(table, 0) == 0) {
    return builder.typeTableOffset() + static_cast<std::size_t>(Number(text.substr(table.size()), 1u << 30));
  }
  return static_cast<std::size_t>(Number(text, 1u << 30));
}

// Holds the file open exclusively until standard input has a line or ends;
// returns the exit status.
int Hold(const std::string& path) {
  const std::unique_ptr<varnosk::Platform> platform = varnosk::MakeSystemPlatform();
  std::unique_ptr<varnosk::File> file;
  if (const varnosk::Status opened = platform->OpenExclusive(path, &file); !opened.ok()) {
    std::fprintf(stderr, "make_template: cannot hold %s: %s\n", path.c_str(),
                 opened.message().c_str());
    return 1;
  }
  // The test starts its run only after this line, so it must not wait in a
  // buffer.
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  if (const varnosk::Status closed = file->Close(); !closed.ok()) {
    std::fprintf(stderr, "make_template: cannot close %s: %s\n", path.c_str(),
                 closed.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold") return Hold(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--palette") {
    varnosk::testing::WriteFileBytes(argv[2], varnosk::testing::MakePalette());
    return 0;
  }
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr,
                 "usage: make_template OUT WIDTHxHEIGHT CODES [--types HEX] [--empty I,J,...]\n"
                 "                     [OPTION VALUE]...\n"
                 "       make_template --hold PATH\n"
                 "       make_template --palette OUT\n"
                 "OPTION: --cells N, --dims WxH, --offset N, --size-field N, --set POS=VALUE/N,\n"
                 "        --truncate POS, --append HEX (POS may be table+K)\n");
    return 2;
  }
  try {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Dimensions(argv[2], &width, &height);
    const std::string codes = argv[3];
    std::vector<std::string> options(argv + 4, argv + argc);

    Bytes types = codes == "-" ? Bytes() : varnosk::testing::TypesFromCodes(codes);
    std::vector<std::size_t> emptyCells;
    std::size_t first = 0;
    for (; first < options.size(); first += 2) {
      if (options[first] == "--types") {
        types = HexBytes(options[first + 1]);
      } else if (options[first] == "--empty") {
        emptyCells = CellList(options[first + 1]);
      } else {
        break;
      }
    }
    TemplateBuilder builder(width, height, types, emptyCells);
    for (std::size_t i = first; i < options.size(); i += 2) {
      const std::string& option = options[i];
      const std::string& value = options[i + 1];
      if (option == "--cells") {
        builder.SetCellCount(Number32(value));
      } else if (option == "--dims") {
        std::uint16_t w = 0;
        std::uint16_t h = 0;
        Dimensions(value, &w, &h);
        builder.SetDimensions(w, h);
      } else if (option == "--offset") {
        builder.SetTypeTableOffset(Number32(value));
      } else if (option == "--size-field") {
        builder.SetFileSizeField(Number32(value));
      } else if (option == "--set") {
        const std::size_t equals = value.find('=');
        const std::size_t slash = value.find('/');
        if (equals == std::string::npos || slash == std::string::npos || slash < equals) {
          throw std::invalid_argument("--set takes POS=VALUE/N: " + value);
        }
        builder.SetValue(Position(value.substr(0, equals), builder),
                         Number32(value.substr(equals + 1, slash - equals - 1)),
                         static_cast<int>(Number(value.substr(slash + 1), 4)));
      } else if (option == "--truncate") {
        builder.Truncate(Position(value, builder));
      } else if (option == "--append") {
        builder.Append(HexBytes(value));
      } else {
        throw std::invalid_argument("unknown option " + option);
      }
    }
    varnosk::testing::WriteFileBytes(argv[1], builder.bytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_template: %s\n", e.what());
    return 1;
  }
  return 0;
}
