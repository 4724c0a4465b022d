// Tests of the Windows platform on real files: the holds that share nothing
// (or only reading, for a source), names that are no file, the new file that
// goes with the process until it takes the name, a replace while the
// template is held (polled by another program meanwhile, or mapped), the
// security descriptor and attributes an edit keeps, a template whose full
// path passes MAX_PATH, names in every script through the real command line
// (in a child of this program), names in the long form used as written,
// device names, characters counted as characters on every code page (in a
// copy of this program that asks for that code page), the line ends in
// CR LF, the split of that line, Ctrl+C and
// Ctrl+Break before and after the new file has its name (a helper child on
// a pseudo console sends them), a run's output to each kind of handle, and
// the key wait on console input records (in a child on a pseudo console, so
// no terminal is needed).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/command_line.h"
#include "archive/entry_file.h"
#include "platform/platform.h"
#include "safe_write/open_file.h"
#include "safe_write/safe_write.h"
#include "run_settings.h"
#include "support/capture_platform.h"
#include "support/decoded_picture.h"
#include "support/fault_platform.h"
#include "support/platform_wrapper.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"

namespace varnosk::testing {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kControlCExit = 0xC000013A;

// Names of events shared with a child, unique to this test process.
std::wstring EventName(const wchar_t* what) {
  return std::wstring(L"Local\\varnosk-test-") + what + L"-" +
         std::to_wstring(::GetCurrentProcessId());
}

// Set in the environment of a child run of this test program, which then
// prints its arguments, one a line in hex (a kept character's bytes may
// hold a line end), and ends before any test runs.
constexpr const char* kPrintArgumentsVariable = "VARNOSK_TEST_PRINT_ARGUMENTS";

std::string Hex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// A character the code page cannot hold in one byte, as the tool keeps it.
std::string Kept(char32_t code) {
  std::string kept(1, kWideMark);
  for (const int shift : {16, 8, 0}) kept += static_cast<char>((code >> shift) & 0xFF);
  return kept;
}

// The text with its line ends in CR LF, as the tool writes it on Windows.
std::string Crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

const bool kChildPrintedArguments = [] {
  if (std::getenv(kPrintArgumentsVariable) == nullptr) return false;
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const std::string& argument : ProgramArguments(0, nullptr)) {
    const std::string line = Hex(argument) + "\n";
    DWORD put = 0;
    ::WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
  }
  ::ExitProcess(0);
}();

// Set in the environment of a child run of this test program, which then
// prints the ANSI code page it runs in and ends before any test runs.
constexpr const char* kPrintCodePageVariable = "VARNOSK_TEST_PRINT_CODE_PAGE";

const bool kChildPrintedCodePage = [] {
  if (std::getenv(kPrintCodePageVariable) == nullptr) return false;
  const std::string line = std::to_string(::GetACP());
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &put, nullptr);
  ::ExitProcess(0);
}();

// Set in the environment of a child run of this test program, which then
// runs the tool on its command line as varnosk.exe does and ends with the
// tool's exit status before any test runs. With kPauseAtVariable ("KIND N",
// a fault kind's name and a call number) the run stops before that call of
// the platform, signals the event kPausedEvent, waits until a console event
// has reached this process, and goes on.
constexpr const char* kRunToolVariable = "VARNOSK_TEST_RUN_TOOL";
constexpr const char* kPauseAtVariable = "VARNOSK_TEST_PAUSE_AT";
constexpr const char* kParentVariable = "VARNOSK_TEST_PARENT";
constexpr const char* kOnConsoleVariable = "VARNOSK_TEST_ON_CONSOLE";

// With kEndAtVariable ("N") the run is ended from outside, as
// TerminateProcess or a crash ends it, right before the Nth call of the
// platform counted from the staging of its write, after it has written
// "ended before KIND N" to its error stream; it then ends with kEndedExit.
// kUnsupportedVariable lists the kinds of staging moves, by name and with
// commas between, that answer that the system cannot make them.
constexpr const char* kEndAtVariable = "VARNOSK_TEST_END_AT";
constexpr const char* kUnsupportedVariable = "VARNOSK_TEST_UNSUPPORTED";
constexpr UINT kEndedExit = 0xDEAD;

FaultKind KindNamed(const std::string& name) {
  for (const FaultKind each : AllFaultKinds()) {
    if (name == FaultKindName(each)) return each;
  }
  return FaultKind::kOpen;
}

HANDLE arrivedEvent = nullptr;

// Called before the platform's own handler: notes the event and hands it on.
BOOL WINAPI NoteConsoleEvent(DWORD) {
  ::SetEvent(arrivedEvent);
  return FALSE;
}

std::wstring ParentEventName(const wchar_t* what) {
  const char* parent = std::getenv(kParentVariable);
  return std::wstring(L"Local\\varnosk-test-") + what + L"-" +
         std::wstring(parent, parent + std::strlen(parent));
}

const bool kChildRanTool = [] {
  if (std::getenv(kRunToolVariable) == nullptr) return false;
  if (std::getenv(kOnConsoleVariable) != nullptr) {
    // The streams of the console this child was started on, whatever it
    // was handed.
    for (const auto& [stream, name] : {std::pair{STD_INPUT_HANDLE, L"CONIN$"},
                                       std::pair{STD_OUTPUT_HANDLE, L"CONOUT$"},
                                       std::pair{STD_ERROR_HANDLE, L"CONOUT$"}}) {
      ::SetStdHandle(stream, ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    }
  }
  const auto platform = MakeSystemPlatform();
  const char* pause = std::getenv(kPauseAtVariable);
  const char* endAt = std::getenv(kEndAtVariable);
  if (pause == nullptr && endAt == nullptr) {
    ::ExitProcess(static_cast<UINT>(RunProgram(*platform, ProgramArguments(0, nullptr))));
  }
  if (pause == nullptr) {
    FaultPlatform faults(*platform);
    if (const char* names = std::getenv(kUnsupportedVariable)) {
      std::string list(names);
      for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) faults.Unsupport(KindNamed(list.substr(start, end - start)));
        start = end + 1;
      }
    }
    const int last = std::stoi(endAt);
    bool staged = false;
    int counted = 0;
    faults.beforeCall = [&](FaultKind call, int n) {
      if (call == FaultKind::kStage) staged = true;
      if (!staged || ++counted != last) return;
      const std::string line =
          std::string("ended before ") + FaultKindName(call) + " " + std::to_string(n) + "\n";
      DWORD put = 0;
      ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                  &put, nullptr);
      ::TerminateProcess(::GetCurrentProcess(), kEndedExit);
    };
    ::ExitProcess(static_cast<UINT>(RunProgram(faults, ProgramArguments(0, nullptr))));
  }
  const std::string at(pause);
  const FaultKind kind = KindNamed(at.substr(0, at.find(' ')));
  const int number = std::stoi(at.substr(at.find(' ') + 1));
  const HANDLE paused = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ParentEventName(L"paused").c_str());
  arrivedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
  FaultPlatform faults(*platform);
  faults.beforeCall = [&](FaultKind call, int n) {
    if (call != kind || n != number) return;
    ::SetEvent(paused);
    // Only a guard against a helper that never sends the event.
    ::WaitForSingleObject(arrivedEvent, 60000);
  };
  ::ExitProcess(static_cast<UINT>(RunProgram(faults, ProgramArguments(0, nullptr))));
}();

// Set in the environment of a helper child of this test program on a
// pseudo console: it starts the tool as a child of its own on that console
// (the line in kHelperLineVariable, in kHelperFolderVariable), waits until
// the tool has paused, sends the console event kHelperEventVariable names
// (0: Ctrl+C, 1: Ctrl+Break) to every process on the console, and writes the
// tool's exit status to the file kHelperResultVariable names.
constexpr const char* kHelperEventVariable = "VARNOSK_TEST_HELPER_EVENT";
constexpr const wchar_t* kHelperLineVariable = L"VARNOSK_TEST_HELPER_LINE";
constexpr const wchar_t* kHelperFolderVariable = L"VARNOSK_TEST_HELPER_FOLDER";
constexpr const wchar_t* kHelperResultVariable = L"VARNOSK_TEST_HELPER_RESULT";

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, length);
}

void WriteWholeFile(const std::wstring& path, const std::string& text) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  ::CloseHandle(file);
}

const bool kChildSentEvent = [] {
  const char* event = std::getenv(kHelperEventVariable);
  if (event == nullptr) return false;
  const HANDLE paused = ::OpenEventW(SYNCHRONIZE, FALSE, ParentEventName(L"paused").c_str());
  std::wstring line = Variable(kHelperLineVariable);
  const std::wstring folder = Variable(kHelperFolderVariable);
  ::SetEnvironmentVariableA(kHelperEventVariable, nullptr);
  ::SetEnvironmentVariableA(kRunToolVariable, "1");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string result = "not started";
  // Ctrl+Break goes to a process group of its own; Ctrl+C to the console's.
  const bool breaking = std::string(event) == "1";
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                       breaking ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, folder.c_str(), &startup,
                       &process)) {
    HANDLE both[2] = {paused, process.hProcess};
    if (::WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0) {
      // Not for this helper itself; the tool keeps what it was started with.
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      ::GenerateConsoleCtrlEvent(breaking ? CTRL_BREAK_EVENT : CTRL_C_EVENT,
                                 breaking ? process.dwProcessId : 0);
    }
    result = "did not end";
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      DWORD status = 0;
      ::GetExitCodeProcess(process.hProcess, &status);
      result = std::to_string(status);
    } else {
      ::TerminateProcess(process.hProcess, 1);
    }
  }
  WriteWholeFile(Variable(kHelperResultVariable), result);
  ::ExitProcess(0);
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

std::wstring ModulePath() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  return std::wstring(buffer, length);
}

