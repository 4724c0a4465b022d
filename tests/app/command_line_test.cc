// Tests of splitting one command line into arguments: separators, quoting,
// doubled quotes, the dropped program name, characters kept whole, and
// reading arguments past the count through the run's Argument helper.

#include "app/command_line.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/parse_arguments.h"
#include "run_settings.h"

namespace varnosk::testing {
namespace {

using Words = std::vector<std::string>;

// The parts one after another. (Built up by appending: g++ 12 at -O3 sees a
// false overlap, -Wrestrict, in chains of +.)
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// A character that the code page cannot hold, kept whole in the tool's text.
std::string Kept(char32_t code) {
  std::string text(1, kWideMark);
  for (const int shift : {16, 8, 0}) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

constexpr const char* kProgramPath = "C:\\Tools\\Varnosk\\varnosk.exe";

TEST(SplitCommandLineTest, Lines) {
  struct Row {
    const char* name;
    std::string line;
    Words arguments;  // after argument 0
  };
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
    Words expected = {kProgramPath};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(SplitCommandLine(row.line, kProgramPath), expected);
  }
}

// Only the ASCII quote and the codes 1 to 32 are special: a character kept
// whole is never taken for one by one of its bytes, and characters that look
// like a quote or a blank are characters of the argument.
TEST(SplitCommandLineTest, KeptCharactersStayWhole) {
  const std::string q = Kept(0xFF02);   // a fullwidth quote
  const std::string w = Kept(0x3000);   // a wide space
  const std::string lq = Kept(0x0122);  // bytes 00 01 22: a control code and a quote
  const std::string lb = Kept(0x2020);  // bytes 00 20 20: two blanks
  const std::string e = Kept(0x1F600);
  const std::string cut = lq.substr(0, 3);
  struct Row {
    const char* name;
    std::string line;
    Words arguments;  // after argument 0
  };
  const Row rows[] = {
      {"a fullwidth quote is no quote", Cat({"v \"x.tem", q, " -1 ", q, "\""}),
       {Cat({"x.tem", q, " -1 ", q})}},
      {"fullwidth quotes outside quoting", Cat({"v x.tem", q, " -1"}), {Cat({"x.tem", q}), "-1"}},
      {"a wide space is no separator", Cat({"v a", w, "b"}), {Cat({"a", w, "b"})}},
      {"a byte 0x22 is no quote", Cat({"v a", lq, "b ", lq}), {Cat({"a", lq, "b"}), lq}},
      {"a byte 0x20 is no separator", Cat({"v a", lb, "b"}), {Cat({"a", lb, "b"})}},
      {"a character past 16 bits stays whole", Cat({"v ", e, ".tem \"", e, " x\""}),
       {Cat({e, ".tem"}), Cat({e, " x"})}},
      {"a kept character cut off at the end", Cat({"v a", cut}), {Cat({"a", cut})}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Words expected = {kProgramPath};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(SplitCommandLine(row.line, kProgramPath), expected);
  }
}

TEST(SplitCommandLineTest, EveryControlCharacterAndBlankSeparates) {
  for (int code = 1; code <= 32; ++code) {
    SCOPED_TRACE(code);
    const std::string c(1, static_cast<char>(code));
    const std::string line = "varnosk" + c + "a" + c + c + "-t" + c + "C" + c;
    EXPECT_EQ(SplitCommandLine(line, kProgramPath), (Words{kProgramPath, "a", "-t", "C"}));
    // Inside quotes the same character belongs to the argument.
    EXPECT_EQ(SplitCommandLine("varnosk \"a" + c + "b\"", kProgramPath),
              (Words{kProgramPath, "a" + c + "b"}));
  }
}

TEST(SplitCommandLineTest, ArgumentsPastTheCountAreEmpty) {
  const ArgumentList arguments = SplitCommandLine("varnosk hill01.tem -t", kProgramPath);
  ASSERT_EQ(ArgumentCount(arguments), 2u);
  EXPECT_EQ(Argument(arguments, 0), kProgramPath);
  EXPECT_EQ(Argument(arguments, 1), "hill01.tem");
  EXPECT_EQ(Argument(arguments, 2), "-t");
  EXPECT_EQ(Argument(arguments, 3), "");
  EXPECT_EQ(Argument(arguments, 100), "");

  const ArgumentList none = SplitCommandLine("", kProgramPath);
  EXPECT_EQ(ArgumentCount(none), 0u);
  EXPECT_EQ(Argument(none, 1), "");
  EXPECT_EQ(ArgumentCount(ArgumentList()), 0u);
  EXPECT_EQ(Argument(ArgumentList(), 0), "");
}

TEST(SplitCommandLineTest, ArgumentIsCutTo255Characters) {
  const std::string word(300, 'a');
  const std::string quoted = std::string(100, 'b') + " " + std::string(199, 'c');
  const ArgumentList arguments =
      SplitCommandLine("varnosk " + word + " \"" + quoted + "\" " + std::string(255, 'd'), kProgramPath);
  ASSERT_EQ(ArgumentCount(arguments), 3u);
  EXPECT_EQ(Argument(arguments, 1), std::string(255, 'a'));
  EXPECT_EQ(Argument(arguments, 2), quoted.substr(0, 255));
  EXPECT_EQ(Argument(arguments, 3), std::string(255, 'd'));
}

}  // namespace
}  // namespace varnosk::testing
