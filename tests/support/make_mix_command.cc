// make_mix OUT [--td] [--checksum] [--encrypted] [--names] NAME=FILE...:
// writes an archive of the files given, each under its name (or, where
// NAME is "0x" and eight hex digits, under that id and no name), in the
// order given: a Red Alert header unless --td asks for Tiberian Dawn's,
// with a checksum, an encrypted index (its key block made from random
// numbers below the game's public key) and a name list where asked. An
// archive made by it may be a FILE, for a nest. Used for the README's
// listing:
//   make_mix SNOW.MIX --names HILL01.SNO=hill01.sno SNOW.PAL=snow.pal

#include <cstdio>
#include <exception>
#include <string>

#include "support/make_mix.h"

int main(int argc, char** argv) {
  using namespace varnosk;
  using namespace varnosk::testing;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: make_mix OUT [--td] [--checksum] [--encrypted] [--names] NAME=FILE...\n");
    return 2;
  }
  MixPlan plan;
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--td") {
        plan.kind = MixKind::kTiberianDawn;
      } else if (argument == "--checksum") {
        plan.checksum = true;
      } else if (argument == "--encrypted") {
        plan.encrypted = true;
      } else if (argument == "--names") {
        plan.nameList = true;
      } else if (const std::size_t at = argument.find('='); at != std::string::npos) {
        MixFile file;
        file.name = argument.substr(0, at);
        if (ParseMixIdText(file.name, &file.id)) file.name.clear();
        file.bytes = ReadFileBytes(argument.substr(at + 1));
        plan.files.push_back(std::move(file));
      } else {
        std::fprintf(stderr, "make_mix: what is %s?\n", argument.c_str());
        return 2;
      }
    }
    WriteFileBytes(argv[1], MakeMix(plan));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_mix: %s\n", e.what());
    return 1;
  }
  return 0;
}