bool IsWine() {
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

std::string ModulePathA() {
  char buffer[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, length);
}

// A handle on a file opened as another program would; closed at the end.
class OtherHandle {
 public:
  OtherHandle(const std::filesystem::path& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)),
        error_(::GetLastError()) {}
  ~OtherHandle() {
    if (held()) ::CloseHandle(handle_);
  }
  OtherHandle(const OtherHandle&) = delete;
  OtherHandle& operator=(const OtherHandle&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  DWORD error_;
};

Bytes ReadBytes(const std::filesystem::path& path) {
  OtherHandle file(path, GENERIC_READ, kShareAll);
  if (!file.held()) return {};
  Bytes bytes;
  unsigned char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file.handle(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  const HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
}

// Every file below the folder and its bytes, by the path relative to it.
std::map<std::wstring, Bytes> Tree(const std::filesystem::path& folder) {
  std::map<std::wstring, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), folder).wstring()] = ReadBytes(entry.path());
    }
  }
  return files;
}

const Bytes kShown = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
const Bytes kEdited = TemplateBuilder(2, 2, TypesFromCodes("HIIH")).bytes();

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
    WriteFileBytes(target, original);
    {
      OtherHandle other(target, row.access, row.share);
      ASSERT_TRUE(other.held()) << other.error();
      const RunResult result = RunInProcess({target, "-t", "CCCCCCCCCCCC"});
      EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + target + "\".\n");
      EXPECT_EQ(result.errorOutput, CauseLine(target, "another program has it open") + "\n");
    }
    {
      // A source that another program holds for writing is refused the
      // same way; one that it only reads, sharing it, is read too.
      OtherHandle other(source, row.access, row.share);
      ASSERT_TRUE(other.held()) << other.error();
      const RunResult result = RunInProcess({target, "-f", source});
      if (row.access == GENERIC_READ) {
        EXPECT_EQ(result.status, 0) << result.output;
        continue;
      }
      EXPECT_EQ(result.output, std::string(kBanner) + "Error opening \"" + source + "\".\n");
    }
    EXPECT_EQ(ReadFileBytes(target), original);
  }
}

// A shown or edited template shares nothing that lets another program read
// or write it; a source is shared with readers only.
TEST_F(WindowsPlatformTest, HoldsKeepOtherProgramsOut) {
  const std::string path = dir_.Put(kShown);
  struct Row {
    const char* name;
    FileHold hold;
    bool readerGetsIn;
    bool secondReadGetsIn;
  };
  const Row rows[] = {
      {"shown", FileHold::kShow, false, false},
      {"edited", FileHold::kEdit, false, false},
      {"read as a source", FileHold::kRead, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<File> file;
    ASSERT_TRUE(OpenFile(*system_, path, row.hold, true, &file).ok());
    EXPECT_EQ(OtherHandle(path, GENERIC_READ, kShareAll).held(), row.readerGetsIn);
    const OtherHandle writer(path, GENERIC_WRITE, kShareAll);
    EXPECT_FALSE(writer.held());
    EXPECT_EQ(writer.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    std::unique_ptr<File> second;
    const Status again = OpenFile(*system_, path, FileHold::kRead, true, &second);
    EXPECT_EQ(again.ok(), row.secondReadGetsIn) << again.message();
    if (!again.ok()) {
      EXPECT_EQ(again.message(), "another program has it open");
    }
    if (second) {
      EXPECT_TRUE(second->Close().ok());
    }
    ASSERT_TRUE(file->Close().ok());
    EXPECT_TRUE(OtherHandle(path, GENERIC_READ | GENERIC_WRITE, 0).held());
  }
}

// Nothing but a regular file is opened, nor even looked into: a device, a
// pipe, a folder, a read-only file are refused with their cause for every
// hold, and the attempts create nothing.
TEST_F(WindowsPlatformTest, NamesThatAreNoTemplateFile) {
  const std::string folder = dir_.File("folder.tem");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string readOnly = dir_.Put(kShown, "read-only.tem");
  ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  // A pipe that a server waits on: an open would connect to it.
  const std::string pipeName = "\\\\.\\pipe\\varnosk-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct Row {
    const char* name;
    std::string path;
    const char* cause;  // empty: the system's words
    bool exists;
    bool readable;      // by ReadWholeFile, which holds nothing and writes nothing
  };
  const char* const kDevice = "not a regular file (a device, a pipe or a socket)";
  const Row rows[] = {
      {"folder", folder, "a folder, not a file", false, false},
      {"read-only file", readOnly, "read-only (no write permission for anyone)", true, true},
      {"missing file", dir_.File("missing.tem"), "", false, false},
      {"empty name", "", "", false, false},
      {"wildcard", dir_.File("*.tem"), "", false, false},
      {"NUL", "NUL", kDevice, true, false},
      {"CON in a folder", dir_.File("CON"), kDevice, true, false},
      {"COM1", "COM1", kDevice, true, false},
      {"COM1 with an extension", "com1.tem", kDevice, true, false},
      // Windows takes the superscript digits for digits in a device's name;
      // wine does not, and would open a file of that name.
      {"COM and a superscript one", "COM" + Kept(0xB9), kDevice, true, false},
      {"LPT and a superscript two, with an extension, in a folder",
       dir_.path().string() + "\\lpt" + Kept(0xB2) + ".tem", kDevice, true, false},
      {"COM and a superscript three, blanks before the extension", "COM" + Kept(0xB3) + "  .tem",
       kDevice, true, false},
      {"a device path", "\\\\.\\PhysicalDrive0", kDevice, true, false},
      {"a pipe", pipeName, kDevice, true, false},
      {"an object path", "\\\\?\\GLOBALROOT\\Device\\Null", kDevice, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FileExists(*system_, row.path), row.exists);
    for (const FileHold hold : {FileHold::kRead, FileHold::kShow, FileHold::kEdit}) {
      std::unique_ptr<File> file;
      const Status opened = OpenFile(*system_, row.path, hold, true, &file);
      EXPECT_FALSE(opened.ok());
      EXPECT_EQ(file, nullptr);
      if (*row.cause != '\0') {
        EXPECT_EQ(opened.message(), row.cause);
      }
    }
    std::vector<std::uint8_t> data;
    EXPECT_EQ(ReadWholeFile(*system_, row.path, 100, true, &data).ok(), row.readable);
  }
  // Nobody connected to the pipe.
  OVERLAPPED overlapped = {};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(::ConnectNamedPipe(server, &overlapped));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ::CloseHandle(server);
  ::CloseHandle(overlapped.hEvent);
  ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"folder.tem", "read-only.tem"}));
}

// A name in the long form goes to the system as it was written: a name that
// ends in a dot or a blank, which only that form can give a file, edits that
// very file and never the one whose name the system's full path would trim
// it to. Without such a file the name is not found, and a ".." in the name
// is no step up (the system refuses it as a name; wine does as Windows).
TEST_F(WindowsPlatformTest, NamesInTheLongFormAreUsedAsWritten) {
  const std::wstring folder = L"\\\\?\\" + dir_.path().wstring() + L"\\";
  ASSERT_TRUE(::CreateDirectoryW((folder + L"sub").c_str(), nullptr));
  struct Row {
    const char* name;
    std::wstring file;  // the file the name leads to, made first; or empty
    std::wstring given;
  };
  const Row rows[] = {
      {"a dot at the end", L"b.tem.", L"b.tem."},
      {"a blank at the end", L"b.tem ", L"b.tem "},
      {"two dots at the end", L"b.tem..", L"b.tem.."},
      {"a dot and a blank at the end", L"b.tem. ", L"b.tem. "},
      {"a dot at the end, no such file", L"", L"b.tem."},
      {"a blank at the end, no such file", L"", L"b.tem "},
      {"two dots at the end, no such file", L"", L"b.tem.."},
      {"a step up through a folder", L"", L"sub\\..\\b.tem"},
      {"a folder and two dots", L"", L"sub\\.."},
  };
  const std::string plain = dir_.Put(kShown, "b.tem");
  const std::string missing = RunInProcess({"zz9"}).output;
  ASSERT_NE(missing.find("Error: Input file zz9 not found!\n"), std::string::npos) << missing;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(plain, kShown);
    if (!row.file.empty()) WriteBytes(folder + row.file, kShown);
    const std::string given = dir_.File("") + std::string(row.given.begin(), row.given.end());
    const std::string name = "\\\\?\\" + given;
    const RunResult result = RunInProcess({name, "-t", "HIIH"});
    if (row.file.empty()) {
      std::string line = missing;
      line.replace(line.find("zz9"), 3, name);
      EXPECT_EQ(result.output, line);
      EXPECT_EQ(result.errorOutput, CauseLine(name, "No such file or directory") + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(dir_.List(), (std::vector<std::string>{"b.tem", "sub"}));
    } else {
      EXPECT_NE(result.output.find("Changing file... done.\n"), std::string::npos)
          << result.output;
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(ReadBytes(folder + row.file), kEdited);
      std::vector<std::string> names = {"b.tem", std::string(row.file.begin(), row.file.end()),
                                        "sub"};
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir_.List(), names);
      ASSERT_TRUE(::DeleteFileW((folder + row.file).c_str()));
    }
    EXPECT_EQ(ReadFileBytes(plain), kShown);
  }
}

FILETIME CreationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftCreationTime;
}

