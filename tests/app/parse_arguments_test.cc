// Tests of ResetSettings and ParseArguments: the option grammar with its
// modifiers, repeated options, values taken whatever they look like, illegal
// option letters, the not-found line for a missing target, the cut of
// over-long arguments and of the composed not-found line, and characters that
// the code page cannot hold.

#include "app/parse_arguments.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

// A record with every field away from its starting value, so that a field
// that ResetSettings forgets shows.
RunSettings DirtySettings() {
  RunSettings settings;
  settings.mode = 77;
  settings.targetName = "old target";
  settings.padFlag = true;
  settings.defaultValue = 14;
  settings.convertFlag = true;
  settings.sourceName = "old source";
  settings.typeList.entries[0] = 9;
  settings.typeList.entries[255] = 6;
  settings.typeList.count = 200;
  settings.typeText = "old text";
  settings.typeTextHex = true;
  settings.defaultChar = 'Q';
  settings.defaultHex = true;
  settings.pictureName = "old picture";
  settings.paletteName = "old palette";
  return settings;
}

class ParseArgumentsTest : public ::testing::Test {
 protected:
  ParseArgumentsTest() : system_(MakeSystemPlatform()), console_(*system_) {
    target_ = dir_.File("hill01.tem");
    WriteFileBytes(target_, TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).bytes());
  }

  // Resets a dirty record and parses argument 0, then `arguments`.
  RunSettings Parse(const std::vector<std::string>& arguments) {
    RunSettings settings = DirtySettings();
    ResetSettings(settings);
    ArgumentList all = {"varnosk"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    console_.output.clear();
    ParseArguments(settings, all, console_);
    return settings;
  }

  // The same with the existing target as argument 1 and `options` after it.
  RunSettings ParseOptions(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {target_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return Parse(arguments);
  }

  // The fields that the parser never writes keep their starting values.
  static void ExpectUntouchedByParser(const RunSettings& settings) {
    EXPECT_EQ(settings.defaultValue, 3);
    EXPECT_FALSE(settings.convertFlag);
    EXPECT_EQ(settings.typeList.count, 0);
  }

  TempDir dir_;
  std::string target_;
  std::unique_ptr<Platform> system_;
  CapturePlatform console_;
};

TEST_F(ParseArgumentsTest, ResetSettingsGivesStartingValues) {
  RunSettings settings = DirtySettings();
  ResetSettings(settings);
  EXPECT_EQ(settings.mode, 0);
  EXPECT_EQ(settings.targetName, "");
  EXPECT_FALSE(settings.padFlag);
  EXPECT_EQ(settings.defaultValue, 3);
  EXPECT_FALSE(settings.convertFlag);
  EXPECT_EQ(settings.sourceName, "");
  EXPECT_EQ(settings.typeList.count, 0);
  EXPECT_EQ(settings.typeText, "");
  EXPECT_FALSE(settings.typeTextHex);
  EXPECT_EQ(settings.defaultChar, '\0');
  EXPECT_FALSE(settings.defaultHex);
  EXPECT_EQ(settings.pictureName, "");
  EXPECT_EQ(settings.paletteName, "");
  // Only the count says how much of the list has meaning; the entries stay.
  EXPECT_EQ(settings.typeList.entries[0], 9);
  EXPECT_EQ(settings.typeList.entries[255], 6);
}

TEST_F(ParseArgumentsTest, OptionsOfAnExistingTarget) {
  struct Row {
    const char* name;
    std::vector<std::string> options;  // after the target
    RunMode mode;
    std::string typeText;
    bool typeTextHex;
    bool padFlag;
    char defaultChar;
    bool defaultHex;
    std::string sourceName;
  };
  const std::string longValue(300, 'C');
  const Row rows[] = {
      // The forms of the modifiers, one by one.
      {"target alone", {}, 4, "", false, false, '\0', false, ""},
      {"-f", {"-f", "a.tem"}, 1, "", false, false, '\0', false, "a.tem"},
      {"-fx keeps the hex flag", {"-tx", "e8", "-fx", "a.tem"}, 1, "e8", true, false, '\0', false,
       "a.tem"},
      {"-fx is -f", {"-fx", "a.tem"}, 1, "", false, false, '\0', false, "a.tem"},
      {"-f!", {"-f!", "a.tem"}, 1, "", false, true, '\0', false, "a.tem"},
      {"-F! in upper case", {"-F!", "A.TEM"}, 1, "", false, true, '\0', false, "A.TEM"},
      {"-f! with more characters", {"-f!!x", "a.tem"}, 1, "", false, true, '\0', false, "a.tem"},
      {"-t", {"-t", "CC"}, 2, "CC", false, false, '\0', false, ""},
      {"-t!", {"-t!", "CC"}, 2, "CC", false, true, '\0', false, ""},
      {"-t!x: x in second place is no hex", {"-t!x", "CC"}, 2, "CC", false, true, '\0', false, ""},
      {"-t!x keeps an earlier hex flag", {"-1x", "e", "-t!x", "CC"}, 2, "CC", true, true, '\0',
       false, ""},
      {"-tx", {"-tx", "e8"}, 2, "e8", true, false, '\0', false, ""},
      {"-tx!", {"-tx!", "e8"}, 2, "e8", true, true, '\0', false, ""},
      {"-TX! in upper case", {"-TX!", "E8"}, 2, "E8", true, true, '\0', false, ""},
      {"-txx: second modifier is no !", {"-txx", "e8"}, 2, "e8", true, false, '\0', false, ""},
      {"-tx!q: the fifth character is ignored", {"-tx!q", "e8"}, 2, "e8", true, true, '\0', false,
       ""},
      {"-t never clears the hex flag", {"-tx", "e8", "-t", "CC"}, 2, "CC", true, false, '\0', false,
       ""},
      {"-t clears the pad flag", {"-t!", "CC", "-t", "II"}, 2, "II", false, false, '\0', false, ""},
      {"-1", {"-1", "W"}, 3, "W", false, false, '\0', false, ""},
      {"-1 keeps the first character only", {"-1", "CCC"}, 3, "C", false, false, '\0', false, ""},
      {"-1!", {"-1!", "W"}, 3, "W", false, false, '\0', false, ""},
      {"-1 keeps the pad flag", {"-t!", "CC", "-1", "W"}, 3, "W", false, true, '\0', false, ""},
      {"-1x", {"-1x", "e"}, 3, "e", true, false, '\0', false, ""},
      {"-1X! in upper case", {"-1X!", "E"}, 3, "E", true, false, '\0', false, ""},
      {"-1x! keeps the pad flag", {"-f!", "a.tem", "-1x!", "e"}, 3, "e", true, true, '\0', false,
       "a.tem"},
      {"-1 clears the hex flag", {"-tx", "e8", "-1", "C"}, 3, "C", false, false, '\0', false, ""},
      {"-d", {"-d", "I"}, 4, "", false, false, 'I', false, ""},
      {"-d! is -d", {"-d!", "I"}, 4, "", false, false, 'I', false, ""},
      {"-dx", {"-dx", "8"}, 4, "", false, false, '8', true, ""},
      {"-DX in upper case, value kept as given", {"-DX", "e"}, 4, "", false, false, 'e', true, ""},
      {"-d clears the default's hex flag", {"-dx", "8", "-d", "I"}, 4, "", false, false, 'I', false,
       ""},
      {"-d keeps the first character only", {"-d", "Ixyz"}, 4, "", false, false, 'I', false, ""},
      {"-d keeps mode, pad and hex flags", {"-tx!", "e8", "-d", "I"}, 2, "e8", true, true, 'I',
       false, ""},

      // Values, repeats and ignored arguments.
      {"a value that looks like an option", {"-t", "-f"}, 2, "-f", false, false, '\0', false, ""},
      {"-d takes an option as its value", {"-d", "-t", "CC"}, 4, "", false, false, '-', false, ""},
      {"-1 as the last argument", {"-1"}, 3, "", false, false, '\0', false, ""},
      {"-1 as the last argument keeps an earlier text", {"-t", "HHH", "-1"}, 3, "HHH", false,
       false, '\0', false, ""},
      {"-d as the last argument", {"-d"}, 4, "", false, false, '\0', false, ""},
      {"-dx as the last argument sets only the flag", {"-dx"}, 4, "", false, false, '\0', true, ""},
      {"-t as the last argument", {"-t"}, 2, "", false, false, '\0', false, ""},
      {"-f as the last argument", {"-f"}, 1, "", false, false, '\0', false, ""},
      {"the last of -t and -f sets the mode", {"-t", "C", "-f", "xtra0014.int"}, 1, "C", false,
       false, '\0', false, "xtra0014.int"},
      {"-t after -f! clears the pad flag", {"-f!", "a.tem", "-t", "C"}, 2, "C", false, false, '\0',
       false, "a.tem"},
      {"-1x then -t keeps the hex flag", {"-1x", "e", "-t", "C"}, 2, "C", true, false, '\0', false,
       ""},
      {"a later -f wins", {"-f", "a.tem", "-f", "b.tem"}, 1, "", false, false, '\0', false,
       "b.tem"},
      {"a stray word is ignored", {"xtra0014.int", "-t", "C"}, 2, "C", false, false, '\0', false,
       ""},
      {"a lone - is ignored", {"-"}, 4, "", false, false, '\0', false, ""},
      {"a lone - before an option", {"-", "-t", "C"}, 2, "C", false, false, '\0', false, ""},
      {"an empty argument is ignored", {"", "-t", "C"}, 2, "C", false, false, '\0', false, ""},

      // Empty values: a quoted empty argument after -1 or -d counts as none.
      {"-t with an empty value", {"-t", "CC", "-t", ""}, 2, "", false, false, '\0', false, ""},
      {"-f with an empty value", {"-f", "a.tem", "-f", ""}, 1, "", false, false, '\0', false, ""},
      {"-1 with an empty value", {"-1", ""}, 3, "", false, false, '\0', false, ""},
      {"-1 with an empty value keeps the text", {"-t", "CC", "-1", ""}, 3, "CC", false, false,
       '\0', false, ""},
      {"-d with an empty value", {"-d", ""}, 4, "", false, false, '\0', false, ""},
      {"-dx with an empty value keeps the character", {"-d", "I", "-dx", ""}, 4, "", false, false,
       'I', true, ""},
      {"the empty value is taken, the next is no value", {"-d", "", "I"}, 4, "", false, false,
       '\0', false, ""},

      // Illegal letters end the scan; what came before stays recorded.
      {"--", {"--"}, -301, "", false, false, '\0', false, ""},
      {"-z stops the scan", {"-z", "-t", "C"}, -378, "", false, false, '\0', false, ""},
      {"-Q is lower-cased", {"-Q"}, -369, "", false, false, '\0', false, ""},
      {"-x is no option here", {"-x"}, -376, "", false, false, '\0', false, ""},
      {"-h is no option here", {"-h", "CC"}, -360, "", false, false, '\0', false, ""},
      {"earlier options stay recorded", {"-f", "a.tem", "-t!", "C", "-Q", "-d", "I"}, -369, "C",
       false, true, '\0', false, "a.tem"},
      {"an illegal option as a value is a value", {"-t", "-Q"}, 2, "-Q", false, false, '\0', false,
       ""},
      {"-2", {"-2"}, -306, "", false, false, '\0', false, ""},
      {"-!", {"-!", "C"}, -289, "", false, false, '\0', false, ""},
      {"a blank as the letter", {"- t", "C"}, -288, "", false, false, '\0', false, ""},
      {"a high byte as the letter is not folded", {"-\xC9"}, -(256 + 0xC9), "", false, false,
       '\0', false, ""},
      {"the highest letter code", {"-\xFF"}, -511, "", false, false, '\0', false, ""},
      {"a control character as the letter", {"-\x01"}, -257, "", false, false, '\0', false, ""},

      // 255 characters are the most an argument may have, and are kept.
      {"a -t value of 255", {"-t", std::string(255, 'C')}, 2, std::string(255, 'C'), false, false,
       '\0', false, ""},
      {"a -f value of 255", {"-f", std::string(255, 'C')}, 1, "", false, false, '\0', false,
       std::string(255, 'C')},
      {"an option of 255", {"-tx!" + std::string(251, 'q'), "e"}, 2, "e", true, true, '\0', false,
       ""},
      // An argument that is never read is not checked.
      {"a long value after an illegal option", {"-Q", longValue}, -369, "", false, false, '\0',
       false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = ParseOptions(row.options);
    EXPECT_EQ(console_.output, "");
    EXPECT_EQ(settings.mode, row.mode);
    EXPECT_EQ(settings.targetName, target_);
    EXPECT_EQ(settings.typeText, row.typeText);
    EXPECT_EQ(settings.typeTextHex, row.typeTextHex);
    EXPECT_EQ(settings.padFlag, row.padFlag);
    EXPECT_EQ(settings.defaultChar, row.defaultChar);
    EXPECT_EQ(settings.defaultHex, row.defaultHex);
    EXPECT_EQ(settings.sourceName, row.sourceName);
    ExpectUntouchedByParser(settings);
  }
}

// -p and -c take their values as every option does, and set no mode.
TEST_F(ParseArgumentsTest, PictureAndPaletteOptions) {
  struct Row {
    const char* name;
    std::vector<std::string> options;  // after the target
    RunMode mode;
    std::string picture;
    std::string palette;
  };
  const Row rows[] = {
      {"a picture of an information run", {"-p", "t.png"}, 4, "t.png", ""},
      {"a picture after an edit", {"-t", "C", "-p", "t.png", "-c", "a.pal"}, 2, "t.png", "a.pal"},
      {"upper case and modifiers", {"-P!x", "t.png", "-Cx", "a.pal"}, 4, "t.png", "a.pal"},
      {"the last value counts", {"-p", "a.png", "-p", "b.png"}, 4, "b.png", ""},
      {"an option as the value is the value", {"-p", "-t", "C"}, 4, "-t", ""},
      {"a value at the end is missing", {"-c"}, 4, "", ""},
      {"an illegal letter after them still ends the scan", {"-p", "t.png", "-q"}, -369, "t.png", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = ParseOptions(row.options);
    EXPECT_EQ(console_.output, "");
    EXPECT_EQ(settings.mode, row.mode);
    EXPECT_EQ(settings.pictureName, row.picture);
    EXPECT_EQ(settings.paletteName, row.palette);
  }
}

// A missing target: the not-found line, mode -1, and no option is read.
TEST_F(ParseArgumentsTest, MissingTarget) {
  std::filesystem::create_directory(dir_.File("folder.tem"));
  struct Row {
    const char* name;
    std::string target;
    std::string line;
  };
  const std::string missing = dir_.File("missing.tem");
  const std::string folder = dir_.File("folder.tem");
  const Row rows[] = {
      {"a missing file", missing, "Error: Input file " + missing + " not found!\n"},
      {"a directory", folder, "Error: Input file " + folder + " not found!\n"},
      {"the directory's name with a slash", folder + "/",
       "Error: Input file " + folder + "/ not found!\n"},
      {"an empty argument 1", "", "Error: Input file  not found!\n"},
      {"a relative name", "no such dir/x.tem", "Error: Input file no such dir/x.tem not found!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = Parse({row.target, "-t", "C", "-d", "I", "-Q"});
    EXPECT_EQ(console_.output, row.line);
    EXPECT_EQ(settings.mode, -1);
    EXPECT_EQ(settings.targetName, row.target);
    EXPECT_EQ(settings.typeText, "");
    EXPECT_EQ(settings.defaultChar, '\0');
    EXPECT_FALSE(settings.padFlag);
    ExpectUntouchedByParser(settings);
  }
}

TEST_F(ParseArgumentsTest, NoArgumentOneAtAll) {
  RunSettings settings = DirtySettings();
  ResetSettings(settings);
  ParseArguments(settings, {"varnosk"}, console_);
  EXPECT_EQ(console_.output, "Error: Input file  not found!\n");
  EXPECT_EQ(settings.mode, -1);
}

// The not-found line is composed in at most 255 characters: 18 before the
// name and 11 after it, so a name of up to 226 characters shows whole.
TEST_F(ParseArgumentsTest, NotFoundLineIsCutAt255Characters) {
  struct Row {
    const char* name;
    std::size_t length;
    std::string line;
  };
  const auto Name = [](std::size_t length) { return std::string(length, 'n'); };
  const Row rows[] = {
      {"226 characters fit", 226, "Error: Input file " + Name(226) + " not found!\n"},
      {"227 lose the !", 227, "Error: Input file " + Name(227) + " not found\n"},
      {"236 keep the blank", 236, "Error: Input file " + Name(236) + " \n"},
      {"237 fill the line", 237, "Error: Input file " + Name(237) + "\n"},
      {"255 are cut inside the name", 255, "Error: Input file " + Name(237) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = Parse({Name(row.length), "-t", "C"});
    EXPECT_EQ(console_.output, row.line);
    EXPECT_EQ(settings.targetName, Name(std::min<std::size_t>(row.length, 255)));
  }
}

// An argument longer than 255 characters is refused where the scan reads
// it, never cut: cut, a target's name could name another file and a type
// text could lose a code. What was recorded before it stays.
TEST_F(ParseArgumentsTest, LongArgumentIsRefused) {
  struct Row {
    const char* name;
    std::vector<std::string> options;  // after the target
    std::size_t argument;             // the one refused
  };
  const std::string longValue(256, 'C');
  const Row rows[] = {
      {"a -t value", {"-t", longValue}, 3},
      {"a -f value", {"-f", longValue}, 3},
      {"an option", {"-tx!" + std::string(252, 'q'), "e"}, 2},
      {"a stray word", {"-t", "C", longValue, "-Q"}, 4},
      {"a -d value", {"-t", "C", "-d", std::string(300, 'I')}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = ParseOptions(row.options);
    EXPECT_EQ(console_.output,
              "Error: argument " + std::to_string(row.argument) + " is longer than 255 characters!\n");
    EXPECT_EQ(settings.mode, -1);
    EXPECT_EQ(settings.defaultChar, '\0');
    ExpectUntouchedByParser(settings);
  }
}

// A long target is refused before the existence test, even when its first
// 255 characters name an existing file, which must not be edited instead.
TEST_F(ParseArgumentsTest, LongTargetIsRefusedBeforeTheExistenceTest) {
  const std::string base = dir_.path().string() + "/";
  ASSERT_LT(base.size(), 200u);
  const std::string exact = base + std::string(255 - base.size(), 'e');
  ASSERT_EQ(exact.size(), 255u);
  WriteFileBytes(exact, {1, 2, 3});
  for (const std::string& target : {exact + "-and-more.tem", std::string(300, 'n')}) {
    SCOPED_TRACE(target.size());
    RunSettings settings = Parse({target, "-t", "C"});
    EXPECT_EQ(console_.output, "Error: argument 1 is longer than 255 characters!\n");
    EXPECT_EQ(settings.mode, -1);
    EXPECT_EQ(settings.targetName, "");
    EXPECT_EQ(settings.typeText, "");
  }
  EXPECT_EQ(ReadFileBytes(exact), (Bytes{1, 2, 3}));

  // 255 characters are kept whole.
  RunSettings settings = Parse({exact, "-t", "C"});
  EXPECT_EQ(console_.output, "");
  EXPECT_EQ(settings.mode, 2);
  EXPECT_EQ(settings.targetName, exact);
}

// A character that the code page cannot hold, as the Windows platform keeps
// it: the mark and the code point in three bytes.
std::string Kept(char32_t code) {
  std::string kept(1, kWideMark);
  for (const int shift : {16, 8, 0}) kept += static_cast<char>((code >> shift) & 0xFF);
  return kept;
}

// Such a character is one character wherever the parser counts or takes
// characters, and never a letter, a modifier or a code; its bytes (a NUL, a
// 'C', an 'x') are never read as their own.
TEST_F(ParseArgumentsTest, CharactersTheCodePageCannotHold) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    RunMode mode;
    std::string typeText;
    bool typeTextHex;
    char defaultChar;
  };
  const std::string hat = Kept(0x15C);        // S with a circumflex
  const std::string wideX = Kept(0xFF58);     // a fullwidth x
  const std::string smiley = Kept(0x1F600);   // past the 16 bits of UTF-16
  const std::string nulls = Kept(0x100);      // its code bytes hold NULs
  const Row rows[] = {
      {"an option letter", {"-" + hat, "x"}, IllegalOptionMode('?'), "", false, '\0'},
      {"a letter whose code byte is one", {"-" + Kept(0x174), "x"}, IllegalOptionMode('?'), "",
       false, '\0'},
      {"a modifier", {"-t" + wideX, "CC"}, kModeFromText, "CC", false, '\0'},
      {"after a modifier", {"-tx" + hat, "e8"}, kModeFromText, "e8", true, '\0'},
      {"a -d value", {"-d", hat}, kModeInfoOnly, "", false, '?'},
      {"a -d value whose code bytes are C", {"-d", Kept(0x4343)}, kModeInfoOnly, "", false, '?'},
      {"a -1 value keeps all of its first character", {"-1", smiley + "C"}, kModeForceMultiple,
       smiley, false, '\0'},
      {"a -t value is kept whole", {"-t", "C" + nulls + "C"}, kModeFromText, "C" + nulls + "C",
       false, '\0'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings settings = ParseOptions(row.options);
    EXPECT_EQ(console_.output, "");
    EXPECT_EQ(settings.mode, row.mode);
    EXPECT_EQ(settings.typeText, row.typeText);
    EXPECT_EQ(settings.typeTextHex, row.typeTextHex);
    EXPECT_EQ(settings.defaultChar, row.defaultChar);
  }
}

// The limit counts characters as typed, four bytes each here, and a line is
// cut between characters, never inside one.
TEST_F(ParseArgumentsTest, LimitCountsCharactersTheCodePageCannotHoldAsOne) {
  std::string typed;
  for (int i = 0; i < 255; ++i) typed += Kept(static_cast<char32_t>(0x400 + i));
  ASSERT_EQ(TextLength(typed), 255u);
  RunSettings settings = ParseOptions({"-t", typed});
  EXPECT_EQ(console_.output, "");
  EXPECT_EQ(settings.typeText, typed);

  settings = ParseOptions({"-t", typed + "C"});
  EXPECT_EQ(console_.output, "Error: argument 3 is longer than 255 characters!\n");

  // 18 characters before the name leave 237 of it.
  const std::string name = Kept(0x100) + typed.substr(0, 254 * kWideCharBytes);
  ParseArgumentsTest::Parse({name, "-t", "C"});
  EXPECT_EQ(console_.output, "Error: Input file " + name.substr(0, 237 * kWideCharBytes) + "\n");
  EXPECT_EQ(LimitText("ab" + Kept(0x100)), "ab" + Kept(0x100));
  EXPECT_EQ(LimitText(std::string(254, 'a') + Kept(0x100) + "b"),
            std::string(254, 'a') + Kept(0x100));
  EXPECT_EQ(LimitText(std::string(255, 'a') + Kept(0x100)), std::string(255, 'a'));
}

}  // namespace
}  // namespace varnosk::testing
