// Runs of the tool ended from outside (TerminateProcess, a crash) in the
// two-step put, where the system replaces no open file (Windows 7 and 8,
// FAT and exFAT, wine): the old file moved aside and the new one not yet
// renamed in, or the old content's second name made and the rename not yet
// done. Then the next run on the file, by each kind of name it may be given,
// and what it finds, puts back and says.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/run_program.h"
#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"

namespace varnosk::testing {
namespace {

// Set in the environment of a child run of this test program, which then
// runs the tool on its command line and ends with its exit status before
// any test runs. With kKillBeforeVariable ("KIND N", a fault kind's name and
// a call number) it is ended from outside right before that call of the
// platform, with kKilledExit. kUnsupportedVariable names a staging move that
// answers that the system cannot make it.
constexpr const char* kChildVariable = "VARNOSK_KILL_TEST_CHILD";
constexpr const char* kKillBeforeVariable = "VARNOSK_KILL_TEST_BEFORE";
constexpr const char* kUnsupportedVariable = "VARNOSK_KILL_TEST_UNSUPPORTED";
// Every run here puts its file in place in two steps, as wine, Windows 7
// and 8, FAT and exFAT do: the system replaces no open file.
constexpr const char* kTwoStep = "rename-over";
constexpr UINT kKilledExit = 0xDEAD;
// With kPauseBeforeVariable ("KIND N") the run stops right before that call
// instead, makes the file kPausedVariable names, and goes on once the file
// is gone.
constexpr const char* kPauseBeforeVariable = "VARNOSK_KILL_TEST_PAUSE";
constexpr const char* kPausedVariable = "VARNOSK_KILL_TEST_PAUSED";

const bool kChildRan = [] {
  if (std::getenv(kChildVariable) == nullptr) return false;
  const auto platform = MakeSystemPlatform();
  FaultPlatform faults(*platform);
  if (const char* name = std::getenv(kUnsupportedVariable)) {
    for (const FaultKind kind : AllFaultKinds()) {
      if (std::string(name) == FaultKindName(kind)) faults.Unsupport(kind);
    }
  }
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  const std::string before = variable(kKillBeforeVariable);
  const std::string pause = variable(kPauseBeforeVariable);
  const std::filesystem::path paused = variable(kPausedVariable);
  faults.beforeCall = [&](FaultKind call, int n) {
    const std::string at = std::string(FaultKindName(call)) + " " + std::to_string(n);
    if (at == before) ::TerminateProcess(::GetCurrentProcess(), kKilledExit);
    if (at != pause) return;
    std::ofstream(paused).put('.');
    for (int wait = 0; wait < 6000 && std::filesystem::exists(paused); ++wait) ::Sleep(10);
  };
  ::ExitProcess(static_cast<UINT>(RunProgram(faults, ProgramArguments(0, nullptr))));
}();

const Bytes kOld = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
const Bytes kEdited = TemplateBuilder(2, 2, TypesFromCodes("HIIH")).bytes();

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::wstring ModulePath() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

struct Ran {
  int status;
  std::string output;  // standard output and error together
};

// A run of the tool in a child of this program, started.
struct Started {
  HANDLE process = nullptr;
  std::filesystem::path outputPath;
};

// The file by which a paused run in `folder` tells that it waits.
std::filesystem::path PausedPath(const std::filesystem::path& folder) {
  return folder.parent_path() / (folder.filename().wstring() + L"-paused");
}

// Starts the tool in a child of this program, in `folder`; `pause` as
// kPauseBeforeVariable takes it, with `tag` telling its files from another
// child's.
Started StartTool(const std::wstring& arguments, const std::filesystem::path& folder,
                  const std::string& killBefore = "", const char* unsupported = kTwoStep,
                  const std::string& pause = "", const wchar_t* tag = L"") {
  const std::filesystem::path outputPath = folder.parent_path() /
                                           (folder.filename().wstring() + tag + L"-output.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE output = ::CreateFileW(outputPath.wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring line = L"\"" + ModulePath() + L"\" " + arguments;
  ::SetEnvironmentVariableA(kChildVariable, "1");
  ::SetEnvironmentVariableA(kKillBeforeVariable, killBefore.empty() ? nullptr : killBefore.c_str());
  ::SetEnvironmentVariableA(kUnsupportedVariable, unsupported);
  ::SetEnvironmentVariableA(kPauseBeforeVariable, pause.empty() ? nullptr : pause.c_str());
  ::SetEnvironmentVariableW(L"VARNOSK_KILL_TEST_PAUSED", PausedPath(folder).wstring().c_str());
  PROCESS_INFORMATION process = {};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.wstring().c_str(), &startup, &process);
  for (const char* variable : {kChildVariable, kKillBeforeVariable, kUnsupportedVariable,
                               kPauseBeforeVariable, kPausedVariable}) {
    ::SetEnvironmentVariableA(variable, nullptr);
  }
  ::CloseHandle(output);
  if (!started) return {};
  ::CloseHandle(process.hThread);
  return {process.hProcess, outputPath};
}

// Waits for the started run to end.
Ran Finish(const Started& started) {
  if (started.process == nullptr) return {-1, "not started"};
  DWORD status = static_cast<DWORD>(-2);
  if (::WaitForSingleObject(started.process, 60000) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(started.process, &status);
  } else {
    ::TerminateProcess(started.process, status);
    ::WaitForSingleObject(started.process, INFINITE);
  }
  ::CloseHandle(started.process);
  const Bytes text = ReadAll(started.outputPath);
  std::filesystem::remove(started.outputPath);
  return {static_cast<int>(status), std::string(text.begin(), text.end())};
}

// Runs the tool in a child of this program, in `folder`.
Ran RunTool(const std::wstring& arguments, const std::filesystem::path& folder,
            const std::string& killBefore = "", const char* unsupported = kTwoStep) {
  return Finish(StartTool(arguments, folder, killBefore, unsupported));
}

// The 8.3 short name of the file, or empty where it has none of its own.
std::string ShortNameOf(const std::filesystem::path& path) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetShortPathNameW(path.wstring().c_str(), buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::string();
  const std::string shortName =
      std::filesystem::path(std::wstring(buffer, length)).filename().string();
  return shortName == path.filename().string() ? std::string() : shortName;
}

// Runs a program of the system below wine, `command` with the path that
// system has for `path` last, and waits until `path` exists or not, as
// `exists` says. False outside wine.
bool RunBelowWine(const std::wstring& command, const std::filesystem::path& path, bool exists) {
  using UnixName = char* (*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  const char* there = unixName != nullptr ? unixName(path.wstring().c_str()) : nullptr;
  if (there == nullptr) return false;
  std::wstring line = command + L" \"" + std::filesystem::path(there).wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  // Wine does not wait for a process of the system below to end.
  for (int wait = 0; wait < 100 && std::filesystem::exists(path) != exists; ++wait) ::Sleep(100);
  return std::filesystem::exists(path) == exists;
}

// A symbolic link at `link` to `target`, a path relative to it: made by the
// system, or under wine, which makes none that shows, by the system below,
// which wine follows unseen.
bool MakeLink(const std::filesystem::path& folder, const std::string& link,
              const std::string& target) {
  const std::filesystem::path path = folder / link;
  if (RunBelowWine(L"Z:\\bin\\ln -s " + std::filesystem::path(target).wstring(), path, true)) {
    return true;
  }
  std::error_code failed;
  std::filesystem::create_symlink(target, path, failed);
  return std::filesystem::exists(path);
}

// Removes the link while it still leads somewhere: wine sees none that
// does not, nor removes one.
void RemoveLink(const std::filesystem::path& path) {
  if (!RunBelowWine(L"Z:\\bin\\rm -f", path, false)) std::filesystem::remove(path);
}

bool HasOld(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.ends_with(".old")) return true;
  }
  return false;
}

// The kinds of name a run is given for the file it edits.
enum class NameKind {
  kLong,     // its long name, "Hill01.tem", the next run typing "HILL01.TEM"
  kShort,    // its 8.3 short name, in both runs
  kLongest,  // a long name of 250 characters
  kSource,   // the next run names it as its -f source
  kPicture,  // the picture that a run replaces
};

// What the next run does.
enum class NextRun { kShow, kEdit, kPicture };

// A kill in the moment between the move aside and the rename in: the
// next run that names the file puts the old content back under its own
// long name, says so, and goes on; nothing stays at the ".old" name.
TEST(WindowsKillTest, FileMovedAsideIsPutBackByEveryNameTheNextRunGives) {
  ASSERT_FALSE(kChildRan);
  struct Row {
    const char* name;
    NameKind kind;
    NextRun next;
  };
  const Row rows[] = {
      {"long name, show", NameKind::kLong, NextRun::kShow},
      {"long name, edit", NameKind::kLong, NextRun::kEdit},
      {"long name, picture", NameKind::kLong, NextRun::kPicture},
      {"short name, show", NameKind::kShort, NextRun::kShow},
      {"short name, edit", NameKind::kShort, NextRun::kEdit},
      {"short name, picture", NameKind::kShort, NextRun::kPicture},
      {"250 characters, show", NameKind::kLongest, NextRun::kShow},
      {"250 characters, edit", NameKind::kLongest, NextRun::kEdit},
      {"250 characters, picture", NameKind::kLongest, NextRun::kPicture},
      {"-f source, edit", NameKind::kSource, NextRun::kEdit},
      {"picture, picture", NameKind::kPicture, NextRun::kPicture},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string own = "Hill01.tem";
    if (row.kind == NameKind::kShort) own = "picture-long-name.tem";
    if (row.kind == NameKind::kLongest) own = std::string(246, 'a') + ".tem";
    const bool picture = row.kind == NameKind::kPicture;
    WriteAll(dir.path() / own, kOld);
    // The name each run is given.
    std::string given = own;
    if (row.kind == NameKind::kShort) {
      given = ShortNameOf(dir.path() / own);
      if (given.empty()) {
        std::printf("skipped: no short names here\n");
        continue;
      }
    }
    Bytes oldPicture;
    if (picture) {
      ASSERT_EQ(RunTool(L"Hill01.tem -p Out.png", dir.path()).status, 0);
      oldPicture = ReadAll(dir.path() / "Out.png");
      ASSERT_FALSE(oldPicture.empty());
    }
    const std::wstring killed = picture ? L"Hill01.tem -p OUT.PNG"
                                        : std::filesystem::path(given).wstring() + L" -t HIIH";
    const Ran ended = RunTool(killed, dir.path(), "rename-no-replace 1");
    ASSERT_EQ(ended.status, static_cast<int>(kKilledExit)) << ended.output;
    const std::string moved = picture ? "Out.png" : own;
    ASSERT_FALSE(std::filesystem::exists(dir.path() / moved));
    ASSERT_TRUE(HasOld(dir.List()));

    // The next run, by the name as it is given once more (in capitals where
    // it is the long one).
    std::string next = given;
    if (row.kind == NameKind::kLong) next = "HILL01.TEM";
    std::wstring arguments = std::filesystem::path(next).wstring();
    if (row.kind == NameKind::kSource) {
      WriteAll(dir.path() / "t.tem", kOld);
      arguments = L"t.tem -f " + arguments;
    } else if (picture) {
      arguments = L"Hill01.tem -p OUT.PNG";
    } else if (row.next == NextRun::kEdit) {
      arguments += L" -t HIIH";
    } else if (row.next == NextRun::kPicture) {
      arguments += L" -p t.png";
    }
    const Ran ran = RunTool(arguments, dir.path());
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.output.find(": a run that ended early had moved it to "), std::string::npos);
    EXPECT_NE(ran.output.find("; it has its name back, with the content it had before that run"),
              std::string::npos);
    const std::vector<std::string> names = dir.List();
    EXPECT_FALSE(HasOld(names));
    // Under its own long name, in its own case.
    EXPECT_NE(std::find(names.begin(), names.end(), moved), names.end());
    if (picture) {
      EXPECT_EQ(ReadAll(dir.path() / moved), oldPicture);  // the same picture drawn again
    } else if (row.kind == NameKind::kSource) {
      EXPECT_EQ(ReadAll(dir.path() / moved), kOld);
    } else {
      EXPECT_EQ(ReadAll(dir.path() / moved), row.next == NextRun::kEdit ? kEdited : kOld);
    }
  }
}