TEST_F(WindowsPlatformTest, EditKeepsTheAttributesAndCreationTimeAndLeavesNoCopy) {
  // An old table longer than the new one, so the edit also cuts the file.
  const std::string path = dir_.Put(
      TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).Append(Bytes(9, 0x55)).bytes());
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  const RunResult result = RunInProcess({path, "-t", "CWWWCWCCWWCB"});
  EXPECT_NE(result.output.find("Changing file... done.\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(path), TemplateBuilder(4, 3, TypesFromCodes("CWWWCWCCWWCB")).bytes());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The new file is released with the run.
  EXPECT_TRUE(OtherHandle(path, GENERIC_READ | GENERIC_WRITE, 0).held());
}

TEST_F(WindowsPlatformTest, EditKeepsTheCreationTime) {
  const std::string path = dir_.Put(kShown);
  const FILETIME old = {0x12345600, 0x01C00000};  // long ago
  {
    OtherHandle file(path, FILE_WRITE_ATTRIBUTES, kShareAll);
    ASSERT_TRUE(::SetFileTime(file.handle(), &old, nullptr, nullptr));
  }
  const FILETIME created = CreationTime(path);
  if (created.dwLowDateTime != old.dwLowDateTime || created.dwHighDateTime != old.dwHighDateTime) {
    GTEST_SKIP() << "the file system keeps no creation time of its own (wine keeps none)";
  }
  ASSERT_EQ(RunInProcess({path, "-t", "HIIH"}).status, 0);
  const FILETIME kept = CreationTime(path);
  EXPECT_EQ(kept.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(kept.dwHighDateTime, created.dwHighDateTime);
}

// What is opened is the very file that was found, through its handle: a
// file that another program puts at the name in between is never opened.
// Wine reopens a handle by its file's name, so there only the comparison
// after the open (OpenFile) keeps such a file out.
TEST_F(WindowsPlatformTest, OpenReachesTheFileFoundWhateverHasTheNameSince) {
  if (IsWine()) GTEST_SKIP() << "wine reopens a handle by its file's name";
  const std::string path = dir_.Put(kShown);
  std::unique_ptr<FoundFile> found;
  ASSERT_TRUE(system_->FindFile(path, true, &found).ok());
  FileLook looked;
  ASSERT_TRUE(found->Look(&looked).ok());
  ASSERT_TRUE(::MoveFileExA(path.c_str(), dir_.File("moved.tem").c_str(), 0));
  dir_.Put(kEdited);
  std::unique_ptr<File> file;
  ASSERT_TRUE(found->Open(FileHold::kRead, &file).ok());
  FileLook opened;
  ASSERT_TRUE(file->Look(&opened).ok());
  EXPECT_EQ(opened.identity, looked.identity);
  Bytes start(kShown.size());
  std::size_t read = 0;
  ASSERT_TRUE(file->ReadAt(0, start.data(), start.size(), &read).ok());
  EXPECT_EQ(start, kShown);
  (void)file->Close();
}

// A template whose table lies far in, behind a hole, is edited without
// filling the hole: only the data before it is copied, and the new file is
// sparse as the old one was.
TEST_F(WindowsPlatformTest, EditLeavesAHoleAHole) {
  const TemplateBuilder builder(2, 2, TypesFromCodes("CCCC"));
  const Bytes original = builder.bytes();
  const std::size_t table = builder.typeTableOffset();
  constexpr std::uint32_t kFar = 256u << 20;
  Bytes head(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(table));
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) head[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(32, kFar);
  put32(12, kFar + 4);
  const std::string path = dir_.Put(head);
  {
    OtherHandle file(path, GENERIC_READ | GENERIC_WRITE, kShareAll);
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(file.handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                                  &returned, nullptr));
    LARGE_INTEGER end = {};
    end.QuadPart = kFar;
    ASSERT_TRUE(::SetFilePointerEx(file.handle(), end, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.handle(), original.data() + table, 4, &written, nullptr));
    ASSERT_EQ(written, 4u);
  }
  const auto allocated = [](const std::string& name) {
    DWORD high = 0;
    const DWORD low = ::GetCompressedFileSizeA(name.c_str(), &high);
    return (std::uint64_t{high} << 32) | low;
  };
  // Wine tells no allocated size, and its file system calls keep no holes.
  if (allocated(path) > (16u << 20)) GTEST_SKIP() << "no holes kept, or none told of, here";
  const RunResult result = RunInProcess({path, "-t", "HIIH"});
  ASSERT_EQ(result.status, 0) << result.output;
  const Bytes edited = ReadFileBytes(path);
  ASSERT_EQ(edited.size(), kFar + 4u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), edited.begin()));
  EXPECT_EQ(Bytes(edited.begin() + std::ptrdiff_t{kFar}, edited.end()), TypesFromCodes("HIIH"));
  EXPECT_LT(allocated(path), 16u << 20);
}

// The parts of a security descriptor that the system handed out, as text;
// the descriptor is freed. Empty where there is none.
std::string TextAndFree(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  if (descriptor == nullptr) return "";
  std::string text;
  char* converted = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                             &converted, nullptr)) {
    text = converted;
    ::LocalFree(converted);
  }
  ::LocalFree(descriptor);
  return text;
}

// The security descriptor of the file itself, as text: owner, group, and
// the access list with its protection and inheritance.
std::string DescriptorText(const std::string& path) {
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  return TextAndFree(descriptor, kParts);
}

// The owner's SID as text.
std::string OwnerOf(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  char* text = nullptr;
  std::string sid;
  if (::ConvertSidToStringSidA(owner, &text)) {
    sid = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sid;
}

// Sets the file's own access list, protected from what its folder passes on.
void SetAccessList(const std::string& path, const std::string& list) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(list.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr));
  // Through the handle, as wine takes it (it keeps what SetNamedSecurityInfo
  // sets nowhere).
  const OtherHandle file(path, READ_CONTROL | WRITE_DAC, kShareAll);
  ASSERT_TRUE(file.held());
  EXPECT_TRUE(::SetKernelObjectSecurity(file.handle(),
                                        DACL_SECURITY_INFORMATION |
                                            PROTECTED_DACL_SECURITY_INFORMATION,
                                        descriptor));
  ::LocalFree(descriptor);
}

