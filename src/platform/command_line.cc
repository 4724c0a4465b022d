// Splitting one command line into arguments.

#include "platform/command_line.h"

namespace varnosk {
namespace {

bool IsSeparator(char c) {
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
      word.push_back(c);
      ++i;
    }
    words.push_back(std::move(word));
  }

  std::vector<std::string> arguments;
  arguments.push_back(std::move(programPath));
  // The first word is the program's name as it was typed, not an argument.
  for (std::size_t w = 1; w < words.size(); ++w) arguments.push_back(std::move(words[w]));
  return arguments;
}

}  // namespace varnosk