// Where the next run could not find the old content again, the edit is
// refused before anything moves: its hidden name taken by an earlier
// leftover, which is named and left as it is, or the file named by a link
// into another folder. No name is random.
TEST(WindowsKillTest, EditMovesNothingWhereTheNextRunCouldNotPutItBack) {
  ASSERT_FALSE(kChildRan);
  const std::string taken =
      "\"~varnosk-t.tem.old\" already has one of the hidden names of the file; nothing was moved";
  const std::string otherShort =
      "\"~varnosk-picture-long-name.tem=PICTUR~9.TEM.old\" already has one of the hidden names of "
      "the file; nothing was moved";
  const std::string throughLink = "which a run ended then could not undo from a link; nothing was "
                                  "moved (edit the file where it lies)";
  const std::string leftover = " lies beside it at a name that a run ended early leaves";
  struct Row {
    const char* name;
    const char* file;
    const char* setUp;  // "stale" or "link"
    const char* told;        // what the next edit says, besides a leftover line
    bool namesLeftover;      // that line
    std::vector<std::string> names;  // the names in the folder after both runs
  };
  const std::vector<Row> rows = {
      {"an earlier leftover at the hidden name", "t.tem", "stale", taken.c_str(), true,
       {"t.tem", "~varnosk-t.tem.old"}},
      {"an earlier leftover of the long name with another short name", "picture-long-name.tem",
       "stale", otherShort.c_str(), true,
       {"picture-long-name.tem", "~varnosk-picture-long-name.tem=PICTUR~9.TEM.old"}},
      {"a link into another folder", "t.tem", "link", throughLink.c_str(), false, {"t.tem"}},
  };
  const Bytes stale = TemplateBuilder(2, 2, TypesFromCodes("WWWW")).bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string setUp = row.setUp;
    std::filesystem::path file = dir.path() / row.file;
    const std::wstring named = std::filesystem::path(row.file).wstring();
    if (setUp == "link") {
      std::filesystem::create_directory(dir.path() / "other");
      file = dir.path() / "other" / "real.tem";
      WriteAll(file, kOld);
      if (!MakeLink(dir.path(), "t.tem", "other/real.tem")) {
        std::printf("skipped: no symbolic links here\n");
        continue;
      }
    } else {
      WriteAll(file, kOld);
    }
    const std::string staleName = row.names.back();
    if (setUp == "stale") WriteAll(dir.path() / staleName, stale);
    // A show puts nothing back where the name has its file.
    const Ran shown = RunTool(named, dir.path());
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown.output.find("had moved it"), std::string::npos) << shown.output;

    const Ran edited = RunTool(named + L" -t HIIH", dir.path(), "rename-no-replace 1");
    SCOPED_TRACE(edited.output);
    EXPECT_EQ(edited.status, 1);
    EXPECT_NE(edited.output.find(row.told), std::string::npos);
    EXPECT_EQ(edited.output.find(leftover) != std::string::npos, row.namesLeftover);
    EXPECT_EQ(ReadAll(file), kOld);
    if (setUp == "stale") {
      EXPECT_EQ(ReadAll(dir.path() / staleName), stale);
    }
    std::vector<std::string> names;
    for (const std::string& name : dir.List()) {
      if (name != "other") names.push_back(name);
    }
    EXPECT_EQ(names, row.names);
    if (setUp == "link") {
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"other", "t.tem"}));
      RemoveLink(dir.path() / "t.tem");
    }
  }
}