// An edit never widens access: the edited file's descriptor is the
// template's, whole. Wine keeps an access list as the file's mode bits, so
// an owner-only list is a file that only its owner may read and write there
// (0700; a file of mode 0600 reads as the same list).
TEST_F(WindowsPlatformTest, EditKeepsTheFilesSecurityDescriptor) {
  const std::string path = dir_.Put(kShown);
  const std::string owner = OwnerOf(path);
  ASSERT_FALSE(owner.empty());
  struct Row {
    const char* name;
    std::string list;
  };
  const Row rows[] = {
      {"the owner alone (0600)", "D:P(A;;FA;;;" + owner + ")"},
      {"the owner, and everyone may read", "D:P(A;;FA;;;" + owner + ")(A;;FR;;;WD)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, kShown);
    SetAccessList(path, row.list);
    const std::string before = DescriptorText(path);
    ASSERT_NE(before, "");
    if (row.list.find("WD") == std::string::npos && before.find(";;;WD)") != std::string::npos) {
      GTEST_SKIP() << "the file system keeps no owner-only access list: " << before;
    }
    const RunResult result = RunInProcess({path, "-t", "HIIH"});
    ASSERT_NE(result.output.find("Changing file... done.\n"), std::string::npos) << result.output;
    EXPECT_EQ(DescriptorText(path), before);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// The parts of the security descriptor of an open file, as text.
std::string DescriptorTextOf(HANDLE handle, SECURITY_INFORMATION parts) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  return TextAndFree(descriptor, parts);
}

// Whom the access list lets in: the SID of each entry, "!" before one that
// denies.
std::vector<std::string> EntriesOf(const std::string& list) {
  std::vector<std::string> entries;
  for (std::size_t open = list.find('('); open != std::string::npos;
       open = list.find('(', open + 1)) {
    const std::size_t close = list.find(')', open);
    const std::string entry = list.substr(open + 1, close - open - 1);
    // Built up in steps: g++ at -O3 sees a false overlap (-Wrestrict) in
    // the one-expression form.
    std::string who = entry.starts_with("D;") ? "!" : "";
    who.append(entry, entry.rfind(';') + 1, std::string::npos);
    entries.push_back(std::move(who));
  }
  return entries;
}

// While the new file is written, its access rules are its owner's alone,
// whatever the template lets others do; then it gets the template's, whole.
// (Wine keeps a list as the file's mode, and lets the system in too.)
TEST_F(WindowsPlatformTest, NewFileIsItsOwnersAloneWhileItIsWritten) {
  const std::string path = dir_.Put(kShown);
  const std::string owner = OwnerOf(path);
  ASSERT_FALSE(owner.empty());
  SetAccessList(path, "D:P(A;;FA;;;" + owner + ")(A;;FR;;;WD)");
  constexpr SECURITY_INFORMATION kAll =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::string rules = DescriptorText(path);
  ASSERT_NE(rules.find(";;;WD)"), std::string::npos) << rules;
  std::unique_ptr<File> file;
  ASSERT_TRUE(OpenFile(*system_, path, FileHold::kEdit, true, &file).ok());
  std::unique_ptr<Staging> staging;
  ASSERT_TRUE(system_->Stage(path, file.get(), true, true, &staging).ok());
  const auto made = reinterpret_cast<HANDLE>(staging->Content().SystemHandle());
  const auto expectOwnerAlone = [&] {
    const std::string list = DescriptorTextOf(made, DACL_SECURITY_INFORMATION);
    const std::vector<std::string> entries = EntriesOf(list);
    EXPECT_NE(std::find(entries.begin(), entries.end(), owner), entries.end()) << list;
    for (const std::string& entry : entries) {
      EXPECT_TRUE(entry == owner || entry == "SY" || entry.starts_with("!")) << list;
    }
  };
  expectOwnerAlone();
  ASSERT_TRUE(CopyKept(*file, *staging, kShown.size()).ok());
  ASSERT_TRUE(staging->Content().WriteAt(0, kEdited.data(), kEdited.size()).ok());
  expectOwnerAlone();
  ASSERT_TRUE(staging->CopyMetadata(true).ok());
  EXPECT_EQ(DescriptorTextOf(made, kAll), rules);
  ASSERT_TRUE(staging->Content().Close().ok());
  staging.reset();
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFileBytes(path), kShown);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The identity of what has the staged name, or all zero.
FileIdentity At(Staging& staging, StagedName name) {
  FileIdentity identity;
  EXPECT_TRUE(staging.LookAt(name, &identity).ok());
  return identity;
}

// The new file goes with its handle until it is named; from the put until
// the old content is dropped, that content has a second name, which the
// undo puts back. Each way of putting it in place, as the safe write takes
// them: the old content linked aside and the new file renamed over it, or
// the old file moved aside through its handle and the new one renamed into
// the free name.
TEST_F(WindowsPlatformTest, NewFileGoesByItselfUntilItTakesTheName) {
  const std::string path = dir_.Put(kShown);
  const std::uint8_t edit[] = {1, 2, 3};
  enum class Put { kNot, kLinkAndRenameOver, kMoveAsideAndRenameIn };
  struct Row {
    const char* name;
    Put put;
    bool undo;
  };
  const Row rows[] = {
      {"closed before it took the name", Put::kNot, false},
      {"linked aside, renamed over, undone", Put::kLinkAndRenameOver, true},
      {"linked aside, renamed over, dropped", Put::kLinkAndRenameOver, false},
      {"moved aside, renamed in, undone", Put::kMoveAsideAndRenameIn, true},
      {"moved aside, renamed in, dropped", Put::kMoveAsideAndRenameIn, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, kShown);
    std::unique_ptr<File> file;
    ASSERT_TRUE(OpenFile(*system_, path, FileHold::kEdit, true, &file).ok());
    FileLook oldLook;
    ASSERT_TRUE(file->Look(&oldLook).ok());
    const FileIdentity old = oldLook.identity;
    std::unique_ptr<Staging> staging;
    ASSERT_TRUE(system_->Stage(path, file.get(), true, true, &staging).ok());
    FileLook madeLook;
    ASSERT_TRUE(staging->Content().Look(&madeLook).ok());
    const FileIdentity made = madeLook.identity;
    EXPECT_FALSE(staging->Has(StagedName::kOwn));
    EXPECT_FALSE(staging->Has(StagedName::kAside));
    EXPECT_EQ(At(*staging, StagedName::kTarget), old);
    EXPECT_EQ(At(*staging, StagedName::kAside), FileIdentity{});
    // Beside the template, and neither of them can another program read.
    ASSERT_EQ(dir_.List().size(), 2u);
    for (const std::string& name : dir_.List()) {
      EXPECT_FALSE(OtherHandle(dir_.path() / name, GENERIC_READ, kShareAll).held()) << name;
    }
    ASSERT_TRUE(staging->CopyEarlyFlags().ok());
    ASSERT_TRUE(CopyKept(*file, *staging, kShown.size()).ok());
    ASSERT_TRUE(staging->Content().WriteAt(40, edit, sizeof edit).ok());
    ASSERT_TRUE(staging->CopyMetadata(true).ok());
    FileMetadata before;
    FileMetadata given;
    ASSERT_TRUE(file->Metadata(&before).ok());
    ASSERT_TRUE(staging->Content().Metadata(&given).ok());
    EXPECT_EQ(given, before);
    Bytes expected = kShown;
    if (row.put != Put::kNot) {
      ASSERT_TRUE(staging->NameContent().ok());
      EXPECT_TRUE(staging->Has(StagedName::kOwn));
      EXPECT_TRUE(staging->Exchange().unsupported());
      if (row.put == Put::kLinkAndRenameOver) {
        ASSERT_TRUE(staging->LinkAside().ok());
        EXPECT_EQ(At(*staging, StagedName::kAside), old);
        const Status renamed = staging->RenameOver();
        if (renamed.unsupported()) {
          // Where the system replaces no open file, nothing was changed.
          EXPECT_EQ(At(*staging, StagedName::kTarget), old);
          EXPECT_EQ(At(*staging, StagedName::kOwn), made);
          ASSERT_TRUE(staging->Remove(StagedName::kAside, At(*staging, StagedName::kAside)).ok());
          ASSERT_TRUE(staging->Remove(StagedName::kOwn, At(*staging, StagedName::kOwn)).ok());
          staging.reset();
          ASSERT_TRUE(file->Close().ok());
          EXPECT_EQ(ReadFileBytes(path), kShown);
          EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
          continue;
        }
        ASSERT_TRUE(renamed.ok()) << renamed.message();
      } else {
        ASSERT_TRUE(staging->MoveAside().ok());
        EXPECT_EQ(At(*staging, StagedName::kTarget), FileIdentity{});
        EXPECT_EQ(At(*staging, StagedName::kAside), old);
        const Status renamed = staging->RenameNoReplace();
        ASSERT_TRUE(renamed.ok()) << renamed.message();
      }
      EXPECT_FALSE(staging->Has(StagedName::kOwn));
      EXPECT_TRUE(staging->Has(StagedName::kAside));
      EXPECT_EQ(At(*staging, StagedName::kTarget), made);
      EXPECT_EQ(At(*staging, StagedName::kAside), old);
      ASSERT_TRUE(staging->SyncFolder().ok());
      // The name leads to the new file, and no other program can open it.
      EXPECT_FALSE(OtherHandle(path, GENERIC_READ, kShareAll).held());
      if (row.undo) {
        ASSERT_TRUE(staging->RenameAsideBack().ok());
        EXPECT_EQ(At(*staging, StagedName::kTarget), old);
        EXPECT_FALSE(staging->Has(StagedName::kAside));
        if (staging->Has(StagedName::kOwn)) {
          EXPECT_EQ(At(*staging, StagedName::kOwn), made);
          ASSERT_TRUE(staging->Remove(StagedName::kOwn, At(*staging, StagedName::kOwn)).ok());
        }
      } else {
        ASSERT_TRUE(staging->Remove(StagedName::kAside, At(*staging, StagedName::kAside)).ok());
        std::copy(std::begin(edit), std::end(edit), expected.begin() + 40);
      }
      EXPECT_FALSE(staging->Has(StagedName::kOwn));
      EXPECT_FALSE(staging->Has(StagedName::kAside));
    }
    ASSERT_TRUE(staging->Content().Close().ok());
    staging.reset();
    ASSERT_TRUE(file->Close().ok());
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// Another program saves at the name by renaming its own file over the
// edit, the moment before the put is undone (where the system lets it: the
// new file is shared for deletion): its file stays at the name, the old
// content keeps its hidden name, and the new file takes neither. Where no
// such save can be made, the undo puts the old content back.
TEST_F(WindowsPlatformTest, UndoLeavesASaveAtTheNameWhereItIs) {
  const std::string path = dir_.Put(kShown);
  const std::string save = path + ".save";
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "linked aside, renamed over" : "moved aside, renamed in");
    WriteFileBytes(path, kShown);
    std::unique_ptr<File> file;
    ASSERT_TRUE(OpenFile(*system_, path, FileHold::kEdit, true, &file).ok());
    FileLook oldLook;
    ASSERT_TRUE(file->Look(&oldLook).ok());
    std::unique_ptr<Staging> staging;
    ASSERT_TRUE(system_->Stage(path, file.get(), true, true, &staging).ok());
    ASSERT_TRUE(CopyKept(*file, *staging, kShown.size()).ok());
    ASSERT_TRUE(staging->NameContent().ok());
    bool put = false;
    if (link) {
      put = staging->LinkAside().ok() && staging->RenameOver().ok();
      if (!put && staging->Has(StagedName::kAside)) {
        ASSERT_TRUE(staging->Remove(StagedName::kAside, oldLook.identity).ok());
      }
    } else {
      put = staging->MoveAside().ok() && staging->RenameNoReplace().ok();
    }
    Bytes after = kShown;
    if (put) {
      WriteFileBytes(save, theirs);
      const std::wstring from = std::filesystem::path(save).wstring();
      const std::wstring to = std::filesystem::path(path).wstring();
      if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const Status back = staging->RenameAsideBack();
        EXPECT_EQ(back.kind(), StatusKind::kMovedMeanwhile) << back.message();
        EXPECT_EQ(At(*staging, StagedName::kAside), oldLook.identity);
        ASSERT_TRUE(staging->Remove(StagedName::kAside, oldLook.identity).ok());
        after = theirs;
      } else {
        std::filesystem::remove(save);
        ASSERT_TRUE(staging->RenameAsideBack().ok());
        EXPECT_EQ(At(*staging, StagedName::kTarget), oldLook.identity);
      }
    }
    if (staging->Has(StagedName::kOwn)) {
      ASSERT_TRUE(staging->Remove(StagedName::kOwn, At(*staging, StagedName::kOwn)).ok());
    }
    ASSERT_TRUE(staging->Content().Close().ok());
    staging.reset();
    ASSERT_TRUE(file->Close().ok());
    EXPECT_EQ(ReadFileBytes(path), after);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// The template stays held from its open until it has been replaced: a
// program that keeps trying to open it while the edit is committed never
// gets in, and the edit never fails for it.
TEST_F(WindowsPlatformTest, TemplatePolledByAnotherProgramAcrossTheReplace) {
  const std::string path = dir_.Put(kShown);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    WriteFileBytes(path, kShown);
    FaultPlatform faults(*system_);
    std::atomic<bool> polling = false;
    std::atomic<bool> trying = false;
    std::atomic<bool> stop = false;
    std::atomic<int> tries = 0;
    std::atomic<int> gotIn = 0;
    std::thread poller([&] {
      while (!stop) {
        trying = polling.load();
        if (!trying) continue;
        const OtherHandle other(path, GENERIC_READ, kShareAll);
        ++tries;
        if (other.held()) ++gotIn;
        trying = false;
      }
    });
    // From the flush of the new file, the last step before the replace, to
    // the drop of the old content, the first removal after the folder's
    // flush: the template is held before, and the new file after.
    bool put = false;
    faults.beforeCall = [&](FaultKind kind, int) {
      if (kind == FaultKind::kSync) {
        polling = true;
        while (tries < 1) {
        }
      }
      if (kind == FaultKind::kSyncFolder) put = true;
      if (kind == FaultKind::kRemove && put) {
        const int before = tries;
        while (tries < before + 2) {
        }
        polling = false;
        while (trying) {
        }
      }
    };
    const RunResult result = RunInProcess(faults, {path, "-t", "HIIH"});
    polling = false;
    stop = true;
    poller.join();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(gotIn, 0);
    EXPECT_EQ(ReadFileBytes(path), kEdited);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// A handle that asks only for attributes, and a view of the file mapped
// into memory, share no access that the open could refuse; where they keep
// the replace from happening, the line names the cause, and nothing is
// left. Either way the template is one whole file, old or new.
TEST_F(WindowsPlatformTest, AttributesHandleOrMappedViewDuringAnEdit) {
  const std::string path = dir_.Put(kShown);
  const std::string failed =
      "Error: cannot replace \"" + path + "\": another program has it open\n";
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "a mapped view" : "an attributes-only handle");
    WriteFileBytes(path, kShown);
    void* view = nullptr;
    std::unique_ptr<OtherHandle> attributes;
    if (mapped) {
      const OtherHandle file(path, GENERIC_READ, kShareAll);
      ASSERT_TRUE(file.held());
      const HANDLE mapping = ::CreateFileMappingW(file.handle(), nullptr, PAGE_READONLY, 0, 0, nullptr);
      ASSERT_NE(mapping, nullptr);
      view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      ::CloseHandle(mapping);
      ASSERT_NE(view, nullptr);
    } else {
      attributes = std::make_unique<OtherHandle>(path, FILE_READ_ATTRIBUTES, 0);
      ASSERT_TRUE(attributes->held());
    }
    const RunResult result = RunInProcess({path, "-t", "HIIH"});
    if (result.status == 0) {
      EXPECT_NE(result.output.find("Changing file... done.\n"), std::string::npos);
      EXPECT_EQ(ReadFileBytes(path), kEdited);
    } else {
      EXPECT_TRUE(result.output.ends_with(failed)) << result.output;
      EXPECT_EQ(ReadFileBytes(path), kShown);
    }
    if (view != nullptr) {
      // The view still shows the content it was made of.
      EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(view), static_cast<std::uint8_t*>(view) + 40),
                Bytes(kShown.begin(), kShown.begin() + 40));
      ::UnmapViewOfFile(view);
    }
    attributes.reset();
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// The working folder of this process, changed for a scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    changed_ = ::SetCurrentDirectoryW(folder.wstring().c_str()) != 0;
  }
  ~WorkingFolder() { std::filesystem::current_path(saved_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  bool changed() const { return changed_; }

 private:
  std::filesystem::path saved_;
  bool changed_ = false;
};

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

    // An edit undone after its replace, as when the folder's flush fails:
    // the old content, kept under a second name beside it, comes back.
    FaultPlatform faults(*system_);
    faults.FailCall(FaultKind::kSyncFolder, 1, "Input/output error");
    const RunResult undone = RunInProcess(faults, {row.argument, "-t", "HIIIHIHHIIHC"});
    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(faults.Calls(FaultKind::kRenameAsideBack), 1);
    EXPECT_EQ(ReadFileBytes(row.argument), edited);
    EXPECT_EQ(FilesIn(inner), std::vector<std::string>{row.fileName});
    std::filesystem::remove(row.argument);
  }
}

