// Tests of the Windows platform on real files: the open that shares nothing,
// the staged edit that replaces a template in one move (also one whose full
// path passes MAX_PATH), the split of the command line the system passes, a
// run's output to each kind of handle (in a child of this program), and the
// key wait on console input records (in a child on a pseudo console, so no
// terminal is needed).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"

namespace varnosk::testing {
namespace {

// Set in the environment of a child run of this test program, which then
// prints its arguments, one a line, and ends before any test runs.
constexpr const char* kPrintArgumentsVariable = "VARNOSK_TEST_PRINT_ARGUMENTS";

const bool kChildPrintedArguments = [] {
  if (std::getenv(kPrintArgumentsVariable) == nullptr) return false;
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const std::string& argument : ProgramArguments(0, nullptr)) {
    const std::string line = argument + "\n";
    DWORD put = 0;
    ::WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
  }
  ::ExitProcess(0);
}();

// Set in the environment of a child run of this test program, which then
// runs the tool on its command line as varnosk.exe does and ends with the
// tool's exit status before any test runs.
constexpr const char* kRunToolVariable = "VARNOSK_TEST_RUN_TOOL";

const bool kChildRanTool = [] {
  if (std::getenv(kRunToolVariable) == nullptr) return false;
  const auto platform = MakeSystemPlatform();
  ::ExitProcess(static_cast<UINT>(RunProgram(*platform, ProgramArguments(0, nullptr))));
}();

// The key wait runs in a child of this program attached to a pseudo
// console: the child puts the scenario's records into its console input,
// waits for a key through the platform, and writes what is left of the input
// to the result file. Both are named in its environment.
constexpr const char* kKeyScenarioVariable = "VARNOSK_TEST_KEY_SCENARIO";
constexpr const char* kKeyResultVariable = "VARNOSK_TEST_KEY_RESULT";

// Written to the console before the wait: a character of the ANSI code
// page that is no ASCII, which the console must show as itself.
constexpr const char* kConsoleText = "Caf\xE9 au lait\n";

INPUT_RECORD Key(WORD virtualKey, char character, bool down) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.AsciiChar = character;
  return record;
}

INPUT_RECORD OtherEvent(WORD type) {
  INPUT_RECORD record = {};
  record.EventType = type;
  return record;
}

struct KeyScenario {
  const char* name;
  std::vector<INPUT_RECORD> input;
};

// Each scenario ends with a press of Z, which must be left for the next
// reader; the press before it is the one that ends the wait.
std::vector<KeyScenario> KeyScenarios() {
  const INPUT_RECORD zDown = Key('Z', 'z', true);
  const INPUT_RECORD zUp = Key('Z', 'z', false);
  return {
      {"modifiers, lock keys, releases and other events do not count",
       {Key(VK_SHIFT, 0, true), Key(VK_CONTROL, 0, true), Key(VK_MENU, 0, true),
        Key(VK_CAPITAL, 0, true), Key(VK_CAPITAL, 0, false), Key(VK_NUMLOCK, 0, true),
        Key(VK_SCROLL, 0, true), Key(VK_LSHIFT, 0, true), Key(VK_RMENU, 0, true),
        Key('Q', 'q', false), OtherEvent(MOUSE_EVENT), OtherEvent(FOCUS_EVENT),
        OtherEvent(WINDOW_BUFFER_SIZE_EVENT), OtherEvent(MENU_EVENT), Key(VK_SHIFT, 0, false),
        Key(VK_CONTROL, 0, false), Key(VK_MENU, 0, false), Key('A', 'a', true),
        Key('A', 'a', false), zDown, zUp}},
      {"a function key, which gives no character",
       {Key(VK_F1, 0, true), Key(VK_F1, 0, false), zDown, zUp}},
      {"a cursor key held with Ctrl",
       {Key(VK_CONTROL, 0, true), Key(VK_UP, 0, true), Key(VK_UP, 0, false),
        Key(VK_CONTROL, 0, false), zDown, zUp}},
      {"a letter typed with Shift",
       {Key(VK_SHIFT, 0, true), Key('A', 'A', true), Key('A', 'A', false), Key(VK_SHIFT, 0, false),
        zDown, zUp}},
  };
}

