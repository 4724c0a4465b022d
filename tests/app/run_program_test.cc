// Tests of whole program runs in process: the banner, the first-argument
// commands and their texts, arguments that only look like commands, illegal
// options, the run without arguments and its key wait, and which runs end
// with the closing hint and which exit status each run returns.

#include "app/run_program.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "safe_write/open_file.h"
#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"
#include "terrain/terrain_types.h"

namespace varnosk::testing {
namespace {

const std::string kHelp = TestText("help");
const std::string kExamples = TestText("examples");
const std::string kListing = TestText("listing");
const std::string kPrompt = TestText("prompt");

// The report on the 4x3 target, in an information run and in an edit run.
const std::map<std::string, std::string> kTargetFields = {
    {"cells", "12"}, {"width", "4"}, {"height", "3"}, {"multiple", "No"}, {"mask", "HIIIHIHHIIHC"}};
const std::string kTargetReport = TestText("report", kTargetFields);
const std::string kTargetEditReport = TestText("edit report", kTargetFields);

class RunProgramTest : public ::testing::Test {
 protected:
  RunProgramTest() {
    WriteFileBytes(target_, targetBytes_);
    WriteFileBytes(shortFile_, Bytes(40, 0));
    std::filesystem::create_directory(folder_);
  }

  // Runs with "@t" standing for the target's path, "@s" for a 40-byte file,
  // "@d" for a directory and "@m" for a missing file.
  RunResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> all;
    for (const std::string& argument : arguments) {
      if (argument == "@t") {
        all.push_back(target_);
      } else if (argument == "@s") {
        all.push_back(shortFile_);
      } else if (argument == "@d") {
        all.push_back(folder_);
      } else if (argument == "@m") {
        all.push_back(missing_);
      } else {
        all.push_back(argument);
      }
    }
    return RunInProcess(all);
  }

  void ExpectTargetUnchanged() { EXPECT_EQ(ReadFileBytes(target_), targetBytes_); }

  TempDir dir_;
  std::string target_ = dir_.File("hill01.tem");
  std::string shortFile_ = dir_.File("short.tem");
  std::string folder_ = dir_.File("folder.tem");
  std::string missing_ = dir_.File("missing.tem");
  TemplateBuilder targetTemplate_ = TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC"));
  Bytes targetBytes_ = targetTemplate_.bytes();
};

TEST_F(RunProgramTest, FirstArgumentCommands) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string text;
  };
  const Row rows[] = {
      {"-h", {"-h"}, kHelp},
      {"-H", {"-H"}, kHelp},
      {"/h", {"/h"}, kHelp},
      {"/H", {"/H"}, kHelp},
      {"-?", {"-?"}, kHelp},
      {"/?", {"/?"}, kHelp},
      {"-l", {"-l"}, kListing},
      {"-L", {"-L"}, kListing},
      {"-x", {"-x"}, kExamples},
      {"-X", {"-X"}, kExamples},
      {"-h ignores an edit after it", {"-h", "@t", "-t", "C"}, kHelp},
      {"/? ignores an illegal option", {"/?", "@t", "-Q"}, kHelp},
      {"-L ignores an edit after it", {"-L", "@t", "-t", "CCCCCCCCCCCC"}, kListing},
      {"-x ignores a missing file", {"-x", "@m", "-t", "C"}, kExamples},
      {"-X ignores a source", {"-X", "@t", "-f", "@t"}, kExamples},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult result = Run(row.arguments);
    EXPECT_EQ(result.output, std::string(kBanner) + row.text);
    EXPECT_EQ(result.status, 0);
    ExpectTargetUnchanged();
  }
}

// Only the whole argument counts: anything else is the target's name.
TEST_F(RunProgramTest, ArgumentsThatAreNoCommands) {
  for (const std::string argument :
       {"-help", "/l", "/x", "--h", "-hh", "-h ", " -h", "h", "l", "/-h", "-ll", "-", "?", "/"}) {
    SCOPED_TRACE(argument);
    const RunResult result = Run({argument, "-t", "C"});
    EXPECT_EQ(result.output,
              std::string(kBanner) + "Error: Input file " + argument + " not found!\n" + kClosingHint);
    EXPECT_EQ(result.status, 1);
  }
}

// A file whose name looks like a command is reported on like any target.
TEST_F(RunProgramTest, FileNamedLikeACommandIsATarget) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  struct Restore {
    std::filesystem::path path;
    ~Restore() { std::filesystem::current_path(path); }
  } restore{previous};

  for (const std::string name : {"-help", "--h", "-hx"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(name, targetBytes_);
    const RunResult result = RunInProcess({name});
    EXPECT_EQ(result.output, std::string(kBanner) + kTargetReport);
    EXPECT_EQ(result.status, 0);
  }
}

