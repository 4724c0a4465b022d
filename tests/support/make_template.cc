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
// given, for the tests (which also build templates in process from these
// arguments, through TemplateFromArguments in template_builder.h):
//   --cells N           the cell count field (4 bytes at 4)
//   --dims WxH          the width and height fields
//   --offset POS        the type table offset field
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

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "safe_write/open_file.h"
#include "support/template_builder.h"

namespace {

using varnosk::testing::TemplateBuilder;

// Holds the file open exclusively until standard input has a line or ends;
// returns the exit status.
int Hold(const std::string& path) {
  const std::unique_ptr<varnosk::Platform> platform = varnosk::MakeSystemPlatform();
  std::unique_ptr<varnosk::File> file;
  if (const varnosk::Status opened = OpenFile(*platform, path, varnosk::FileHold::kEdit, true, &file); !opened.ok()) {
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
                 "OPTION: --cells N, --dims WxH, --offset POS, --size-field N, --set POS=VALUE/N,\n"
                 "        --truncate POS, --append HEX (POS may be table+K)\n");
    return 2;
  }
  try {
    const TemplateBuilder builder =
        varnosk::testing::TemplateFromArguments(std::vector<std::string>(argv + 2, argv + argc));
    varnosk::testing::WriteFileBytes(argv[1], builder.bytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_template: %s\n", e.what());
    return 1;
  }
  return 0;
}
