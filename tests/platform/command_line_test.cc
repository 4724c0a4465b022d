// Tests of splitting one command line into arguments: separators, quoting,
// doubled quotes, the dropped program name, the same rules for UTF-16 lines,
// and reading arguments past the count through the run's Argument helper.

#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/parse_arguments.h"

namespace varnosk::testing {
namespace {

using Words = std::vector<std::string>;
using WideWords = std::vector<std::wstring>;

// The text with each byte as a code unit of the same value.
std::wstring Widened(const std::string& text) {
  std::wstring wide;
  // Going through unsigned char keeps a high byte at its own value: where char is signed, a direct
  // cast would sign-extend it, so that 0xA0 would no longer come out as U+00A0.
  for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// Passed in as argument 0. It differs from every program name typed in the lines below, so the
// expected lists show that the typed name is dropped and this one takes its place.
constexpr const char* kProgramPath = "C:\\Tools\\Varnosk\\varnosk.exe";

TEST(SplitCommandLineTest, Lines) {
  struct Row {
    const char* name;
    std::string line;
    Words arguments;  // after argument 0
  };
  // Some literals are broken in two, as in "a\x7f" "b", because a hex escape takes in every hex
  // digit that follows and would swallow the b. In the quoting rows a doubled quote never yields a
  // quote character and leaves quoting as it was: in "a""b c" d the pair vanishes, the blank after
  // b is still quoted, and the result is ab c, then d.
  const Row rows[] = {
      {"empty line", "", {}},
      {"blanks only", "   \t ", {}},
      {"program name only", "varnosk", {}},
      {"an edit", "varnosk hill01.tem -t HIIIHIHHIIHC", {"hill01.tem", "-t", "HIIIHIHHIIHC"}},
      {"runs of blanks and tabs", "  varnosk \t hill01.tem\t\t-t   C  ", {"hill01.tem", "-t", "C"}},
      {"line ends separate", "varnosk\r\nhill01.tem\r\n", {"hill01.tem"}},
      {"DEL is no separator", "varnosk a\x7f" "b", {"a\x7f" "b"}},
      {"a high byte is no separator", "varnosk a\xa0" "b \xff", {"a\xa0" "b", "\xff"}},
      {"typed program name with a path is dropped", "C:\\Games\\varnosk.exe -l", {"-l"}},
      {"quoted program name with a blank is dropped", "\"C:\\Program Files\\varnosk.exe\" -l",
       {"-l"}},
      {"empty quoted program name is dropped", "\"\" -l", {"-l"}},
      {"quoted blank", "varnosk \"my file.tem\" -t C", {"my file.tem", "-t", "C"}},
      {"quoted tab and control characters", "varnosk \"a\tb\x01" "c\"", {"a\tb\x01" "c"}},
      {"quotes inside a word", "varnosk a\"b c\"d", {"ab cd"}},
      {"quoting across what would be two words", "varnosk a\" \"b", {"a b"}},
      {"quoted part directly after a word", "varnosk -t\"CC\"", {"-tCC"}},
      {"unclosed quote runs to the end", "varnosk \"a b  ", {"a b  "}},
      {"a lone quote is an empty argument", "varnosk \"", {""}},
      {"a lone quote after a word", "varnosk a \"", {"a", ""}},
      {"doubled quotes inside a word are dropped", "varnosk a\"\"b", {"ab"}},
      {"a pair alone is an empty argument", "varnosk \"\"", {""}},
      {"empty arguments among others", "varnosk a \"\" \"\" b", {"a", "", "", "b"}},
      {"empty argument as an option value", "varnosk hill01.tem -1 \"\" -d \"\"",
       {"hill01.tem", "-1", "", "-d", ""}},
      {"a pair inside quoting leaves quoting on", "varnosk \"a\"\"b c\" d", {"ab c", "d"}},
      {"three quotes: a pair, then quoting on", "varnosk \"\"\"a b\" c", {"a b", "c"}},
      {"four quotes: two pairs", "varnosk \"\"\"\" x", {"", "x"}},
      {"a pair at a word's end", "varnosk ab\"\" c", {"ab", "c"}},
      {"a pair after a closing quote", "varnosk \"a\"\"\" b", {"a", "b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Argument 0 is expected on every row, even for an empty line, where nothing was typed that
    // could be dropped.
    Words expected = {kProgramPath};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(SplitCommandLine(row.line, kProgramPath), expected);
    // The same line in UTF-16, each byte a code unit of its own value,
    // splits the same.
    WideWords wideExpected;
    for (const std::string& word : expected) wideExpected.push_back(Widened(word));
    // The high-byte rows matter here too: 0xA0 becomes U+00A0, a no-break space, which must stay
    // inside its argument.
    EXPECT_EQ(SplitCommandLine(Widened(row.line), Widened(kProgramPath)), wideExpected);
  }
}

// In UTF-16 only the ASCII quote and the codes 1 to 32 are special: no code
// unit is taken for one by its low byte, and characters that look like a
// quote or a blank are characters of the argument.
TEST(SplitCommandLineTest, WideLines) {
  struct Row {
    const char* name;
    std::wstring line;
    WideWords arguments;  // after argument 0
  };
  // The near misses are chosen by low byte: U+0122 and U+2022 end in 0x22 like the ASCII quote,
  // U+0120 and U+FF20 end in 0x20 like the blank. A splitter that narrowed each unit to a byte
  // would quote or split at them. U+1F600 is two code units where wchar_t has 16 bits and one
  // where it has 32; the expected literal is encoded the same way, so the row holds for both.
  const Row rows[] = {
      {"a fullwidth quote is no quote", L"v \"x.tem\uFF02 -1 \uFF02\"",
       {L"x.tem\uFF02 -1 \uFF02"}},
      {"fullwidth quotes outside quoting", L"v x.tem\uFF02 -1", {L"x.tem\uFF02", L"-1"}},
      {"a wide space is no separator", L"v a\u3000b\u00A0c", {L"a\u3000b\u00A0c"}},
      {"a low byte of 0x22 is no quote", L"v a\u0122b \u2022", {L"a\u0122b", L"\u2022"}},
      {"a low byte of 0x20 is no separator", L"v a\u0120b\uFF20c", {L"a\u0120b\uFF20c"}},
      {"a character past 16 bits stays whole", L"v \U0001F600.tem \"\U0001F600 x\"",
       {L"\U0001F600.tem", L"\U0001F600 x"}},
      {"a Polish folder", L"v U\u017Cytkownik\\map.tem -t C",
       {L"U\u017Cytkownik\\map.tem", L"-t", L"C"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WideWords expected = {L"C:\\v.exe"};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(SplitCommandLine(row.line, L"C:\\v.exe"), expected);
  }
}

TEST(SplitCommandLineTest, EveryControlCharacterAndBlankSeparates) {
  for (int code = 1; code <= 32; ++code) {
    SCOPED_TRACE(code);
    const std::string c(1, static_cast<char>(code));
    // The character stands doubled between two arguments and once at the end, so a splitter that
    // made an empty argument from a run or from a trailing separator would fail.
    const std::string line = "varnosk" + c + "a" + c + c + "-t" + c + "C" + c;
    // The parentheses around the braced list keep the macro from taking its commas as separators
    // between macro arguments.
    EXPECT_EQ(SplitCommandLine(line, kProgramPath), (Words{kProgramPath, "a", "-t", "C"}));
    // Inside quotes the same character belongs to the argument.
    EXPECT_EQ(SplitCommandLine("varnosk \"a" + c + "b\"", kProgramPath),
              (Words{kProgramPath, "a" + c + "b"}));
  }
}

TEST(SplitCommandLineTest, ArgumentsPastTheCountAreEmpty) {
  const ArgumentList arguments = SplitCommandLine("varnosk hill01.tem -t", kProgramPath);
  // The count leaves out argument 0: the list holds the path, hill01.tem and -t, yet counts 2, so
  // the highest valid index equals the count.
  ASSERT_EQ(ArgumentCount(arguments), 2u);
  EXPECT_EQ(Argument(arguments, 0), kProgramPath);
  EXPECT_EQ(Argument(arguments, 1), "hill01.tem");
  EXPECT_EQ(Argument(arguments, 2), "-t");
  EXPECT_EQ(Argument(arguments, 3), "");
  EXPECT_EQ(Argument(arguments, 100), "");

  const ArgumentList none = SplitCommandLine("", kProgramPath);
  EXPECT_EQ(ArgumentCount(none), 0u);
  EXPECT_EQ(Argument(none, 1), "");
  // A list without even argument 0 also counts 0; an unsigned size minus one would wrap round to a
  // huge number here.
  EXPECT_EQ(ArgumentCount(ArgumentList()), 0u);
  EXPECT_EQ(Argument(ArgumentList(), 0), "");
}

TEST(SplitCommandLineTest, ArgumentIsCutTo255Characters) {
  const std::string word(300, 'a');
  // 300 characters with the blank at index 100, so the cut to 255 leaves 100 b, the blank and 154
  // c.
  const std::string quoted = std::string(100, 'b') + " " + std::string(199, 'c');
  const ArgumentList arguments =
      SplitCommandLine("varnosk " + word + " \"" + quoted + "\" " + std::string(255, 'd'), kProgramPath);
  // Three arguments means that the 45 characters past each cut are dropped rather than starting an
  // argument of their own, and that the closing quote beyond the cut still ends quoting; otherwise
  // the d word would join the second argument.
  ASSERT_EQ(ArgumentCount(arguments), 3u);
  EXPECT_EQ(Argument(arguments, 1), std::string(255, 'a'));
  EXPECT_EQ(Argument(arguments, 2), quoted.substr(0, 255));
  // Exactly 255 characters is the longest argument that is kept whole.
  EXPECT_EQ(Argument(arguments, 3), std::string(255, 'd'));
}

}  // namespace
}  // namespace varnosk::testing