// An illegal option ends the run before any type text, default character
// or template is looked at: one line, the hint, and the file untouched.
TEST_F(RunProgramTest, IllegalOptions) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string letter;
  };
  const Row rows[] = {
      {"-Q after an edit", {"-t", "C", "-Q"}, "q"},
      {"-Q alone", {"-Q"}, "q"},
      {"-z in lower case", {"-z", "-t", "C"}, "z"},
      {"--", {"--"}, "-"},
      {"-? is no option after the target", {"-?"}, "?"},
      {"-L is no option after the target", {"-L"}, "l"},
      {"a high byte is printed as it is", {"-\xC9"}, "\xC9"},
      {"a character the code page cannot hold is '?'", {std::string("-\0\x01\x5C", 4)}, "?"},
      {"a bad type text is not examined", {"-t", "QQQ", "-q"}, "q"},
      {"a bad default is not examined", {"-d", "Z", "-q"}, "q"},
      {"a missing source is not looked for", {"-f", "@m", "-Y"}, "y"},
      {"a bad source is not opened", {"-f", "@s", "-Y"}, "y"},
      {"an edit that would match is not applied", {"-t", "CCCCCCCCCCCC", "-W"}, "w"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {"@t"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.output,
              std::string(kBanner) + "Error: Illegal parameter '" + row.letter + "'\n" + kClosingHint);
    EXPECT_EQ(result.status, 1);
    ExpectTargetUnchanged();
  }
}

// Records what the console held when the wait began.
class KeyPlatform : public CapturePlatform {
 public:
  using CapturePlatform::CapturePlatform;
  void WaitForKeyPress() override {
    CapturePlatform::WaitForKeyPress();
    outputAtWait = output;
  }
  std::string outputAtWait;
};