// A write undone after its put, as when the folder's flush fails, on each
// path of the put: the name leads to what it led to before (the old
// template, or nothing for a new picture), and nothing is left beside it.
TEST_F(WindowsPlatformTest, WriteUndoneAfterItsPutLeavesTheNameAsItWas) {
  struct Row {
    const char* name;
    std::vector<FaultKind> unsupported;
    bool picture;
  };
  const Row rows[] = {
      {"an edit, as this system puts it in place", {}, false},
      {"an edit, the old file moved aside first", {FaultKind::kRenameOver}, false},
      {"a new picture, linked at the name", {}, true},
      {"a new picture, renamed into the name", {FaultKind::kLinkAtTarget}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : dir_.List()) std::filesystem::remove(dir_.path() / name);
    const std::string path = dir_.Put(kShown);
    FaultPlatform faults(*system_);
    for (const FaultKind kind : row.unsupported) faults.Unsupport(kind);
    faults.FailCall(FaultKind::kSyncFolder, 1, "Input/output error");
    const std::vector<std::string> arguments =
        row.picture ? std::vector<std::string>{path, "-p", dir_.File("t.png")}
                    : std::vector<std::string>{path, "-t", "HIIH"};
    const RunResult undone = RunInProcess(faults, arguments);
    EXPECT_EQ(undone.status, 1) << undone.output;
    EXPECT_NE(undone.output.find("Input/output error"), std::string::npos) << undone.output;
    // Undone through the staging: the old content's name back, or the new
    // name removed.
    EXPECT_GT(faults.Calls(FaultKind::kRenameAsideBack) + faults.Calls(FaultKind::kRemove), 0);
    EXPECT_EQ(ReadFileBytes(path), kShown);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

// A look or an open that meets the name without its file, in the moment of
// another run's two-step put, where that run has put its new file in place
// by the time this one looks again: the file that has the name now is
// found and opened, never said to be missing, whether that run's old
// content has gone from its hidden name or still lies there, open in that
// run and marked to go when it ends, as its drop leaves it. The other run
// moves the old file aside before this one looks, or right after this one
// has found it and before the open, which wine makes by the name again.
TEST_F(WindowsPlatformTest, NameWithoutItsFileForAMomentIsLookedAtAgain) {
  // The other run: the old file moved to its hidden name and held there as
  // a run holds a template, then, right after this run's first look at the
  // hidden name, the new file put at the name and the old one dropped.
  class AnotherRunsPut : public PlatformWrapper {
   public:
    AnotherRunsPut(Platform& target, const TempDir& dir, bool afterFind, bool oldStays)
        : PlatformWrapper(target), dir_(dir), afterFind_(afterFind), oldStays_(oldStays) {
      if (!afterFind_) MoveAside();
    }

    Status FindFile(const std::string& name, bool followLinks,
                    std::unique_ptr<FoundFile>* found) override {
      const Status status = target().FindFile(name, followLinks, found);
      if (afterFind_ && !moved_) MoveAside();
      return status;
    }
    std::string MovedAsideName(const std::string& name) override {
      if (moved_ && !ended_) {
        ended_ = true;
        dir_.Put(kEdited);
        ::DeleteFileW(Old().wstring().c_str());
        if (!oldStays_) old_.reset();
      }
      return target().MovedAsideName(name);
    }
    void End() { old_.reset(); }

   private:
    std::filesystem::path Old() const { return dir_.path() / "~varnosk-t.tem.old"; }
    void MoveAside() {
      moved_ = true;
      ::MoveFileExW((dir_.path() / "t.tem").wstring().c_str(), Old().wstring().c_str(), 0);
      old_ = std::make_unique<OtherHandle>(Old(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                           FILE_SHARE_DELETE);
    }

    const TempDir& dir_;
    const bool afterFind_;
    const bool oldStays_;
    bool moved_ = false;
    bool ended_ = false;
    std::unique_ptr<OtherHandle> old_;
  };
  struct Row {
    const char* name;
    bool open;       // the template's open, else the look that finds it first
    bool afterFind;  // moved aside between the find and the open
    bool oldStays;
  };
  const Row rows[] = {
      {"the look, the old content gone", false, false, false},
      {"the look, the old content still at its hidden name", false, false, true},
      {"the open, the old content gone", true, false, false},
      {"the open, the old content still at its hidden name", true, false, true},
      {"the open, moved after the find, the old content gone", true, true, false},
      {"the open, moved after the find, the old content still there", true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : dir_.List()) std::filesystem::remove(dir_.path() / name);
    const std::string path = dir_.Put(kShown);
    AnotherRunsPut platform(*system_, dir_, row.afterFind, row.oldStays);
    if (!row.open) {
      const Status found = ExistingNamedFile(platform, path);
      EXPECT_TRUE(found.ok()) << found.message();
    } else if (row.afterFind && !IsWine()) {
      // Reopened through its handle, the file found is the other run's old
      // one, which that run holds.
      std::unique_ptr<File> file;
      EXPECT_EQ(OpenNamedFile(platform, path, FileHold::kShow, &file).kind(),
                StatusKind::kOpenElsewhere);
    } else {
      std::unique_ptr<File> file;
      const Status opened = OpenNamedFile(platform, path, FileHold::kShow, &file);
      EXPECT_TRUE(opened.ok()) << opened.message();
      if (opened.ok()) {
        Bytes bytes(kEdited.size());
        std::size_t read = 0;
        EXPECT_TRUE(file->ReadAt(0, bytes.data(), bytes.size(), &read).ok());
        EXPECT_EQ(bytes, kEdited);
        (void)file->Close();
      }
    }
    platform.End();
    EXPECT_EQ(ReadBytes(dir_.path() / "t.tem"), kEdited);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
}

TEST_F(WindowsPlatformTest, ReadsAtTheEndAndPastItAreShortNotFailures) {
  const std::string path = dir_.Put(Bytes{10, 20, 30, 40, 50});
  std::unique_ptr<File> file;
  ASSERT_TRUE(OpenFile(*system_, path, FileHold::kShow, true, &file).ok());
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
  // A write past the end extends the file; a cut shortens it.
  ASSERT_TRUE(file->WriteAt(7, buffer, 1).ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  ASSERT_TRUE(file->Truncate(3).ok());
  ASSERT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(file->Close().ok());
}

// Runs a child of this program with the command line, in the folder, with
// the variable set, its output and error stream going to the file, and
// returns its exit status, or -1 when it could not be started. A child that
// has not ended within a minute is ended, and gives -2.
int RunChild(const std::wstring& commandLine, const std::filesystem::path& folder,
             const char* variable, const std::filesystem::path& outputPath,
             const std::wstring& program = ModulePath()) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE output = ::CreateFileW(outputPath.wstring().c_str(), GENERIC_WRITE, kShareAll,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring line = commandLine;
  PROCESS_INFORMATION process = {};
  ::SetEnvironmentVariableA(variable, "1");
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.wstring().c_str(), &startup, &process);
  ::SetEnvironmentVariableA(variable, nullptr);
  ::CloseHandle(output);
  if (!started) return -1;
  DWORD status = static_cast<DWORD>(-2);
  if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(process.hProcess, &status);
  } else {
    ::TerminateProcess(process.hProcess, status);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return static_cast<int>(status);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The arguments a child of this program saw on the command line.
std::vector<std::string> ChildArguments(const std::wstring& commandLine, const TempDir& dir) {
  const std::filesystem::path output = dir.path() / "arguments.txt";
  if (RunChild(commandLine, dir.path(), kPrintArgumentsVariable, output) != 0) return {"<failed>"};
  const std::string text = Text(ReadBytes(output));
  std::filesystem::remove(output);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(text.substr(start, end - start));
  }
  return arguments;
}

TEST(WindowsProgramArgumentsTest, CommandLineIsReadInUtf16AndSplitByTheToolsOwnRules) {
  ASSERT_FALSE(kChildPrintedArguments);
  if (::GetACP() != 1252) GTEST_SKIP() << "the rows are for code page 1252, not " << ::GetACP();
  TempDir dir;
  // The C runtime would keep a quote after a backslash, and make one of a
  // pair inside quotes; the tool's rules do neither, and split at any
  // control character. A character of the code page is its byte there;
  // one it cannot hold, never its best-fit look-alike, is kept.
  const std::wstring line =
      L"\"typed name\" plain \"two  words\" \"\" a\"\"b \"c\"\"d\" x\\\"y z\" p\x01q\ttab "
      L"caf\u00E9 \u015Cnow.tem \"x.tem\uFF02 -1 \uFF02\" \u043A\u0430\u0440\u0442\u0430 "
      L"\u5730\u56FE \U0001F600 U\u017Cytkownik\\m \"unclosed quote";
  const std::vector<std::string> expected = {
      ProgramArguments(0, nullptr)[0], "plain", "two  words", "", "ab", "cd", "x\\y z", "p", "q",
      "tab", "caf\xE9", Kept(0x15C) + "now.tem", "x.tem" + Kept(0xFF02) + " -1 " + Kept(0xFF02),
      Kept(0x43A) + Kept(0x430) + Kept(0x440) + Kept(0x442) + Kept(0x430),
      Kept(0x5730) + Kept(0x56FE), Kept(0x1F600), "U" + Kept(0x17C) + "ytkownik\\m",
      "unclosed quote"};
  std::vector<std::string> hexExpected;
  for (const std::string& argument : expected) hexExpected.push_back(Hex(argument));
  EXPECT_EQ(ChildArguments(line, dir), hexExpected);
}

// What a redirected output shows of a name: the code page's bytes, and '?'
// for each character it cannot hold.
struct NameRow {
  const char* name;
  std::wstring path;        // relative to the test's folder
  std::string shown;        // as a redirected output shows it, in code page 1252
  std::wstring lookAlike;   // a file beside it that a best fit would reach, or empty
};

std::vector<NameRow> NameRows() {
  return {
      {"a name the code page holds", L"caf\u00E9.tem", "caf\xE9.tem", L"cafe.tem"},
      {"a best-fit look-alike beside its original", L"\u015Cnow.tem", "?now.tem", L"Snow.tem"},
      {"a fullwidth quote", L"x.tem\uFF02 -1 \uFF02", "x.tem? -1 ?", L"x.tem"},
      {"Cyrillic", L"\u043A\u0430\u0440\u0442\u0430.tem", "?????.tem", L""},
      {"Chinese", L"\u5730\u56FE.tem", "??.tem", L""},
      {"an emoji", L"\U0001F600.tem", "?.tem", L""},
      {"a Polish folder", L"U\u017Cytkownik\\map.tem", "U?ytkownik\\map.tem", L"Uzytkownik\\map.tem"},
  };
}

// Every name a user types opens that file, by its real name, as a
// relative, absolute or long path: it is shown, edited and drawn, its
// look-alike and every other file stay as they were, and the output, which
// goes to a file here, is byte for byte what the same run on a plain name
// writes (in CR LF), or shows the name with '?' for what the code page lacks.
TEST_F(WindowsPlatformTest, NamesInEveryScriptOpenTheirOwnFile) {
  ASSERT_FALSE(kChildRanTool);
  if (::GetACP() != 1252) GTEST_SKIP() << "the rows are for code page 1252, not " << ::GetACP();
  // The output of the same runs on a plain name.
  TempDir plain;
  const std::string plainPath = plain.Put(kShown, "plain.tem");
  const std::string showLine = RunInProcess({plainPath}).output;
  const std::string editLine =
      RunInProcess({plainPath, "-t", "HIIH", "-p", plain.File("plain.png")}).output;
  ASSERT_NE(editLine.find("Writing picture (no palette: grey)... done.\n"), std::string::npos)
      << editLine;
  const std::string missing = RunInProcess({"zz9"}).output;
  ASSERT_NE(missing.find("Error: Input file zz9 not found!"), std::string::npos) << missing;

  TempDir streams;
  const std::filesystem::path outputPath = streams.path() / "output.txt";
  const std::wstring module = L"\"" + ModulePath() + L"\" ";
  const std::filesystem::path folder = dir_.path();
  const std::wstring absolute = folder.wstring() + L"\\";
  for (const NameRow& row : NameRows()) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::filesystem::path target = folder / row.path;
    std::filesystem::create_directories(target.parent_path());
    if (!row.lookAlike.empty()) {
      std::filesystem::create_directories((folder / row.lookAlike).parent_path());
      WriteBytes(folder / row.lookAlike, kEdited);
    }
    struct Form {
      const char* name;
      std::wstring prefix;
    };
    const Form forms[] = {{"relative", L""}, {"absolute", absolute}, {"long", L"\\\\?\\" + absolute}};
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name);
      WriteBytes(target, kShown);
      std::filesystem::remove(folder / (row.path + L".png"));
      const std::map<std::wstring, Bytes> before = Tree(folder);
      const std::wstring name = L"\"" + form.prefix + row.path + L"\"";
      EXPECT_EQ(RunChild(module + name, folder, kRunToolVariable, outputPath), 0);
      EXPECT_EQ(Text(ReadBytes(outputPath)), Crlf(showLine));
      EXPECT_EQ(Tree(folder), before);

      EXPECT_EQ(RunChild(module + name + L" -t HIIH -p " + L"\"" + form.prefix + row.path +
                             L".png\"",
                         folder, kRunToolVariable, outputPath),
                0);
      EXPECT_EQ(Text(ReadBytes(outputPath)), Crlf(editLine));
      std::map<std::wstring, Bytes> expected = before;
      expected[row.path] = kEdited;
      std::map<std::wstring, Bytes> after = Tree(folder);
      ASSERT_EQ(after.count(row.path + L".png"), 1u);
      EXPECT_GT(DecodePicture(after[row.path + L".png"]).width, 0);
      after.erase(row.path + L".png");
      EXPECT_EQ(after, expected);
    }
    // A line that names the file shows it as the code page can.
    EXPECT_EQ(RunChild(module + L"\"" + row.path + L"x\"", folder, kRunToolVariable, outputPath), 1);
    std::string line = missing;
    line.replace(line.find("zz9"), 3, row.shown + "x");
    // The error stream, which goes to the same file, gives the cause at
    // the end of the run.
    std::string quotedName;
    for (const char c : row.shown + "x") quotedName += c == '\\' ? std::string("\\\\") : std::string(1, c);
    line.append("varnosk: \"").append(quotedName).append("\": No such file or directory\n");
    EXPECT_EQ(Text(ReadBytes(outputPath)), Crlf(line));
  }
}

// A copy of this program in the folder, with a manifest that asks for a code
// page: "UTF-8", or a locale's name ("ja-JP"), whose ANSI code page the copy
// then runs in. Windows 10 1903 and later take "UTF-8" there; wine takes the
// locale names too, which a Windows that does not leaves in its own code
// page. Empty when the copy cannot be made.
std::wstring ProgramInCodePage(const std::filesystem::path& folder, const std::string& asked) {
  const std::wstring copy = (folder / ("in-" + asked + ".exe")).wstring();
  if (!::CopyFileW(ModulePath().c_str(), copy.c_str(), FALSE)) return std::wstring();
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
      "    <windowsSettings>\n"
      "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">" +
      asked +
      "</activeCodePage>\n"
      "    </windowsSettings>\n"
      "  </application>\n"
      "</assembly>\n";
  const HANDLE update = ::BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr) return std::wstring();
  std::vector<char> data(manifest.begin(), manifest.end());
  const bool put = ::UpdateResourceW(update, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), data.data(),
                                     static_cast<DWORD>(data.size())) != 0;
  if (!::EndUpdateResourceW(update, put ? FALSE : TRUE) || !put) return std::wstring();
  return copy;
}

