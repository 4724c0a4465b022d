// Splitting one command line into arguments, for either width of character.

#include "platform/command_line.h"

#include <type_traits>

namespace varnosk {
namespace {

template <class Char>
bool IsSeparator(Char c) {
  // Through the unsigned type of the same width, so a high byte is no
  // control code.
  using Unsigned = std::make_unsigned_t<Char>;
  const auto code = static_cast<Unsigned>(c);
  return code >= 1 && code <= 32;
}

template <class Char>
std::vector<std::basic_string<Char>> Split(std::basic_string_view<Char> line,
                                           std::basic_string<Char> programPath) {
  constexpr Char kQuote = static_cast<Char>('"');
  std::vector<std::basic_string<Char>> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    std::basic_string<Char> word;
    bool quoting = false;
    while (i < line.size()) {
      const Char c = line[i];
      if (c == kQuote) {
        if (i + 1 < line.size() && line[i + 1] == kQuote) {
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

  std::vector<std::basic_string<Char>> arguments;
  arguments.push_back(std::move(programPath));
  // The first word is the program's name as it was typed, not an argument.
  for (std::size_t w = 1; w < words.size(); ++w) arguments.push_back(std::move(words[w]));
  return arguments;
}

}  // namespace

ArgumentList SplitCommandLine(std::string_view line, std::string programPath) {
  return Split(line, std::move(programPath));
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line, std::wstring programPath) {
  return Split(line, std::move(programPath));
}

}  // namespace varnosk