TEST_F(RunProgramTest, NoArgumentShowsHelpAndPrompt) {
  const std::string before = std::string(kBanner) + kHelp + "\n" + kPrompt;
  const auto system = MakeSystemPlatform();
  {
    SCOPED_TRACE("input is no console: no wait");
    KeyPlatform platform(*system);
    platform.console = false;
    EXPECT_EQ(RunProgram(platform, {"varnosk"}), 0);
    EXPECT_EQ(platform.output, before + "\n");
    EXPECT_EQ(platform.keyWaits, 0);
  }
  {
    SCOPED_TRACE("console: one wait, after the prompt, before the line end");
    KeyPlatform platform(*system);
    platform.console = true;
    EXPECT_EQ(RunProgram(platform, {"varnosk"}), 0);
    EXPECT_EQ(platform.keyWaits, 1);
    EXPECT_EQ(platform.outputAtWait, before);
    EXPECT_EQ(platform.output, before + "\n");
  }
  {
    SCOPED_TRACE("through RunInProcess");
    const RunResult result = RunInProcess({});
    EXPECT_EQ(result.output, before + "\n");
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(RunProgramTest, FirstArgumentCommandsDoNotWait) {
  const auto system = MakeSystemPlatform();
  for (const std::string command : {"-h", "-l", "-x"}) {
    SCOPED_TRACE(command);
    KeyPlatform platform(*system);
    platform.console = true;
    EXPECT_EQ(RunProgram(platform, {"varnosk", command}), 0);
    EXPECT_EQ(platform.keyWaits, 0);
  }
}

// Which runs end with the closing hint, the exit status of each, and the
// line on the error stream of each that fails: 0 and nothing there for a
// report or a finished edit, 1 and a line naming the file at fault and the
// cause for every failure the run reports, the run's output as it always
// was.
TEST_F(RunProgramTest, ClosingHintExitStatusAndErrorLine) {
  const std::string kIllegalDefault = TestText("illegal default");
  const std::string kShortSource = "Input file error: " + TestText("too short");
  const std::string kMismatch = TestText("mismatch");
  const std::string kShort = "too short for a template (41 bytes at least)";
  WriteFileBytes(dir_.File("big.tem"), TemplateBuilder(1, 1, Bytes(257, 3)).bytes());
  WriteFileBytes(dir_.File("inside.tem"),
                 TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).SetTypeTableOffset(16).bytes());
  WriteFileBytes(dir_.File("six.tem"), TemplateBuilder(3, 2, Bytes(6, 3)).bytes());
  const std::string big = dir_.File("big.tem");
  const std::string inside = dir_.File("inside.tem");
  // What the report of that template shows: its header's bytes 16 to 27.
  std::string insideMask;
  for (std::size_t i = 16; i < 28; ++i) insideMask += TypeCode(ReadFileBytes(inside)[i]);
  const std::string six = dir_.File("six.tem");
  WriteFileBytes(dir_.File("m300.tem"), TemplateBuilder(1, 1, Bytes(300, 3)).bytes());
  const std::string m300 = dir_.File("m300.tem");
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;  // after the banner
    int status;
    std::string error;   // the error stream's line, without its line end
  };
  const Row rows[] = {
      {"missing target", {"@m", "-t", "C"},
       "Error: Input file " + missing_ + " not found!\n" + kClosingHint, 1,
       CauseLine(missing_, "No such file or directory")},
      {"directory as target", {"@d"}, "Error: Input file " + folder_ + " not found!\n" + kClosingHint,
       1, CauseLine(folder_, "a folder, not a file")},
      {"empty target name", {""}, std::string("Error: Input file  not found!\n") + kClosingHint, 1,
       CauseLine("", "no name given")},
      {"illegal option", {"@t", "-t", "C", "-Qx"},
       "Error: Illegal parameter 'q'\n" + std::string(kClosingHint), 1,
       CauseLine("illegal option \"-Qx\"")},
      {"illegal default in an information run", {"@t", "-d", "Z"},
       kIllegalDefault + std::string(kClosingHint), 1,
       CauseLine("illegal default terrain type \"Z\"")},
      {"-t without text", {"@t", "-t"}, "Error: no terrain types given\n" + std::string(kClosingHint),
       1, CauseLine("no terrain types given")},
      {"illegal type text", {"@t", "-t", "CQ"},
       TestText("illegal text") + kClosingHint, 1, CauseLine("illegal code \"Q\" in the terrain types")},
      {"illegal hex text", {"@t", "-tx", "3G"},
       TestText("illegal text") + kClosingHint, 1,
       CauseLine("illegal hex digit \"G\" in the terrain types")},
      {"-f without a name", {"@t", "-f"},
       "Error: no terrain input filename given\nError: terrain input file does not exist\n" +
           std::string(kClosingHint),
       1, CauseLine("no terrain input file name given")},
      {"-f with a missing source", {"@t", "-f", "@m"},
       "Error: terrain input file does not exist\n" + std::string(kClosingHint), 1,
       CauseLine(missing_, "No such file or directory")},
      {"-f with a directory", {"@t", "-f", "@d"},
       "Error: terrain input file does not exist\n" + std::string(kClosingHint), 1,
       CauseLine(folder_, "a folder, not a file")},
      {"rejected source: no hint", {"@t", "-f", "@s"}, kShortSource, 1, CauseLine(shortFile_, kShort)},
      {"source of more than 256 types", {"@t", "-f", big},
       TestText("source too long"), 1, CauseLine(big, "257 terrain types, more than 256")},
      {"source of another size", {"@t", "-f", six},
       kTargetEditReport + kMismatch, 1,
       CauseLine(target_, "6 terrain types from " + QuoteName(six) + " for 12 cells")},
      {"rejected target: no hint", {"@s", "-t", "C"}, "Error: " + TestText("too short"), 1,
       CauseLine(shortFile_, kShort)},
      {"rejected target in an information run", {"@s"}, "Error: " + TestText("too short"), 1,
       CauseLine(shortFile_, kShort)},
      {"count mismatch: no hint", {"@t", "-t", "CCI"}, kTargetEditReport + std::string(kMismatch),
       1, CauseLine(target_, "3 terrain types for 12 cells")},
      {"table inside the header", {inside, "-t", "CCCCCCCCCCCC"},
       TestText("edit report", {{"cells", "12"}, {"width", "4"}, {"height", "3"},
                                {"multiple", "No"}, {"mask", insideMask}}) +
           "Error: the terrain type table lies inside the header!\n",
       1, CauseLine(inside, "its terrain type table lies inside the header")},
      {"padding past 256 entries", {m300, "-t!", "C"},
       TestText("edit report", {{"cells", "300"}, {"width", "1"}, {"height", "1"},
                                {"multiple", "Yes"}, {"mask", "C"}}) +
           TestText("pad refusal"),
       1, CauseLine(m300, "cannot pad the terrain types to its 300 cells (256 at most)")},
      {"information only", {"@t"}, kTargetReport, 0, ""},
      {"information only with a good default", {"@t", "-d", "I"}, kTargetReport, 0, ""},
      {"information only ignores a stray word", {"@t", "word"}, kTargetReport, 0, ""},
      {"too long a target", {std::string(256, 't'), "-t", "C"},
       "Error: argument 1 is longer than 255 characters!\n" + std::string(kClosingHint), 1,
       CauseLine("argument 1 is longer than 255 characters")},
      {"too long a type text", {"@t", "-t", std::string(256, 'C')},
       "Error: argument 3 is longer than 255 characters!\n" + std::string(kClosingHint), 1,
       CauseLine("argument 3 is longer than 255 characters")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult result = Run(row.arguments);
    EXPECT_EQ(result.output, kBanner + row.output);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.errorOutput, row.error.empty() ? "" : row.error + "\n");
    ExpectTargetUnchanged();
  }
}

