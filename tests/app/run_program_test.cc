// Tests of whole program runs in process: the banner, the first-argument
// commands and their texts, arguments that only look like commands, illegal
// options, the run without arguments and its key wait, and which runs end
// with the closing hint and which exit status each run returns.

#include "app/run_program.h"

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

constexpr const char* kHelp =
    "Basic syntax:\n"
    "  Varnosk file -[t|f|1][x][!] [arguments] -d[x] [defaultval]\n"
    "\n"
    "Parameters:\n"
    " Types reading:\n"
    "  t: Give terrain type codes as arguments\n"
    "  f: Read terrain types from file given as argument\n"
    "  1: Force tile to 1x1 with multiple entries. Terrain type is X/0 if not given.\n"
    " Modifiers:\n"
    "  x : Read byte values (0-F) as codes.\n"
    "  ! : Don't abort if amount of cells in file and in input don't match.\n"
    " Default value:\n"
    "  d: Specify default value to fill with when using '!' mode. (Can use as -dx)\n"
    "     If not given, this defaults to Clear (3). Is never needed when using '-1'.\n"
    "\n"
    "Start with -l to list all terrain types and their codes.\n"
    "Start with -x to show explained examples.\n";

constexpr const char* kExamples =
    "Examples:\n"
    "\n"
    " Varnosk hill01.tem -t HIIIHIHHIIHC\n"
    "   Set the terrain types in 'hill01.tem' to the specified type codes.\n"
    "\n"
    " Varnosk hill01.tem -tx e888e8ee88e3\n"
    "   Set the terrain types in 'hill01.tem' to the specified type bytes.\n"
    "   Exactly the same effect as above, but can hack in normally-unused types.\n"
    "\n"
    " Varnosk hill01.tem -f! xtra0014.int -d I\n"
    "   Set the terrain types in 'hill01.tem' to the ones set in 'xtra0014.int'.\n"
    "   Continue even if the amount of cells doesn't match. If amount of cells in\n"
    "   'xtra0014.int' is less than in 'hill01.tem', pad it with 'Impassable' type.\n"
    "   Note: '!' is not needed if the types are read from a 1x1-multiple file.\n"
    "\n"
    " Varnosk arro0001.int -1\n"
    "   Set the given tile to act as 1x1 tile with multiple entries. The terrain\n"
    "   type defaults to 0 here since no type codes/bytes are given behind the '-1'.\n";

constexpr const char* kListing =
    "Terrain types listing:\n"
    "-------------------------------------------------------------------------------\n"
    " Code  Byte  Description\n"
    "-------------------------------------------------------------------------------\n"
    "  X     0    Filler tile, or [Clear] terrain on 1x1 sets with multiple tiles.\n"
    "  C     3    [Clear] Normal clear terrain.\n"
    "  B     6    [Beach] Sandy beach. Can't be built on.\n"
    "  I     8    [Rock]  Impassable terrain.\n"
    "  R     9    [Road]  Units move faster on this terrain.\n"
    "  W     A    [Water] Ships can travel over this.\n"
    "  V     B    [River] Ships normally can't travel over this.\n"
    "  H     E    [Rough] Rough terrain. Can't be built on.\n"
    "-------------------------------------------------------------------------------\n";

constexpr const char* kPrompt = "Press any key to continue. . . ";

constexpr const char* kTargetReport =
    "File info:\n"
    "---------\n"
    "Number of cells:    12\n"
    "Tileset dimensions: 4x3\n"
    "Is 1x1-multiple:    No\n"
    "Terrain type mask:  HIIIHIHHIIHC\n";

constexpr const char* kTargetEditReport =
    "Output file info:\n"
    "----------------\n"
    "Number of cells:    12\n"
    "Tileset dimensions: 4x3\n"
    "Is 1x1-multiple:    No\n"
    "Terrain type mask:  HIIIHIHHIIHC\n"
    "\n";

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
    const char* text;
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