// A run that finds the name without its file while another run is in the
// moment of its two-step put waits for it, and then says that another
// program has the file open, never that there is no such file, whether the
// file is its template or its -f source; it puts nothing back, and the
// other run ends its edit as if alone.
TEST(WindowsKillTest, RunInTheMomentOfAnotherRunsPutIsToldAnotherProgramHasItOpen) {
  ASSERT_FALSE(kChildRan);
  struct Row {
    const char* name;
    const wchar_t* arguments;
  };
  const Row rows[] = {
      {"the template", L"t.tem"},
      {"the -f source", L"o.tem -f t.tem"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteAll(dir.path() / "t.tem", kOld);
    WriteAll(dir.path() / "o.tem", kOld);
    const std::filesystem::path paused = PausedPath(dir.path());
    const Started edit = StartTool(L"t.tem -t HIIH", dir.path(), "", kTwoStep,
                                   "rename-no-replace 1", L"-edit");
    for (int wait = 0; wait < 3000 && !std::filesystem::exists(paused); ++wait) ::Sleep(10);
    ASSERT_TRUE(std::filesystem::exists(paused));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.tem"));
    const Ran ran = RunTool(row.arguments, dir.path());
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find("varnosk: \"t.tem\": another program has it open"),
              std::string::npos)
        << ran.output;
    EXPECT_EQ(ran.output.find("No such file"), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("ended early"), std::string::npos) << ran.output;
    std::filesystem::remove(paused);
    const Ran edited = Finish(edit);
    EXPECT_EQ(edited.status, 0) << edited.output;
    EXPECT_EQ(ReadAll(dir.path() / "t.tem"), kEdited);
    EXPECT_EQ(ReadAll(dir.path() / "o.tem"), kOld);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"o.tem", "t.tem"}));
  }
}

