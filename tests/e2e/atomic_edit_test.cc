// Runs of the real program that show an edit is all or nothing where only a
// process of its own can show it: a file-size limit, a full disk, a kill at
// any moment of the edit, and two runs on one template at once. Afterwards
// the template must be byte for byte the old file or the finished edit.
//
// Usage: atomic_edit_test PATH_OF_VARNOSK [gtest options]

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/temp_dir.h"
#include "support/template_builder.h"
#include "support/test_data.h"

namespace varnosk::testing {
namespace {

std::string programPath;  // the program under test, from the command line

// How a child is to be set up between fork and exec. Only async-signal-safe
// calls happen there.
struct ChildSetup {
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ignoreFileSizeSignal = false;
  int gate = -1;       // a pipe's read end to wait on until the pipe closes, or -1
  int gateWriter = -1;  // that pipe's write end, which the child lets go of
  // Covers /proc with an empty file system in a mount namespace of the
  // child's own, so the program cannot make its copy without a name and
  // falls back to a named one.
  bool hideProc = false;
};

struct Exit {
  int status = -1;    // the exit status, or -1 when a signal ended it
  int signal = 0;     // the signal that ended it, or 0
  std::string output;
};

class Process {
 public:
  // Starts the program on the arguments; its output is collected by Wait,
  // or thrown away when `keepOutput` is false.
  Process(const std::vector<std::string>& arguments, const ChildSetup& setup,
          bool keepOutput = true) {
    std::vector<std::string> all = {programPath};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (keepOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
      if (setup.gate >= 0) {
        ::close(setup.gateWriter);
        char byte;
        while (::read(setup.gate, &byte, 1) < 0 && errno == EINTR) {
        }
      }
      if (setup.hideProc &&
          (::unshare(CLONE_NEWNS) != 0 ||
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("varnosk-test", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)) {
        ::_exit(125);
      }
      if (setup.fileSizeLimit != RLIM_INFINITY) {
        const struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
      const int out = keepOutput ? pipeFds[1] : devNull;
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(devNull);
    if (keepOutput) {
      ::close(pipeFds[1]);
      output_ = pipeFds[0];
    }
  }

  pid_t pid() const { return pid_; }

  Exit Wait() {
    Exit exit;
    if (output_ >= 0) {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(output_, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        exit.output.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(output_);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

Exit RunProgram(const std::vector<std::string>& arguments, const ChildSetup& setup = {}) {
  return Process(arguments, setup).Wait();
}

// A template of four cells whose type table lies behind `bulk` bytes of
// image data, with a longer old table after it, so an edit copies the bulk
// and cuts the file.
Bytes BulkyTemplate(std::size_t bulk) {
  TemplateBuilder builder(2, 2, TypesFromCodes("CCCC"));
  const Bytes table(builder.bytes().end() - 4, builder.bytes().end());
  builder.Truncate(builder.typeTableOffset());
  Bytes filler(bulk);
  std::minstd_rand random(7);
  for (auto& byte : filler) byte = static_cast<std::uint8_t>(random());
  builder.Append(filler);
  builder.SetTypeTableOffset(static_cast<std::uint32_t>(builder.bytes().size()));
  builder.Append(table).Append(TypesFromCodes("BBBBBBBB"));
  builder.SetFileSizeField(static_cast<std::uint32_t>(builder.bytes().size()));
  return builder.bytes();
}

// The whole file in one read; the templates here run to megabytes.
Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The names in the folder other than the template's.
std::vector<std::string> Leftovers(const TempDir& dir, const std::string& keep = "t.tem") {
  std::vector<std::string> names;
  for (const std::string& name : dir.List()) {
    if (name != keep) names.push_back(name);
  }
  return names;
}

// The result of an edit that nothing disturbed: its output and the file.
struct Finished {
  std::string output;
  Bytes bytes;
};

Finished EditUndisturbed(const Bytes& from, const std::vector<std::string>& options) {
  TempDir scratch;
  const std::string path = scratch.File("t.tem");
  WriteFileBytes(path, from);
  std::vector<std::string> arguments = {path};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const Exit exit = RunProgram(arguments);
  EXPECT_EQ(exit.status, 0) << exit.output;
  return {exit.output, ReadWhole(path)};
}

std::string UpToChanging(const std::string& finished) {
  return finished.substr(0, finished.rfind(" done.\n"));
}

// The tests that depend on how the copy is made run twice: with the copy
// made without a name, as Linux allows, and with the named copy the program
// falls back to where it cannot do that.
class CopyKindTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setup_.hideProc = GetParam();
    if (setup_.hideProc && RunProgram({"-l"}, setup_).status != 0) {
      // No mount namespace here, or a program built with a sanitizer that
      // cannot start without /proc.
      GTEST_SKIP() << "cannot run the program with /proc hidden here";
    }
  }

  // How a run of the program is to be set up for this kind of copy.
  ChildSetup setup_;
};

INSTANTIATE_TEST_SUITE_P(AtomicEditTest, CopyKindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "NamedCopy" : "UnnamedCopy";
                         });

TEST_P(CopyKindTest, FileSizeLimitLeavesTheTemplateAsItWas) {
  const Bytes original = TemplateBuilder(2, 2, TypesFromCodes("CCCC")).bytes();
  const std::vector<std::string> grow = {"-t!", "CCIIHH"};
  const Finished finished = EditUndisturbed(original, grow);
  ASSERT_EQ(finished.bytes.size(), original.size() + 2);

  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored by the caller" : "SIGXFSZ at its default");
    TempDir dir;
    const std::string path = dir.File("t.tem");
    WriteFileBytes(path, original);
    ChildSetup setup = setup_;
    setup.fileSizeLimit = original.size() + 1;
    setup.ignoreFileSizeSignal = ignored;
    const Exit exit = RunProgram({path, "-t!", "CCIIHH"}, setup);
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(exit.status, 1);
    // Standard output and the error stream go to one pipe: the error
    // stream's line comes as the run ends.
    EXPECT_EQ(exit.output, UpToChanging(finished.output) + "\nError: cannot write \"" + path +
                               "\": File too large\nvarnosk: \"" + path +
                               "\": cannot write: File too large\n");
    EXPECT_TRUE(ReadWhole(path) == original);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

// Fills the file system that holds `folder` until it has no room left.
void FillFileSystem(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// Gives back one page of the filler.
void FreePage(const std::string& folder) {
  const std::string filler = folder + "/filler";
  struct stat info;
  ASSERT_EQ(::stat(filler.c_str(), &info), 0);
  ASSERT_EQ(::truncate(filler.c_str(), info.st_size / 4096 * 4096 - 4096), 0);
}

TEST_P(CopyKindTest, FullDiskLeavesTheTemplateAsItWas) {
  // A small file system of its own, in a mount namespace of this process, so
  // nothing else sees it.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  }
  // A template of exactly one page whose table ends the file: its copy fits
  // in one page, and growing it needs a second.
  TemplateBuilder builder(2, 2, TypesFromCodes("CCCC"));
  const Bytes table(builder.bytes().end() - 4, builder.bytes().end());
  builder.Truncate(4092).SetTypeTableOffset(4092).Append(table).SetFileSizeField(4096);
  const Bytes original = builder.bytes();
  ASSERT_EQ(original.size(), 4096u);

  struct Row {
    const char* name;
    bool freePage;  // room for the copy
    std::vector<std::string> options;
    const char* action;
    const char* step;  // the action as the error stream's line gives it
  };
  const Row rows[] = {
      {"no room for the copy", false, {"-t", "HIIH"}, "make a temporary copy of",
       "make a temporary copy"},
      {"room for the copy, not for more types", true, {"-t!", "HIIHWW"}, "write", "write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Finished finished = EditUndisturbed(original, row.options);
    TempDir dir;
    const std::string mountPoint = (dir.path() / "disk").string();
    std::filesystem::create_directory(mountPoint);
    ASSERT_EQ(::mount("varnosk-test", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    const std::string path = mountPoint + "/t.tem";
    WriteFileBytes(path, original);
    FillFileSystem(mountPoint);
    if (row.freePage) FreePage(mountPoint);

    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const Exit exit = RunProgram(arguments, setup_);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.output, UpToChanging(finished.output) + "\nError: cannot " + row.action +
                               " \"" + path + "\": No space left on device\nvarnosk: \"" + path +
                               "\": cannot " + row.step + ": No space left on device\n");
    EXPECT_TRUE(ReadWhole(path) == original);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "t.tem"}));
    ASSERT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0);
  }
}

TEST_P(CopyKindTest, KillAtAnyMomentLeavesTheOldOrTheNewFile) {
  struct Edit {
    std::vector<std::string> options;
    Bytes result;
  };
  const Bytes original = BulkyTemplate(8 << 20);
  std::vector<Edit> edits = {{{"-t", "HIIH"}, {}}, {{"-1", "W"}, {}}};
  for (Edit& edit : edits) {
    edit.result = EditUndisturbed(original, edit.options).bytes;
    ASSERT_FALSE(edit.result == original);
  }

  TempDir dir;
  const std::string path = dir.File("t.tem");
  // How long an undisturbed edit takes here, to spread the kills over it.
  std::vector<std::chrono::steady_clock::duration> took;
  for (int i = 0; i < 5; ++i) {
    WriteFileBytes(path, original);
    const auto start = std::chrono::steady_clock::now();
    Process run({path, "-t", "HIIH"}, setup_, false);
    run.Wait();
    took.push_back(std::chrono::steady_clock::now() - start);
  }
  std::sort(took.begin(), took.end());
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took[2] * 11 / 10);

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, span.count());
  int old = 0;
  int edited = 0;
  int finishedBeforeKill = 0;
  int leftovers = 0;
  int putBack = 0;
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + ", seed " + std::to_string(seed));
    const Edit& edit = edits[static_cast<std::size_t>(i) % edits.size()];
    WriteFileBytes(path, original);
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), edit.options.begin(), edit.options.end());
    Process run(arguments, setup_, false);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(run.pid(), SIGKILL);
    const Exit exit = run.Wait();
    if (exit.signal == 0) ++finishedBeforeKill;
    // Where names cannot be swapped, a kill in the moment between the move
    // of the name aside and the link of the new file leaves the name without
    // a file; the next run on the name puts the old content back first.
    if (!std::filesystem::exists(path)) {
      Process next({path}, setup_, false);
      EXPECT_EQ(next.Wait().status, 0);
      ++putBack;
    }

