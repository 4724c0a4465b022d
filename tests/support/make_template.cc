// make_template OUT WIDTHxHEIGHT CODES: writes a template of the given size
// whose type table holds the code letters CODES (one per cell). With 1x1 and
// several codes it makes a 1x1 template with multiple entries. Used to make
// the shipped sample: make_template examples/hill01.tem 4x3 HIIIHIHHIIHC

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "support/template_builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_template OUT WIDTHxHEIGHT CODES\n");
    return 2;
  }
  try {
    const std::string size = argv[2];
    const std::size_t x = size.find('x');
    if (x == std::string::npos) throw std::invalid_argument("size must be WIDTHxHEIGHT");
    const auto width = static_cast<std::uint16_t>(std::stoul(size.substr(0, x)));
    const auto height = static_cast<std::uint16_t>(std::stoul(size.substr(x + 1)));
    const varnosk::testing::TemplateBuilder builder(width, height,
                                                    varnosk::testing::TypesFromCodes(argv[3]));
    varnosk::testing::WriteFileBytes(argv[1], builder.bytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_template: %s\n", e.what());
    return 1;
  }
  return 0;
}