// The text in the code page, as a redirected output shows it: each
// character as its bytes there where the code page holds it exactly, else
// as '?'.
std::string InCodePage(UINT page, const std::wstring& text) {
  std::string bytes;
  for (const wchar_t c : text) {
    char buffer[8];
    BOOL usedDefault = FALSE;
    const bool utf8 = page == CP_UTF8;
    const int length = ::WideCharToMultiByte(page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &c, 1, buffer,
                                             sizeof buffer, nullptr, utf8 ? nullptr : &usedDefault);
    bytes += length > 0 && !usedDefault ? std::string(buffer, static_cast<std::size_t>(length))
                                        : std::string("?");
  }
  return bytes;
}

// A name is counted in characters and its lines are cut between characters
// on every code page, also where a character takes two bytes (Chinese,
// Japanese, Korean) or three (UTF-8): one name of 255 characters, Chinese
// characters and folders, is taken whole and its not-found line cut after
// the 237th of them, and one character more is refused as too long, on
// every code page alike; a redirected output shows the characters in the
// code page's bytes, or '?' where it has none. In Japanese (932) the second
// byte of one of them is that of a backslash, which never splits the name.
TEST_F(WindowsPlatformTest, NamesAreCountedAndCutInCharactersOnEveryCodePage) {
  ASSERT_FALSE(kChildRanTool);
  ASSERT_FALSE(kChildPrintedCodePage);
  struct Row {
    const char* asked;       // in the copy's manifest
    UINT page;               // the ANSI code page the copy then has
    std::size_t bytesEach;   // of each Chinese character in the code page; 1: '?'
  };
  const Row rows[] = {
      {"en-US", 1252, 1}, {"pl-PL", 1250, 1}, {"ru-RU", 1251, 1}, {"ja-JP", 932, 2},
      {"zh-CN", 936, 2},  {"ko-KR", 949, 2},  {"zh-TW", 950, 2},  {"UTF-8", CP_UTF8, 3},
  };
  const std::wstring folderPart = L"\u4E2D\u6587\u65E5\u672C\u8868\\";  // 5 characters and '\'
  std::wstring name;
  for (int i = 0; i < 41; ++i) name += folderPart;
  name += L"\u4E2D\u6587\u65E5\u672C\u5C71.tem";
  ASSERT_EQ(name.size(), kMaxTextLength);
  const std::wstring tooLong = L"\u5C71" + name;
  constexpr std::size_t kShownOfName = 237;  // what the line has room for

  // The same runs on a name of as many plain letters.
  const RunResult found = RunInProcess({std::string(kMaxTextLength, 'a')});
  const std::string cutLine = "Error: Input file " + std::string(kShownOfName, 'a') + "\n";
  ASSERT_NE(found.output.find(cutLine), std::string::npos) << found.output;
  const RunResult refused = RunInProcess({std::string(kMaxTextLength + 1, 'a')});
  ASSERT_NE(refused.output.find("is longer than 255 characters"), std::string::npos);
  ASSERT_EQ(refused.errorOutput, "varnosk: argument 1 is longer than 255 characters\n");

  TempDir programs;
  const std::filesystem::path outputPath = programs.path() / "output.txt";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    for (const wchar_t c : std::wstring(L"\u4E2D\u6587\u65E5\u672C\u8868\u5C71")) {
      ASSERT_EQ(InCodePage(row.page, std::wstring(1, c)).size(), row.bytesEach);
    }
    const std::wstring program = ProgramInCodePage(programs.path(), row.asked);
    ASSERT_FALSE(program.empty()) << ::GetLastError();
    const std::wstring quoted = L"\"" + program + L"\"";
    ASSERT_EQ(RunChild(quoted, dir_.path(), kPrintCodePageVariable, outputPath, program), 0);
    const std::string page = Text(ReadBytes(outputPath));
    if (page != std::to_string(row.page)) {
      // Wine takes every name; this Windows did not take this one.
      ASSERT_FALSE(IsWine()) << "code page " << page;
      continue;
    }

    const int status =
        RunChild(quoted + L" \"" + name + L"\"", dir_.path(), kRunToolVariable, outputPath, program);
    EXPECT_EQ(status, found.status);
    std::string expected = found.output;
    const std::size_t at = expected.find(cutLine);
    expected.replace(at, cutLine.size(),
                     "Error: Input file " + InCodePage(row.page, name.substr(0, kShownOfName)) +
                         "\n");
    // The error stream, which goes to the same file, names the file at the
    // end of the run, its backslashes doubled as in every quoted name.
    std::wstring escaped;
    for (const wchar_t c : name) escaped += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    expected.append("varnosk: \"")
        .append(InCodePage(row.page, escaped))
        .append("\": No such file or directory\n");
    EXPECT_EQ(Text(ReadBytes(outputPath)), Crlf(expected));

    EXPECT_EQ(RunChild(quoted + L" \"" + tooLong + L"\"", dir_.path(), kRunToolVariable,
                       outputPath, program),
              refused.status);
    EXPECT_EQ(Text(ReadBytes(outputPath)), Crlf(refused.output + refused.errorOutput));
    EXPECT_EQ(dir_.List(), std::vector<std::string>{});
  }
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
  const std::string module = ModulePathA();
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
  const std::string done = "Changing file... done.\r\n";
  const std::string failed = "varnosk: cannot write to the console: ";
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
      EXPECT_EQ(shown.rfind(Crlf(kBanner), 0), 0u) << shown;
      EXPECT_NE(shown.find(done), std::string::npos) << shown;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(ReadFileBytes(path), edited);
    } else {
      // The banner is the first write, so nothing is opened or changed.
      EXPECT_EQ(status, 1);
      ASSERT_EQ(errors.rfind(failed, 0), 0u) << errors;
      const std::string cause = errors.substr(failed.size());
      EXPECT_GT(cause.size(), 2u) << errors;
      EXPECT_EQ(cause.find('\n'), cause.size() - 1) << errors;
      EXPECT_EQ(cause.find('\r'), cause.size() - 2) << errors;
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

// What the tool writes to a file or a pipe, its output and its error stream
// alike, ends each line in CR LF, as Windows programs write text: byte for
// byte what the same run writes in process, each LF with a CR before it, and
// no LF alone. (A console gets the same CR LF; wine, like Windows, shows it
// as one line end.)
TEST_F(WindowsPlatformTest, RedirectedOutputEndsItsLinesInCrLf) {
  ASSERT_FALSE(kChildRanTool);
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"the help", {"-h"}},
      {"the examples", {"-x"}},
      {"a template shown", {"t.tem"}},
      {"an edit", {"t.tem", "-t", "CWCB"}},
      {"a missing template, with the cause on the error stream", {"missing.tem"}},
      {"an illegal option", {"t.tem", "-q"}},
  };
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("HHHH")).bytes();
  TempDir streams;
  const std::string outputPath = streams.File("output.txt");
  const std::string errorPath = streams.File("errors.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkingFolder here(dir_.path());
    ASSERT_TRUE(here.changed());
    const std::string path = dir_.Put(original);
    const RunResult expected = RunInProcess(row.arguments);
    const Bytes after = ReadFileBytes(path);
    std::string line;
    for (const std::string& argument : row.arguments) line += argument + " ";
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "to a pipe" : "to a file");
      WriteFileBytes(path, original);
      HANDLE output = nullptr;
      HANDLE reader = nullptr;
      if (pipe) {
        ASSERT_TRUE(::CreatePipe(&reader, &output, &inherit, 0));
        ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
      } else {
        output = ::CreateFileA(outputPath.c_str(), GENERIC_WRITE, kShareAll, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
      }
      std::string shown;
      const int status =
          RunToolInChild(line, dir_.path().string(), output, reader, errorPath, &shown);
      if (reader != nullptr) ::CloseHandle(reader);
      if (!pipe) shown = Text(ReadFileBytes(outputPath));
      const std::string errors = Text(ReadFileBytes(errorPath));
      EXPECT_EQ(status, expected.status);
      EXPECT_EQ(shown, Crlf(expected.output));
      EXPECT_EQ(errors, Crlf(expected.errorOutput));
      EXPECT_EQ(ReadFileBytes(path), after);
      EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
    }
  }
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

