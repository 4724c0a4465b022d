// In-process runs for the tests.

#include "support/capture_platform.h"

#include "app/run_program.h"

namespace varnosk::testing {

namespace {

// Copies what the platform captured only once RunProgram has returned; the callers below each pass
// a new platform, so a result covers one run.
RunResult Run(CapturePlatform& platform, const std::vector<std::string>& arguments) {
  ArgumentList all;
  // The program's name goes first, as in argv: {"t.tem", "-1", "W"} becomes four entries.
  all.push_back("varnosk");
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunResult result;
  result.status = RunProgram(platform, all);
  result.output = platform.output;
  result.errorOutput = platform.errorOutput;
  result.writes = platform.writes;
  result.outputFailuresReported = platform.outputFailuresReported;
  return result;
}

}  // namespace

// Only the capture is new here; files stays the caller's, who can set it up beforehand and inspect
// it afterwards.
RunResult RunInProcess(Platform& files, const std::vector<std::string>& arguments) {
  CapturePlatform platform(files);
  return Run(platform, arguments);
}

RunResult RunInProcessFailingConsole(int writesBeforeFailure,
                                     const std::vector<std::string>& arguments) {
  const auto system = MakeSystemPlatform();
  // Declared after system, so it is destroyed before the platform it was built on.
  CapturePlatform platform(*system);
  platform.writesBeforeFailure = writesBeforeFailure;
  return Run(platform, arguments);
}

RunResult RunInProcess(const std::vector<std::string>& arguments) {
  const auto system = MakeSystemPlatform();
  return RunInProcess(*system, arguments);
}

}  // namespace varnosk::testing