// The new file of a run killed once it has its own name stays under a
// name that is always the same for the file, the next after it where that
// is taken; the next edit names each and removes none.
TEST(WindowsKillTest, NewFilesOfKilledRunsHaveNamesTheNextEditNames) {
  ASSERT_FALSE(kChildRan);
  TempDir dir;
  WriteAll(dir.path() / "t.tem", kOld);
  for (int kill = 0; kill < 2; ++kill) {
    ASSERT_EQ(RunTool(L"t.tem -t HIIH", dir.path(), "exchange 1").status,
              static_cast<int>(kKilledExit));
  }
  const std::vector<std::string> left = {"t.tem", "~varnosk-t.tem.2.tmp", "~varnosk-t.tem.tmp"};
  ASSERT_EQ(dir.List(), left);
  const Ran edited = RunTool(L"t.tem -t HIIH", dir.path());
  EXPECT_EQ(edited.status, 0) << edited.output;
  for (const char* name :
       {"~varnosk-t.tem.tmp\" lies beside it", "~varnosk-t.tem.2.tmp\" lies beside it"}) {
    EXPECT_NE(edited.output.find(name), std::string::npos) << edited.output;
  }
  EXPECT_EQ(ReadAll(dir.path() / "t.tem"), kEdited);
  EXPECT_EQ(dir.List(), left);
}

