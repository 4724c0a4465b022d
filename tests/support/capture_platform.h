// In-process runs for the tests: a platform that captures the console and
// counts key waits, and hands files to the real platform beneath it, so runs
// work on real files in a temporary directory.

#ifndef VARNOSK_TESTS_SUPPORT_CAPTURE_PLATFORM_H_
#define VARNOSK_TESTS_SUPPORT_CAPTURE_PLATFORM_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/platform_wrapper.h"

namespace varnosk::testing {

class CapturePlatform : public PlatformWrapper {
 public:
  // Files go to `files`, which must outlive this platform.
  explicit CapturePlatform(Platform& files) : PlatformWrapper(files) {}

  std::string output;       // everything written to the console
  std::string errorOutput;  // the lines written to the error stream
  bool console = false;     // what InputIsConsole answers
  int keyWaits = 0;         // how often WaitForKeyPress was called
  int writes = 0;           // console writes that went through
  // Console writes after this many fail with `writeFailure`, as on a full
  // device; negative: none fails.
  int writesBeforeFailure = -1;
  std::string writeFailure = "No space left on device";

  void WriteErrorLine(std::string_view line) override {
    errorOutput.append(line);
    errorOutput += '\n';
  }
  bool InputIsConsole() override { return console; }
  void WaitForKeyPress() override { ++keyWaits; }
  // Noted, not handed on: the test process keeps its signals.
  void ReportOutputFailures() override { outputFailuresReported = true; }
  bool outputFailuresReported = false;

 protected:
  Status WriteConsole(std::string_view text) override {
    if (writesBeforeFailure == 0) return Status::Error(writeFailure);
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    ++writes;
    output.append(text);
    return Status::Ok();
  }
};

struct RunResult {
  int status = -1;
  std::string output;
  std::string errorOutput;
  int writes = 0;  // console writes that went through
  bool outputFailuresReported = false;  // whether the run called ReportOutputFailures
};

// Runs the program in process with the given arguments (argument 0 is
// supplied) on the system's files, and returns its exit status and output.
RunResult RunInProcess(const std::vector<std::string>& arguments);

// The same, with files handed to `files` (a fault-injecting wrapper, say).
RunResult RunInProcess(Platform& files, const std::vector<std::string>& arguments);

// The same, with console writes failing after `writesBeforeFailure` of them.
RunResult RunInProcessFailingConsole(int writesBeforeFailure,
                                     const std::vector<std::string>& arguments);

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_CAPTURE_PLATFORM_H_