std::string Describe(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return "other event";
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  return std::string(key.bKeyDown ? "down " : "up ") + std::to_string(key.wVirtualKeyCode);
}

const bool kChildWaitedForKey = [] {
  const char* scenario = std::getenv(kKeyScenarioVariable);
  const char* resultPath = std::getenv(kKeyResultVariable);
  if (scenario == nullptr || resultPath == nullptr) return false;
  const HANDLE input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  ::SetStdHandle(STD_OUTPUT_HANDLE,
                 ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr));
  ::FlushConsoleInputBuffer(input);
  const std::vector<INPUT_RECORD> records = KeyScenarios().at(std::stoul(scenario)).input;
  DWORD written = 0;
  ::WriteConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &written);
  DWORD modeBefore = 0;
  ::GetConsoleMode(input, &modeBefore);

  std::string report;
  const auto platform = MakeSystemPlatform();
  report += platform->InputIsConsole() ? "console\n" : "no console\n";
  platform->Write(kConsoleText);
  platform->WaitForKeyPress();
  DWORD modeAfter = 0;
  ::GetConsoleMode(input, &modeAfter);
  report += modeAfter == modeBefore ? "mode kept\n" : "mode changed\n";
  DWORD left = 0;
  ::GetNumberOfConsoleInputEvents(input, &left);
  std::vector<INPUT_RECORD> rest(left);
  DWORD peeked = 0;
  if (left > 0) ::PeekConsoleInputA(input, rest.data(), left, &peeked);
  for (DWORD i = 0; i < peeked; ++i) report += Describe(rest[i]) + "\n";
  WriteFileBytes(resultPath, Bytes(report.begin(), report.end()));
  ::ExitProcess(0);
}();

std::string ModulePath() {
  char buffer[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, length);
}

// A handle on a file opened as another program would; closed at the end.
class OtherHandle {
 public:
  OtherHandle(const std::string& path, DWORD access, DWORD share)
      : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)),
        error_(::GetLastError()) {}
  ~OtherHandle() {
    if (held()) ::CloseHandle(handle_);
  }
  OtherHandle(const OtherHandle&) = delete;
  OtherHandle& operator=(const OtherHandle&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  DWORD error_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() : system_(MakeSystemPlatform()) {}

  TempDir dir_;
  std::unique_ptr<Platform> system_;
};

TEST_F(WindowsPlatformTest, TemplateHeldByAnotherHandleGivesTheOpenLine) {
  struct Row {
    const char* name;
    DWORD access;
    DWORD share;
  };
  const Row rows[] = {
      {"held for writing, sharing nothing", GENERIC_READ | GENERIC_WRITE, 0},
      {"held for reading, sharing everything", GENERIC_READ, kShareAll},
      {"held for writing, sharing everything", GENERIC_WRITE, kShareAll},
  };
  const Bytes original = TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).bytes();
  const std::string target = dir_.Put(original);
  const std::string source =
      dir_.Put(TemplateBuilder(4, 3, TypesFromCodes("CCCCCCCCCCCC")).bytes(), "source.tem");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      OtherHandle other(target, row.access, row.share);
      ASSERT_TRUE(other.held()) << other.error();
      const RunResult result = RunInProcess({target, "-t", "CCCCCCCCCCCC"});
      EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + target + "\".\n");
    }
    {
      // A source that another program holds is refused the same way.
      OtherHandle other(source, row.access, row.share);
      ASSERT_TRUE(other.held()) << other.error();
      const RunResult result = RunInProcess({target, "-f", source});
      EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + source + "\".\n");
    }
    EXPECT_EQ(ReadFileBytes(target), original);
  }
}