// A file named by its short name is replaced under its long name, which it
// keeps; no file gets the short name as a long one.
TEST(WindowsKillTest, FileNamedByItsShortNameKeepsItsLongName) {
  ASSERT_FALSE(kChildRan);
  TempDir dir;
  WriteAll(dir.path() / "t.tem", kEdited);
  WriteAll(dir.path() / "template-long-name.tem", kOld);
  ASSERT_EQ(RunTool(L"template-long-name.tem -p picture-long-name.png", dir.path()).status, 0);
  const Bytes before = ReadAll(dir.path() / "picture-long-name.png");
  const std::string picture = ShortNameOf(dir.path() / "picture-long-name.png");
  const std::string edited = ShortNameOf(dir.path() / "template-long-name.tem");
  if (picture.empty() || edited.empty()) GTEST_SKIP() << "no short names here";
  const Ran drawn = RunTool(L"t.tem -p " + std::filesystem::path(picture).wstring(), dir.path());
  EXPECT_EQ(drawn.status, 0) << drawn.output;
  const Ran ran = RunTool(std::filesystem::path(edited).wstring() + L" -t HIIH", dir.path());
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"picture-long-name.png", "t.tem",
                                                  "template-long-name.tem"}));
  EXPECT_EQ(ReadAll(dir.path() / "template-long-name.tem"), kEdited);
  EXPECT_NE(ReadAll(dir.path() / "picture-long-name.png"), before);
}

}  // namespace
}  // namespace varnosk::testing