// Runs this program with the command line (after its own name) in the
// folder, as a child attached to a pseudo console of its own, and waits
// for it. What the console showed goes to `shown`, as the pseudo console
// renders it. Returns false when there is no pseudo console or the child
// could not start; a child that does not end is ended, and `*ended` false.
bool RunOnPseudoConsole(const std::wstring& arguments, const std::filesystem::path& folder,
                        std::string* shown, bool* ended) {
  const auto create = KernelFunction<CreatePseudoConsoleFunction>("CreatePseudoConsole");
  const auto close = KernelFunction<ClosePseudoConsoleFunction>("ClosePseudoConsole");
  if (create == nullptr || close == nullptr) return false;

  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!::CreatePipe(&inputRead, &inputWrite, nullptr, 0)) return false;
  if (!::CreatePipe(&outputRead, &outputWrite, nullptr, 1 << 16)) return false;
  void* console = nullptr;
  const HRESULT made = create(COORD{120, 25}, inputRead, outputWrite, 0, &console);
  ::CloseHandle(inputRead);
  ::CloseHandle(outputWrite);
  if (FAILED(made)) {
    std::fprintf(stderr, "no pseudo console: %lx\n", static_cast<unsigned long>(made));
    return false;
  }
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
  ::UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console, nullptr,
                              nullptr);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  const std::wstring module = ModulePath();
  std::wstring line = L"\"" + module + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  const BOOL started = ::CreateProcessW(module.c_str(), line.data(), nullptr, nullptr, FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        folder.wstring().c_str(), &startup.StartupInfo, &process);
  *ended = true;
  if (!started) std::fprintf(stderr, "not started: %lu\n", ::GetLastError());
  if (started) {
    // Only a guard against a child that never ends, which fails the test.
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
      *ended = false;
    }
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ::DeleteProcThreadAttributeList(list);
  ::CloseHandle(inputWrite);
  close(console);  // which ends its output
  reader.join();
  ::CloseHandle(outputRead);
  return started != 0;
}

// The wide text in UTF-8, as the pseudo console renders it.
std::string Utf8(const std::wstring& wide) {
  const int wideLength = static_cast<int>(wide.size());
  std::string utf8(wide.size() * 4, '\0');
  utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(
      CP_UTF8, 0, wide.data(), wideLength, utf8.data(), static_cast<int>(utf8.size()), nullptr,
      nullptr)));
  return utf8;
}

// The text as the pseudo console renders it, in UTF-8.
std::string AnsiAsUtf8(const std::string& text) {
  const int length = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), length)));
  return Utf8(wide);
}

class WindowsConsoleTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(WindowsConsoleTest, OneKeyPressEndsTheWaitAndIsTakenWhole) {
  ASSERT_FALSE(kChildWaitedForKey);
  const std::vector<KeyScenario> scenarios = KeyScenarios();
  const std::string result = dir_.File("keys.txt");
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    std::string shown;
    bool ended = false;
    ::SetEnvironmentVariableA(kKeyScenarioVariable, std::to_string(i).c_str());
    ::SetEnvironmentVariableA(kKeyResultVariable, result.c_str());
    const bool ran = RunOnPseudoConsole(L"", dir_.path(), &shown, &ended);
    ::SetEnvironmentVariableA(kKeyScenarioVariable, nullptr);
    ::SetEnvironmentVariableA(kKeyResultVariable, nullptr);
    if (!ran) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(ended) << "the key wait did not end";
    EXPECT_EQ(Text(ReadFileBytes(result)), "console\nmode kept\ndown 90\nup 90\n");
    // The console shows the text in its own characters, not byte for byte.
    const std::string text(kConsoleText);
    EXPECT_NE(shown.find(AnsiAsUtf8(text.substr(0, text.size() - 1))), std::string::npos) << shown;
  }
}