// Two failures in one run: a line for each, in order.
TEST_F(RunProgramTest, EachFailureHasItsLine) {
  const RunResult result = Run({"@t", "-t", "CQ", "-d", "Z"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errorOutput, CauseLine("illegal code \"Q\" in the terrain types") + "\n" +
                                    CauseLine("illegal default terrain type \"Z\"") + "\n");
}

// A name in the error stream's line is quoted as GNU tools quote names, so
// the line stays one line and its end is where the cause begins.
TEST_F(RunProgramTest, NamesAreQuotedInTheErrorLine) {
  struct Row {
    const char* name;
    std::string fileName;
    std::string quoted;
  };
  const Row rows[] = {
      {"plain", "hill01.tem", "\"hill01.tem\""},
      {"blanks", "my hill.tem", "\"my hill.tem\""},
      {"a double quote and a line end", "odd\"na\nme.tem", "\"odd\\\"na\\nme.tem\""},
      {"a backslash", "a\\b.tem", "\"a\\\\b.tem\""},
      {"a tab and a carriage return", "a\tb\r.tem", "\"a\\tb\\r.tem\""},
      {"escape", "\x1b[31mred.tem", "\"\\033[31mred.tem\""},
      {"the other named controls", "\a\b\v\f", "\"\\a\\b\\v\\f\""},
      {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\"\\001\\037\\177\""},
      {"high bytes as they are", "h\xE9\xFF.tem", "\"h\xE9\xFF.tem\""},
      {"a colon and a blank, as a cause would begin", "t.tem: No", "\"t.tem: No\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuoteName(row.fileName), row.quoted);
    const RunResult result = Run({dir_.File(row.fileName + ".missing"), "-t", "C"});
    EXPECT_EQ(result.status, 1);
    const std::string quotedPath = QuoteName(dir_.File(row.fileName + ".missing"));
    EXPECT_EQ(result.errorOutput, "varnosk: " + quotedPath + ": No such file or directory\n");
    EXPECT_EQ(result.errorOutput.find('\n'), result.errorOutput.size() - 1);
  }
  // A kept wide character is one character, whatever its bytes.
  const std::string wide = std::string("a") + kWideMark + std::string("\x00\x04\x0A", 3) + "b";
  EXPECT_EQ(QuoteName(wide), "\"" + wide + "\"");
}

// The long options of command-line tools, alone on the command line.
TEST_F(RunProgramTest, VersionAndLongHelp) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.output, "varnosk " VARNOSK_VERSION "\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.errorOutput, "");

  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.output, kHelp + TestText("long help"));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.errorOutput, "");

  // Only as written, and only alone: otherwise a name, or an illegal option.
  const std::vector<std::vector<std::string>> names = {
      {"--VERSION"}, {"--Help"}, {"--version "}, {"--versio"},
      {"--version", "x"}, {"--help", "-t", "CCCCIIIIWWWW"}};
  for (const std::vector<std::string>& arguments : names) {
    SCOPED_TRACE(arguments.size());
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.output,
              kBanner + "Error: Input file " + arguments[0] + " not found!\n" + kClosingHint);
    EXPECT_EQ(result.status, 1);
  }
  const RunResult after = Run({"@t", "--version"});
  EXPECT_EQ(after.output, kBanner + "Error: Illegal parameter '-'\n" + kClosingHint);
  EXPECT_EQ(after.errorOutput, CauseLine("illegal option \"--version\"") + "\n");
  // -h stays as it was: the banner and the help alone.
  EXPECT_EQ(Run({"-h"}).output, kBanner + kHelp);
}

