// Fuzzes SplitCommandLine on arbitrary text. Argument 0 is always the given
// program path, no argument holds a double quote, an argument holds a
// separator only where the line quoted, and quoting every argument again
// and splitting that line gives the same arguments back. Characters kept
// whole (their first byte 0) count as one, whatever their bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "app/command_line.h"
#include "run_settings.h"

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
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); at += varnosk::CharBytesAt(line, at)) {
    quoted = quoted || line[at] == '"';
  }
  std::string again = "varnosk";
  // A kept character cut off by the end of the line would take in the
  // quote after it.
  bool whole = true;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    for (std::size_t at = 0; at < argument.size();) {
      const std::size_t bytes = varnosk::CharBytesAt(argument, at);
      if (argument[at] != varnosk::kWideMark) {
        FUZZ_CHECK(argument[at] != '"');
        if (!quoted) FUZZ_CHECK(!IsSeparator(argument[at]));
      } else if (bytes < varnosk::kWideCharBytes) {
        whole = false;
      }
      at += bytes;
    }
    if (!quoted) FUZZ_CHECK(!argument.empty());
    again += " \"" + argument + "\"";
  }
  if (whole) FUZZ_CHECK(SplitCommandLine(again, "C:\\varnosk.exe") == arguments);
  return 0;
}