TEST_F(WindowsPlatformTest, OpenTemplateSharesNothingUntilClosed) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  std::unique_ptr<File> file;
  ASSERT_TRUE(system_->OpenExclusive(path, &file).ok());
  {
    OtherHandle reader(path, GENERIC_READ, kShareAll);
    EXPECT_FALSE(reader.held());
    EXPECT_EQ(reader.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // The failure of a second open names its cause on one line.
  std::unique_ptr<File> second;
  const Status refused = system_->OpenExclusive(path, &second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(refused.message().empty());
  EXPECT_EQ(refused.message().find_first_of("\r\n"), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().back(), '.') << refused.message();

  ASSERT_TRUE(file->Close().ok());
  OtherHandle reader(path, GENERIC_READ, kShareAll);
  EXPECT_TRUE(reader.held());
}

TEST_F(WindowsPlatformTest, NamesThatAreNoTemplateFile) {
  const std::string folder = dir_.File("folder.tem");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  struct Row {
    const char* name;
    std::string path;
  };
  const Row rows[] = {
      {"folder", folder},
      {"missing file", dir_.File("missing.tem")},
      {"empty name", ""},
      {"wildcard", dir_.File("*.tem")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(system_->FileExists(row.path));
    std::unique_ptr<File> file;
    EXPECT_FALSE(system_->OpenExclusive(row.path, &file).ok());
    EXPECT_EQ(file, nullptr);
  }
  // A device opens like a file but is no template.
  std::unique_ptr<File> device;
  EXPECT_FALSE(system_->OpenExclusive("NUL", &device).ok());
  EXPECT_EQ(device, nullptr);
  // Nothing was created by the attempts.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"folder.tem"});
}

TEST_F(WindowsPlatformTest, EditReplacesTheTemplateAndLeavesNoCopy) {
  // An old table longer than the new one, so the edit also cuts the file.
  const std::string path = dir_.Put(
      TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).Append(Bytes(9, 0x55)).bytes());
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));

  const RunResult result = RunInProcess({path, "-t", "CWWWCWCCWWCB"});
  EXPECT_NE(result.output.find("Changing file... done.\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(path), TemplateBuilder(4, 3, TypesFromCodes("CWWWCWCCWWCB")).bytes());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  // The new file keeps the old one's attributes and is released.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  std::unique_ptr<File> again;
  EXPECT_TRUE(system_->OpenExclusive(path, &again).ok());
}

// The access rules of the file itself, as text, or empty when none can be
// read.
std::string AccessRules(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  std::string rules;
  char* text = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    rules = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return rules;
}

// Sets the file's own access rules, inheriting none from its folder.
void SetAccessRules(const std::string& path, const char* rules) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(rules, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present) {
    ::SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
  }
  ::LocalFree(descriptor);
}

TEST_F(WindowsPlatformTest, EditKeepsTheFilesOwnAccessRules) {
  const std::string path = dir_.Put(TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes());
  // Everyone may do anything, the users of the machine may read.
  SetAccessRules(path, "D:P(A;;FA;;;WD)(A;;FR;;;BU)");
  const std::string before = AccessRules(path);
  if (before.find(";;;BU)") == std::string::npos) {
    GTEST_SKIP() << "the file system keeps no access rules: " << before;
  }
  const RunResult result = RunInProcess({path, "-t", "HHHH"});
  ASSERT_NE(result.output.find("Changing file... done.\n"), std::string::npos) << result.output;
  EXPECT_EQ(AccessRules(path), before);
}

TEST_F(WindowsPlatformTest, StagedCopyIsDiscardedOrReplacesTheFileWhole) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("HHHH")).bytes();
  const std::string path = dir_.Put(original);
  const std::uint8_t edit[] = {1, 2, 3};

  // Discarded before the replace: the copy goes, the original is untouched.
  {
    std::unique_ptr<File> file;
    ASSERT_TRUE(system_->OpenExclusive(path, &file).ok());
    std::unique_ptr<StagedFile> staged;
    ASSERT_TRUE(system_->StageCopy(path, *file, &staged).ok());
    EXPECT_EQ(dir_.List().size(), 2u);
    ASSERT_TRUE(staged->WriteAt(40, edit, sizeof edit).ok());
    staged->Discard();
    EXPECT_TRUE(file->Close().ok());
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
    EXPECT_EQ(ReadFileBytes(path), original);
  }

  // Discarded after the replace, as when a later step fails: the old
  // content comes back under the name.
  {
    std::unique_ptr<File> file;
    ASSERT_TRUE(system_->OpenExclusive(path, &file).ok());
    std::unique_ptr<StagedFile> staged;
    ASSERT_TRUE(system_->StageCopy(path, *file, &staged).ok());
    ASSERT_TRUE(staged->WriteAt(40, edit, sizeof edit).ok());
    ASSERT_TRUE(staged->Replace(*file).ok());
    staged->Discard();
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }

  // Replaced: the new content is held against other programs until Close.
  std::unique_ptr<File> file;
  ASSERT_TRUE(system_->OpenExclusive(path, &file).ok());
  std::unique_ptr<StagedFile> staged;
  ASSERT_TRUE(system_->StageCopy(path, *file, &staged).ok());
  ASSERT_TRUE(staged->WriteAt(40, edit, sizeof edit).ok());
  ASSERT_TRUE(staged->Truncate(100).ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(staged->Size(&size).ok());
  EXPECT_EQ(size, 100u);
  ASSERT_TRUE(staged->Sync().ok());
  ASSERT_TRUE(staged->Replace(*file).ok());
  ASSERT_TRUE(staged->SyncDirectory().ok());
  EXPECT_FALSE(OtherHandle(path, GENERIC_READ, kShareAll).held());
  ASSERT_TRUE(staged->Close().ok());
  EXPECT_TRUE(file->Close().ok());  // already closed by the replace

  Bytes expected(original.begin(), original.begin() + 100);
  expected[40] = 1;
  expected[41] = 2;
  expected[42] = 3;
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
}

