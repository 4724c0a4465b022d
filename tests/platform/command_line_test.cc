// Tests of splitting one command line into arguments: separators, quoting,
// doubled quotes, the dropped program name, and reading arguments past the
// count through the run's Argument helper.

#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/parse_arguments.h"

namespace varnosk::testing {
namespace {

using Words = std::vector<std::string>;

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
