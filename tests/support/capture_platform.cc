// In-process runs for the tests.

#include "support/capture_platform.h"

#include "app/run_program.h"

namespace varnosk::testing {

RunResult RunInProcess(Platform& files, const std::vector<std::string>& arguments) {
  CapturePlatform platform(files);
  ArgumentList all;
  all.push_back("varnosk");
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunResult result;
  result.status = RunProgram(platform, all);
  result.output = platform.output;
  return result;
}

RunResult RunInProcess(const std::vector<std::string>& arguments) {
  const auto system = MakeSystemPlatform();
  return RunInProcess(*system, arguments);
}

}  // namespace varnosk::testing