// The working folder of this process, changed for a scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    changed_ = ::SetCurrentDirectoryA(folder.c_str()) != 0;
  }
  ~WorkingFolder() { std::filesystem::current_path(saved_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  bool changed() const { return changed_; }

 private:
  std::filesystem::path saved_;
  bool changed_ = false;
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(WindowsPlatformTest, TemplateWhoseFullPathPassesMaxPathIsEditedAndPutBack) {
  // Names as long as an argument can be, relative to a working folder deep
  // enough that the template's full path passes MAX_PATH.
  const std::string outer = dir_.File(std::string(40, 'd'));
  const std::string inner = outer + "\\" + std::string(40, 'e');
  ASSERT_TRUE(::CreateDirectoryA(outer.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(inner.c_str(), nullptr));
  struct Row {
    const char* name;
    std::string workingFolder;
    std::string argument;
    std::string fileName;
  };
  const std::string bare = std::string(251, 'n') + ".tem";
  const std::string below = std::string(210, 'n') + ".tem";
  const Row rows[] = {
      {"a bare name", inner, bare, bare},
      {"a name in the folder below, with a slash", outer, std::string(40, 'e') + "/" + below,
       below},
  };
  const Bytes original =
      TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).Append(Bytes(9, 0x55)).bytes();
  const Bytes edited = TemplateBuilder(4, 3, TypesFromCodes("CWWWCWCCWWCB")).bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.argument.size(), kMaxTextLength);
    ASSERT_GT(inner.size() + 1 + row.fileName.size(), std::size_t{MAX_PATH});
    WorkingFolder here(row.workingFolder);
    ASSERT_TRUE(here.changed());
    try {
      WriteFileBytes(row.argument, original);
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "this system makes no file whose full path passes MAX_PATH";
    }

    const RunResult result = RunInProcess({row.argument, "-t", "CWWWCWCCWWCB"});
    EXPECT_NE(result.output.find("Changing file... done.\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFileBytes(row.argument), edited);
    EXPECT_EQ(FilesIn(inner), std::vector<std::string>{row.fileName});

    // An edit undone after its replace, as when a later step fails: the
    // second name of the old content, made beside it, puts it back.
    std::unique_ptr<File> file;
    ASSERT_TRUE(system_->OpenExclusive(row.argument, &file).ok());
    std::unique_ptr<StagedFile> staged;
    const Status copied = system_->StageCopy(row.argument, *file, &staged);
    ASSERT_TRUE(copied.ok()) << copied.message();
    const std::uint8_t edit[] = {1, 2, 3};
    ASSERT_TRUE(staged->WriteAt(40, edit, sizeof edit).ok());
    const Status replaced = staged->Replace(*file);
    ASSERT_TRUE(replaced.ok()) << replaced.message();
    staged->Discard();
    EXPECT_EQ(ReadFileBytes(row.argument), edited);
    EXPECT_EQ(FilesIn(inner), std::vector<std::string>{row.fileName});
    std::filesystem::remove(row.argument);
  }
}

TEST_F(WindowsPlatformTest, ReadsAtTheEndAndPastItAreShortNotFailures) {
  const std::string path = dir_.Put(Bytes{10, 20, 30, 40, 50});
  std::unique_ptr<File> file;
  ASSERT_TRUE(system_->OpenExclusive(path, &file).ok());
  std::uint8_t buffer[8] = {};
  std::size_t read = 99;
  ASSERT_TRUE(file->ReadAt(3, buffer, sizeof buffer, &read).ok());
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[0], 40);
  EXPECT_EQ(buffer[1], 50);
  for (const std::uint64_t offset : {5u, 1000u}) {
    read = 99;
    ASSERT_TRUE(file->ReadAt(offset, buffer, sizeof buffer, &read).ok());
    EXPECT_EQ(read, 0u);
  }
  // A write past the end extends the file.
  ASSERT_TRUE(file->WriteAt(7, buffer, 1).ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  EXPECT_TRUE(file->Close().ok());
}

// Runs this test program again with the command line and returns the
// arguments the child saw.
std::vector<std::string> ChildArguments(const std::string& commandLine) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {"<no pipe>"};
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = commandLine;
  ::SetEnvironmentVariableA(kPrintArgumentsVariable, "1");
  const std::string module = ModulePath();
  const BOOL started = ::CreateProcessA(module.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableA(kPrintArgumentsVariable, nullptr);
  ::CloseHandle(writeEnd);
  if (!started) {
    ::CloseHandle(readEnd);
    return {"<not started>"};
  }

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(readEnd);

  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(output.substr(start, end - start));
  }
  return arguments;
}

TEST(WindowsProgramArgumentsTest, CommandLineIsSplitByTheToolsOwnRules) {
  ASSERT_FALSE(kChildPrintedArguments);
  const std::string module = ModulePath();
  // The C runtime would keep a quote after a backslash, and make one of a
  // pair inside quotes; the tool's rules do neither, and split at any
  // control character.
  const std::string line = "\"typed name\" plain \"two  words\" \"\" a\"\"b \"c\"\"d\" x\\\"y z\" "
                           "p\x01q\ttab \"unclosed quote";
  const std::vector<std::string> expected = {module, "plain", "two  words", "", "ab", "cd",
                                             "x\\y z", "p", "q", "tab", "unclosed quote"};
  EXPECT_EQ(SplitCommandLine(line, module), expected);
  EXPECT_EQ(ChildArguments(line), expected);
}

// Runs the tool in a child of this program, in the folder, with its output
// going to `output` (nullptr: none), which is closed here once the child has
// its own, and its error stream to the file. The child's output is read from
// `reader` when there is one. Returns the child's exit status, or -1 when it
// could not be started.
int RunToolInChild(const std::string& arguments, const std::string& folder, HANDLE output,
                   HANDLE reader, const std::string& errorPath, std::string* shown) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE errors = ::CreateFileA(errorPath.c_str(), GENERIC_WRITE, kShareAll, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (errors == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  const std::string module = ModulePath();
  std::string line = "\"" + module + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  ::SetEnvironmentVariableA(kRunToolVariable, "1");
  const BOOL started = ::CreateProcessA(module.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.c_str(), &startup, &process);
  ::SetEnvironmentVariableA(kRunToolVariable, nullptr);
  ::CloseHandle(errors);
  // The child's copy of a pipe's end is all that keeps it open now.
  if (output != nullptr) ::CloseHandle(output);
  if (!started) return -1;
  if (reader != nullptr) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      shown->append(buffer, got);
    }
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return static_cast<int>(status);
}

TEST_F(WindowsPlatformTest, RunStopsWithTheCauseWhenItsOutputCannotBeWritten) {
  ASSERT_FALSE(kChildRanTool);
  enum class Output { kFile, kPipe, kReadOnlyFile, kNone, kPipeWithoutReader };
  struct Row {
    const char* name;
    Output output;
  };
  const Row rows[] = {
      {"a file", Output::kFile},
      {"a pipe", Output::kPipe},
      {"a file open for reading only", Output::kReadOnlyFile},
      {"no output handle", Output::kNone},
      {"a pipe whose reader is gone", Output::kPipeWithoutReader},
  };
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("HHHH")).bytes();
  const Bytes edited = TemplateBuilder(2, 2, TypesFromCodes("CWCB")).bytes();
  const std::string done = "Changing file... done.\n";
  const std::string failed = "Error: cannot write to the console: ";
  // The streams' files lie apart, so the template's folder shows leftovers.
  TempDir streams;
  const std::string outputPath = streams.File("output.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  std::vector<std::string> causes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.Put(original);
    WriteFileBytes(outputPath, {});
    HANDLE output = nullptr;
    HANDLE reader = nullptr;
    switch (row.output) {
      case Output::kFile:
      case Output::kReadOnlyFile:
        output = ::CreateFileA(outputPath.c_str(),
                               row.output == Output::kFile ? GENERIC_WRITE : GENERIC_READ,
                               kShareAll, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        break;
      case Output::kPipe:
      case Output::kPipeWithoutReader:
        ASSERT_TRUE(::CreatePipe(&reader, &output, &inherit, 0));
        ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
        if (row.output == Output::kPipeWithoutReader) {
          ::CloseHandle(reader);
          reader = nullptr;
        }
        break;
      case Output::kNone:
        break;
    }
    std::string shown;
    const int status = RunToolInChild("t.tem -t CWCB", dir_.path().string(), output, reader,
                                      streams.File("errors.txt"), &shown);
    if (reader != nullptr) ::CloseHandle(reader);
    if (row.output == Output::kFile) {
      const Bytes bytes = ReadFileBytes(outputPath);
      shown.assign(bytes.begin(), bytes.end());
    }
    const Bytes errorBytes = ReadFileBytes(streams.File("errors.txt"));
    const std::string errors(errorBytes.begin(), errorBytes.end());

    if (row.output == Output::kFile || row.output == Output::kPipe) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(shown.rfind(kBanner, 0), 0u) << shown;
      EXPECT_NE(shown.find(done), std::string::npos) << shown;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(ReadFileBytes(path), edited);
    } else {
      // The banner is the first write, so nothing is opened or changed.
      EXPECT_EQ(status, 1);
      ASSERT_EQ(errors.rfind(failed, 0), 0u) << errors;
      const std::string cause = errors.substr(failed.size());
      EXPECT_GT(cause.size(), 1u) << errors;
      EXPECT_EQ(cause.find('\n'), cause.size() - 1) << errors;
      causes.push_back(cause);
      EXPECT_EQ(ReadFileBytes(outputPath), Bytes{});
      EXPECT_EQ(ReadFileBytes(path), original);
    }
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
  // Each failure is told in the system's words for its own cause.
  ASSERT_EQ(causes.size(), 3u);
  EXPECT_NE(causes[0], causes[1]);
  EXPECT_NE(causes[1], causes[2]);
  EXPECT_NE(causes[0], causes[2]);
}

// CreatePseudoConsole and its attribute, looked up at run time: they exist
// from Windows 10 1809 on.
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;

template <typename Function>
Function KernelFunction(const char* name) {
  const FARPROC found = ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

class WindowsKeyWaitTest : public ::testing::Test {
 protected:
  // Runs the scenario in a child on a pseudo console and returns the
  // child's report, or an empty text when it could not run. What the
  // console showed goes to `shown`, as the pseudo console renders it.
  std::string RunScenario(std::size_t index, std::string* shown) {
    const auto create = KernelFunction<CreatePseudoConsoleFunction>("CreatePseudoConsole");
    const auto close = KernelFunction<ClosePseudoConsoleFunction>("ClosePseudoConsole");
    if (create == nullptr || close == nullptr) return "";

    HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
    if (!::CreatePipe(&inputRead, &inputWrite, nullptr, 0)) return "";
    if (!::CreatePipe(&outputRead, &outputWrite, nullptr, 1 << 16)) return "";
    void* console = nullptr;
    const HRESULT made = create(COORD{80, 25}, inputRead, outputWrite, 0, &console);
    ::CloseHandle(inputRead);
    ::CloseHandle(outputWrite);
    if (FAILED(made)) return "";
    // The pseudo console blocks when its output is not read.
    std::thread reader([outputRead, shown] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(outputRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        shown->append(buffer, got);
      }
    });

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> listBuffer(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    ::InitializeProcThreadAttributeList(list, 1, 0, &size);
    ::UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console,
                                nullptr, nullptr);
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;

    const std::string result = dir_.File("keys.txt");
    ::SetEnvironmentVariableA(kKeyScenarioVariable, std::to_string(index).c_str());
    ::SetEnvironmentVariableA(kKeyResultVariable, result.c_str());
    const std::string module = ModulePath();
    std::string line = "\"" + module + "\"";
    PROCESS_INFORMATION process = {};
    const BOOL started =
        ::CreateProcessA(module.c_str(), line.data(), nullptr, nullptr, FALSE,
                         EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                         &process);
    ::SetEnvironmentVariableA(kKeyScenarioVariable, nullptr);
    ::SetEnvironmentVariableA(kKeyResultVariable, nullptr);

    std::string report;
    if (started) {
      // Only a guard against a wait that never ends, which fails the test.
      if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        report = "the key wait did not end\n";
      }
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(inputWrite);
    close(console);  // which ends its output
    reader.join();
    ::CloseHandle(outputRead);
    if (!started) return "";
    if (report.empty()) {
      const Bytes bytes = ReadFileBytes(result);
      report.assign(bytes.begin(), bytes.end());
    }
    return report;
  }

  TempDir dir_;
};

// The text as the pseudo console renders it, in UTF-8.
std::string AnsiAsUtf8(const std::string& text) {
  const int length = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), length)));
  const int wideLength = static_cast<int>(wide.size());
  std::string utf8(static_cast<std::size_t>(wideLength) * 3, '\0');
  utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(
      CP_UTF8, 0, wide.data(), wideLength, utf8.data(), static_cast<int>(utf8.size()), nullptr,
      nullptr)));
  return utf8;
}

TEST_F(WindowsKeyWaitTest, OneKeyPressEndsTheWaitAndIsTakenWhole) {
  ASSERT_FALSE(kChildWaitedForKey);
  const std::vector<KeyScenario> scenarios = KeyScenarios();
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    std::string shown;
    const std::string report = RunScenario(i, &shown);
    if (report.empty()) GTEST_SKIP() << "no pseudo console on this system";
    EXPECT_EQ(report, "console\nmode kept\ndown 90\nup 90\n");
    // The console shows the text in its own characters, not byte for byte.
    const std::string text(kConsoleText);
    EXPECT_NE(shown.find(AnsiAsUtf8(text.substr(0, text.size() - 1))), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace varnosk::testing
