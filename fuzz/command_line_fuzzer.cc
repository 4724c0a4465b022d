// Fuzzes SplitCommandLine on arbitrary text. Argument 0 is always the given
// program path, no argument holds a double quote, an argument holds a
// separator only where the line quoted, and quoting every argument again
// and splitting that line gives the same arguments back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/command_line.h"

namespace {

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnosk::SplitCommandLine;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto arguments = SplitCommandLine(line, "C:\\varnosk.exe");

  FUZZ_CHECK(!arguments.empty());
  FUZZ_CHECK(arguments[0] == "C:\\varnosk.exe");
  const bool quoted = line.find('"') != std::string_view::npos;
  std::string again = "varnosk";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    FUZZ_CHECK(argument.find('"') == std::string::npos);
    if (!quoted) {
      FUZZ_CHECK(!argument.empty());
      for (const char c : argument) FUZZ_CHECK(!IsSeparator(c));
    }
    again += " \"" + argument + "\"";
  }
  FUZZ_CHECK(SplitCommandLine(again, "C:\\varnosk.exe") == arguments);
  return 0;
}
