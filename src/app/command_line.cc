// Splitting one command line into arguments.

#include "app/command_line.h"

#include "platform/platform.h"
#include "run_settings.h"

namespace varnosk {
namespace {

bool IsSeparator(char c) {
  // As a byte, so a high byte is no control code.
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

ArgumentList SplitCommandLine(std::string_view line, std::string programPath) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoting = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          i += 2;  // a pair is dropped and leaves the quoting alone
          continue;
        }
        quoting = !quoting;
        ++i;
        continue;
      }
      if (!quoting && IsSeparator(c)) break;
      // A kept character, whole.
      const std::size_t bytes = CharBytesAt(line, i);
      word.append(line.substr(i, bytes));
      i += bytes;
    }
    words.push_back(std::move(word));
  }

  ArgumentList arguments;
  arguments.push_back(std::move(programPath));
  // The first word is the program's name as it was typed, not an argument.
  for (std::size_t w = 1; w < words.size(); ++w) arguments.push_back(std::move(words[w]));
  return arguments;
}

ArgumentList ProgramArguments(int argc, char** argv) {
  GivenCommandLine given = ReadCommandLine(argc, argv);
  if (!given.oneLine) return std::move(given.arguments);
  return SplitCommandLine(given.line, std::move(given.programPath));
}

}  // namespace varnosk