// A console shows a name as it is, whatever the code page holds of it.
TEST_F(WindowsConsoleTest, NamesAreShownAsTheyAre) {
  for (const NameRow& row : NameRows()) {
    SCOPED_TRACE(row.name);
    std::string shown;
    bool ended = false;
    ::SetEnvironmentVariableA(kRunToolVariable, "1");
    ::SetEnvironmentVariableA(kOnConsoleVariable, "1");
    const bool ran =
        RunOnPseudoConsole(L"\"" + row.path + L"x\"", dir_.path(), &shown, &ended);
    ::SetEnvironmentVariableA(kRunToolVariable, nullptr);
    ::SetEnvironmentVariableA(kOnConsoleVariable, nullptr);
    if (!ran) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(ended);
    // Wine's console shows each half of a character past 16 bits as a
    // replacement character; the tool hands it both halves.
    std::wstring name = row.path;
    if (IsWine() && name.starts_with(L"\U0001F600")) name.replace(0, 2, L"\uFFFD\uFFFD");
    EXPECT_NE(shown.find(Utf8(L"Error: Input file " + name + L"x not found!")), std::string::npos)
        << shown;
  }
}

// Ctrl+C, sent by a helper to every process on the console
// while the run stands before a given call: before the new file has a name
// of its own, the run ends at once and the file goes with it; from the
// moment it has the name, the run finishes the replace first. Either way it
// ends as Ctrl+C ends a program, and leaves nothing beside the template.
TEST_F(WindowsConsoleTest, CtrlCBeforeAndAfterTheNewFileHasItsName) {
  ASSERT_FALSE(kChildSentEvent);
  struct Row {
    const char* name;
    const char* pauseAt;
    const char* event;  // 0: Ctrl+C, 1: Ctrl+Break
    const Bytes* after;
  };
  const Row rows[] = {
      {"Ctrl+C while the new file is written", "copy-kept 1", "0", &kShown},
      {"Ctrl+C once the new file has the name", "sync-folder 1", "0", &kEdited},
  };
  const HANDLE paused = ::CreateEventW(nullptr, FALSE, FALSE, EventName(L"paused").c_str());
  ASSERT_NE(paused, nullptr);
  TempDir streams;
  const std::wstring resultPath = (streams.path() / "status.txt").wstring();
  const std::wstring module = ModulePath();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.Put(kShown);
    ::SetEnvironmentVariableA(kHelperEventVariable, row.event);
    ::SetEnvironmentVariableA(kPauseAtVariable, row.pauseAt);
    ::SetEnvironmentVariableA(kParentVariable, std::to_string(::GetCurrentProcessId()).c_str());
    ::SetEnvironmentVariableW(kHelperLineVariable, (L"\"" + module + L"\" t.tem -t HIIH").c_str());
    ::SetEnvironmentVariableW(kHelperFolderVariable, dir_.path().wstring().c_str());
    ::SetEnvironmentVariableW(kHelperResultVariable, resultPath.c_str());
    std::string shown;
    bool ended = false;
    const bool ran = RunOnPseudoConsole(L"", dir_.path(), &shown, &ended);
    for (const char* variable : {kHelperEventVariable, kPauseAtVariable, kParentVariable}) {
      ::SetEnvironmentVariableA(variable, nullptr);
    }
    if (!ran) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(ended);
    EXPECT_EQ(Text(ReadBytes(resultPath)), std::to_string(kControlCExit)) << shown;
    EXPECT_EQ(ReadFileBytes(path), *row.after);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.tem"});
  }
  ::CloseHandle(paused);
}

// A run ended from outside (TerminateProcess, a crash) right before each
// call of the platform from the staging of its write to its end, on each
// path the system or a file system may take: at every moment the name leads
// to the old content or the new, and whatever else is left beside it is a
// whole copy of one of them under the tool's own hidden name. Only where
// the system replaces no open file is there a moment without the name: the
// old file moved aside and the new one not yet renamed in; then the old
// content is whole under its one hidden name, "~varnosk-*.old".
TEST_F(WindowsPlatformTest, RunEndedAtEachStepOfTheWriteLeavesTheOldOrTheNewContent) {
  ASSERT_FALSE(kChildRanTool);
  const std::wstring module = L"\"" + ModulePath() + L"\" ";
  const std::filesystem::path output = dir_.path().parent_path() /
                                       (dir_.path().filename().wstring() + L"-output.txt");
  struct Row {
    const char* name;
    const char* unsupported;
    const wchar_t* arguments;
    const char* target;
  };
  const Row rows[] = {
      {"an edit, as this system puts it in place", "", L"t.tem -t HIIH", "t.tem"},
      {"an edit where no open file is replaced: moved aside first", "rename-over",
       L"t.tem -t HIIH", "t.tem"},
      {"an edit without hard links: replaced for good", "link-aside,link-at-target",
       L"t.tem -t HIIH", "t.tem"},
      {"a new picture", "", L"t.tem -p t.png", "t.png"},
      {"a new picture without hard links: renamed in", "link-at-target", L"t.tem -p t.png",
       "t.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool picture = std::string(row.target) == "t.png";
    // The content the target has before, and after a whole run.
    Bytes before = picture ? Bytes() : kShown;
    Bytes after = kEdited;
    if (picture) {
      const std::string path = dir_.Put(kShown);
      ASSERT_EQ(RunInProcess({path, "-p", dir_.File("t.png")}).status, 0);
      after = ReadFileBytes(dir_.File("t.png"));
    }
    ::SetEnvironmentVariableA(kUnsupportedVariable, row.unsupported);
    bool ended = true;
    int gaps = 0;
    for (int step = 1; ended && step < 200; ++step) {
      SCOPED_TRACE(step);
      for (const std::string& name : dir_.List()) std::filesystem::remove(dir_.path() / name);
      dir_.Put(kShown);
      ::SetEnvironmentVariableA(kEndAtVariable, std::to_string(step).c_str());
      const int status = RunChild(module + row.arguments, dir_.path(), kRunToolVariable, output);
      const std::string shown = Text(ReadBytes(output));
      ended = status == static_cast<int>(kEndedExit);
      if (!ended) {
        // The whole run: done, with nothing left beside.
        EXPECT_EQ(status, 0) << shown;
        EXPECT_EQ(ReadFileBytes(dir_.File(row.target)), after);
        EXPECT_EQ(dir_.List().size(), picture ? 2u : 1u) << shown;
        break;
      }
      const std::string endedAt = shown.substr(shown.find("ended before "));
      SCOPED_TRACE(endedAt);
      const std::filesystem::path target = dir_.path() / row.target;
      const bool named = std::filesystem::exists(target);
      std::vector<std::string> oldCopies;
      for (const std::string& name : dir_.List()) {
        if (name == "t.tem" || name == row.target) continue;
        const Bytes left = ReadBytes(dir_.path() / name);
        EXPECT_TRUE(name.starts_with("~varnosk-")) << name;
        EXPECT_TRUE((!picture && left == before) || left == after) << name;
        if (name.ends_with(".old") && left == before) oldCopies.push_back(name);
      }
      if (named) {
        const Bytes now = ReadBytes(target);
        EXPECT_TRUE((!picture && now == before) || now == after) << "a mixed or partial file";
      } else if (!picture) {
        // The one moment of the two-step put.
        ++gaps;
        EXPECT_TRUE(endedAt.starts_with("ended before rename-no-replace"));
        EXPECT_EQ(oldCopies.size(), 1u);
        // The next run on the name puts the old content back before it
        // looks at anything, says so, and goes on as on any template.
        ::SetEnvironmentVariableA(kEndAtVariable, nullptr);
        EXPECT_EQ(RunChild(module + L" t.tem", dir_.path(), kRunToolVariable, output), 0);
        const std::string next = Text(ReadBytes(output));
        EXPECT_NE(next.find("varnosk: \"t.tem\": a run that ended early had moved it to "),
                  std::string::npos)
            << next;
        ASSERT_TRUE(std::filesystem::exists(target));
        EXPECT_EQ(ReadBytes(target), before);
        // The new file that the ended run had given its name stays, under
        // the name tried first, for the next edit to name.
        EXPECT_EQ(dir_.List(), (std::vector<std::string>{"t.tem", "~varnosk-t.tem.tmp"}));
        // That edit names it by what it can see of it (the new content,
        // other bytes than the template's, which has the old one back), and
        // removes nothing.
        const int edited =
            RunChild(module + L" t.tem -t CWCB", dir_.path(), kRunToolVariable, output);
        const std::string told = Text(ReadBytes(output));
        EXPECT_EQ(edited, 0) << told;
        EXPECT_NE(told.find("~varnosk-t.tem.tmp\" lies beside it at a name that a run ended early "
                            "leaves: " + std::to_string(after.size()) + " bytes, last written "),
                  std::string::npos)
            << told;
        EXPECT_NE(told.find(" UTC, other bytes than the file itself; remove it once it is not "
                            "needed"),
                  std::string::npos)
            << told;
        EXPECT_EQ(dir_.List(), (std::vector<std::string>{"t.tem", "~varnosk-t.tem.tmp"}));
      }
    }
    EXPECT_FALSE(ended) << "the run did not end by itself within 200 calls";
    EXPECT_LE(gaps, 1);
  }
  for (const char* variable : {kEndAtVariable, kUnsupportedVariable}) {
    ::SetEnvironmentVariableA(variable, nullptr);
  }
  std::filesystem::remove(output);
}


}  // namespace
}  // namespace varnosk::testing