// Which runs end with the closing hint, and the exit status of each: 0 for
// a report or a finished edit, 1 for every failure the run reports.
TEST_F(RunProgramTest, ClosingHintAndExitStatus) {
  constexpr const char* kIllegalDefault = "Error: Illegal character given for default terrain type.\n";
  constexpr const char* kShortSource = "Input file error: file is too short to contain a TMP header\n";
  constexpr const char* kMismatch =
      "ERROR: Amount of cells in input and output does not match. Use the '!' modifier\n"
      "to ignore this, and use '-d' to speficy a default to fill with.\n";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;  // after the banner
    int status;
  };
  const Row rows[] = {
      {"missing target", {"@m", "-t", "C"},
       "Error: Input file " + missing_ + " not found!\n" + kClosingHint, 1},
      {"directory as target", {"@d"}, "Error: Input file " + folder_ + " not found!\n" + kClosingHint,
       1},
      {"empty target name", {""}, std::string("Error: Input file  not found!\n") + kClosingHint, 1},
      {"illegal default in an information run", {"@t", "-d", "Z"},
       kIllegalDefault + std::string(kClosingHint), 1},
      {"-t without text", {"@t", "-t"}, "Error: no terrain types given\n" + std::string(kClosingHint),
       1},
      {"illegal type text", {"@t", "-t", "CQ"},
       "Error: Illegal character(s) in terrain types string.\n" + std::string(kClosingHint), 1},
      {"-f without a name", {"@t", "-f"},
       "Error: no terrain input filename given\nError: terrain input file does not exist\n" +
           std::string(kClosingHint),
       1},
      {"-f with a missing source", {"@t", "-f", "@m"},
       "Error: terrain input file does not exist\n" + std::string(kClosingHint), 1},
      {"-f with a directory", {"@t", "-f", "@d"},
       "Error: terrain input file does not exist\n" + std::string(kClosingHint), 1},
      {"rejected source: no hint", {"@t", "-f", "@s"}, kShortSource, 1},
      {"rejected source, then an illegal default: hint", {"@t", "-f", "@s", "-d", "Q"},
       kShortSource + std::string(kIllegalDefault) + kClosingHint, 1},
      {"rejected target: no hint", {"@s", "-t", "C"},
       "Error: file is too short to contain a TMP header\n", 1},
      {"rejected target in an information run", {"@s"},
       "Error: file is too short to contain a TMP header\n", 1},
      {"count mismatch: no hint", {"@t", "-t", "CCI"}, kTargetEditReport + std::string(kMismatch),
       1},
      {"information only", {"@t"}, kTargetReport, 0},
      {"information only with a good default", {"@t", "-d", "I"}, kTargetReport, 0},
      {"information only ignores a stray word", {"@t", "word"}, kTargetReport, 0},
      {"too long a target", {std::string(256, 't'), "-t", "C"},
       "Error: argument 1 is longer than 255 characters!\n" + std::string(kClosingHint), 1},
      {"too long a type text", {"@t", "-t", std::string(256, 'C')},
       "Error: argument 3 is longer than 255 characters!\n" + std::string(kClosingHint), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult result = Run(row.arguments);
    EXPECT_EQ(result.output, kBanner + row.output);
    EXPECT_EQ(result.status, row.status);
    ExpectTargetUnchanged();
  }
}

TEST_F(RunProgramTest, TargetThatCannotBeOpened) {
  const auto system = MakeSystemPlatform();
  std::unique_ptr<File> held;
  ASSERT_TRUE(system->OpenExclusive(target_, &held).ok());
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-t", "CCCCCCCCCCCC"}}) {
    const RunResult result = Run([&] {
      std::vector<std::string> arguments = {"@t"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      return arguments;
    }());
    EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + target_ + "\".\n");
    EXPECT_EQ(result.status, 1);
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
    EXPECT_EQ(result.errorOutput, "Error: cannot write to the console: No space left on device\n");
    EXPECT_EQ(whole.output.compare(0, result.output.size(), result.output), 0);
    // Only the last write, " done.", comes after the commit.
    EXPECT_EQ(ReadFileBytes(target_), n == whole.writes - 1 ? edited : targetBytes_);
    EXPECT_EQ(dir_.List().size(), 3u);  // the target, the short file and the folder
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"-l"}, {"-h"}, {"-x"}, {target_}}) {
    for (const int n : {0, 1}) {
      const RunResult result = RunInProcessFailingConsole(n, arguments);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errorOutput,
                "Error: cannot write to the console: No space left on device\n");
    }
  }
}

}  // namespace
}  // namespace varnosk::testing