// Only a run that asks to write a file keeps running when its console
// breaks, by its arguments alone; a run that only shows ends as a filter.
TEST_F(RunProgramTest, RunsThatWriteAreNotEndedByTheirConsole) {
  const struct {
    std::vector<std::string> arguments;
    bool writes;
  } rows[] = {
      {{"@t"}, false},
      {{"@t", "-d", "C"}, false},
      {{"@t", "-t", "HIIIHIHHIIHC"}, true},
      {{"@t", "-TX!", "3"}, true},
      {{"@t", "-f", "@t"}, true},
      {{"@t", "-1"}, true},
      {{"@t", "-p", "@m"}, true},
      {{"@m", "-t", "C"}, true},
      {{"@t", "-q", "-t", "C"}, false},
      {{"@t", "-d", "-t"}, false},
      {{"-l"}, false},
      {{"-h", "-t", "C"}, false},
      {{"--version"}, false},
      {{}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    EXPECT_EQ(Run(row.arguments).outputFailuresReported, row.writes);
  }
}

// A file whose name is a long option is reached through another path.
TEST_F(RunProgramTest, FileNamedLikeALongOption) {
  WriteFileBytes(dir_.File("--version"), targetBytes_);
  const RunResult result = Run({dir_.File("--version")});
  EXPECT_EQ(result.output, std::string(kBanner) + kTargetReport);
  EXPECT_EQ(result.status, 0);
}

TEST_F(RunProgramTest, TargetThatCannotBeOpened) {
  const auto system = MakeSystemPlatform();
  std::unique_ptr<File> held;
  ASSERT_TRUE(OpenFile(*system, target_, FileHold::kEdit, true, &held).ok());
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-t", "CCCCCCCCCCCC"}}) {
    const RunResult result = Run([&] {
      std::vector<std::string> arguments = {"@t"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      return arguments;
    }());
    EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + target_ + "\".\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errorOutput.rfind(CauseLine(target_, "another program "), 0), 0u)
        << result.errorOutput;
  }
  ASSERT_TRUE(held->Close().ok());
  ExpectTargetUnchanged();
}

TEST_F(RunProgramTest, SuccessfulEdit) {
  const RunResult result = Run({"@t", "-t", "ccccwwwwhhhh"});
  EXPECT_EQ(result.output, std::string(kBanner) + kTargetEditReport +
                               "Edit info:\n"
                               "---------\n"
                               "-New terrain type mask: CCCCWWWWHHHH\n"
                               "\n"
                               "Changing file... done.\n");
  EXPECT_EQ(result.status, 0);
  Bytes expected = targetBytes_;
  const Bytes table = TypesFromCodes("CCCCWWWWHHHH");
  std::copy(table.begin(), table.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(targetTemplate_.typeTableOffset()));
  EXPECT_EQ(ReadFileBytes(target_), expected);
}

// A console that stops taking output stops the run at that write: the cause
// goes to the error stream, the exit status is 1, and nothing is changed
// after it. An edit that was committed before stays; one that was not goes.
TEST_F(RunProgramTest, ConsoleThatFailsStopsTheRun) {
  const std::vector<std::string> edit = {target_, "-t", "ccccwwwwhhhh"};
  const RunResult whole = RunInProcess(edit);
  ASSERT_EQ(whole.status, 0);
  const Bytes edited = ReadFileBytes(target_);
  ASSERT_NE(edited, targetBytes_);
  for (int n = 0; n < whole.writes; ++n) {
    SCOPED_TRACE(n);
    WriteFileBytes(target_, targetBytes_);
    const RunResult result = RunInProcessFailingConsole(n, edit);
    EXPECT_EQ(result.status, 1);
    // Only the last write, " done.", comes after the commit, and its line
    // says that the edit was made.
    const bool made = n == whole.writes - 1;
    EXPECT_EQ(result.errorOutput, std::string("varnosk: cannot write to the console: No space left on device") +
                                      (made ? "; the edit was made" : "") + "\n");
    EXPECT_EQ(whole.output.compare(0, result.output.size(), result.output), 0);
    EXPECT_EQ(ReadFileBytes(target_), made ? edited : targetBytes_);
    EXPECT_EQ(dir_.List().size(), 3u);  // the target, the short file and the folder
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {}, {"-l"}, {"-h"}, {"-x"}, {target_}, {"--help"}}) {
    for (const int n : {0, 1}) {
      const RunResult result = RunInProcessFailingConsole(n, arguments);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errorOutput,
                "varnosk: cannot write to the console: No space left on device\n");
    }
  }
  const RunResult version = RunInProcessFailingConsole(0, {"--version"});
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(version.errorOutput, "varnosk: cannot write to the console: No space left on device\n");
}

}  // namespace
}  // namespace varnosk::testing