    const Bytes after = ReadWhole(path);
    const bool isOld = after == original;
    const bool isNew = after == edit.result;
    EXPECT_TRUE(isOld || isNew) << "a mix of old and new, " << after.size() << " bytes";
    old += isOld ? 1 : 0;
    edited += isNew ? 1 : 0;
    // A kill leaves at most the new file and, where names cannot be swapped,
    // the second name of the old content; a later run does not mind them.
    const std::vector<std::string> left = Leftovers(dir);
    EXPECT_LE(left.size(), 2u);
    leftovers += static_cast<int>(left.size());
    for (const std::string& name : left) std::filesystem::remove(dir.path() / name);
  }
  std::printf("%s: %d kills spread over %lld us: %d old, %d new (%d finished first), %d copies left,"
              " %d put back by the next run\n",
              setup_.hideProc ? "named copy" : "unnamed copy", kRuns, static_cast<long long>(span.count()), old, edited, finishedBeforeKill,
              leftovers, putBack);
  RecordProperty("old", old);
  RecordProperty("new", edited);
  RecordProperty("leftovers", leftovers);
  RecordProperty("put back", putBack);
  EXPECT_EQ(old + edited, kRuns);
}

TEST(AtomicEditTest, TwoRunsAtOnceNeverInterleave) {
  const Bytes original = BulkyTemplate(2 << 20);
  const std::vector<std::string> texts = {"HIIH", "WWCC", "BBRR", "VVVV", "IHIH"};
  // The finished edit of each text, on the old file and on the result of
  // each other text, for the order in which two runs may come.
  std::map<std::string, Bytes> results;
  std::map<std::pair<std::string, std::string>, std::string> outputs;  // (from, text)
  for (const std::string& text : texts) {
    const Finished finished = EditUndisturbed(original, {"-t", text});
    results[text] = finished.bytes;
    outputs[{"", text}] = finished.output;
  }
  for (const std::string& from : texts) {
    for (const std::string& text : texts) {
      if (from != text) outputs[{from, text}] = EditUndisturbed(results[from], {"-t", text}).output;
    }
  }

  TempDir dir;
  const std::string path = dir.File("t.tem");
  const std::string refused = std::string(kBanner) + "Error opening \"" + path + "\".\n";
  int bothEdited = 0;
  constexpr int kRepeats = 50;
  for (int i = 0; i < kRepeats; ++i) {
    const std::string& first = texts[static_cast<std::size_t>(i) % texts.size()];
    // Every ordered pair of different texts comes up.
    const std::string& second =
        texts[static_cast<std::size_t>(i + 1 + (i / 5) % 4) % texts.size()];
    SCOPED_TRACE(std::to_string(i) + ": " + first + " and " + second);
    WriteFileBytes(path, original);
    // Both wait at the gate until it closes, then start together.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    ChildSetup setup;
    setup.gate = gate[0];
    setup.gateWriter = gate[1];
    Process a({path, "-t", first}, setup);
    Process b({path, "-t", second}, setup);
    ::close(gate[0]);
    ::close(gate[1]);
    const Exit exitA = a.Wait();
    const Exit exitB = b.Wait();

    // Each run edits fully, from the old file or after the other, or is
    // turned away at the open.
    auto from = [&](const Exit& exit, const std::string& text,
                    const std::string& other) -> const char* {
      // The line on the error stream gives the cause, which depends on the
      // moment the other run was at.
      if (exit.status == 1 && exit.output.starts_with(refused) &&
          exit.output.substr(refused.size()).starts_with("varnosk: \"" + path + "\": another program ")) {
        return "refused";
      }
      if (exit.status != 0) return "failed";
      if (exit.output == outputs[{"", text}]) return "first";
      if (exit.output == outputs[{other, text}]) return "after";
      return "garbled";
    };
    const std::string fromA = from(exitA, first, second);
    const std::string fromB = from(exitB, second, first);
    const Bytes after = ReadWhole(path);
    if (fromA == "refused") {
      EXPECT_EQ(fromB, "first") << exitB.output;
      EXPECT_TRUE(after == results[second]);
    } else if (fromB == "refused") {
      EXPECT_EQ(fromA, "first") << exitA.output;
      EXPECT_TRUE(after == results[first]);
    } else {
      // Both edited, so one came after the other and saw its result.
      ++bothEdited;
      EXPECT_TRUE((fromA == "first" && fromB == "after") || (fromA == "after" && fromB == "first"))
          << fromA << " and " << fromB << "\n" << exitA.output << exitB.output;
      EXPECT_TRUE(after == results[fromA == "after" ? first : second]);
    }
    EXPECT_TRUE(Leftovers(dir).empty());
  }
  std::printf("%d of %d pairs edited one after the other; in the rest one was turned away\n",
              bothEdited, kRepeats);
}

}  // namespace
}  // namespace varnosk::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the cases needs no program.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH_OF_VARNOSK [gtest options]\n", argv[0]);
    return 2;
  }
  varnosk::testing::programPath = argv[1];
  return RUN_ALL_TESTS();
}
