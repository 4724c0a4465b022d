// Program entry: make the system's platform, take the arguments, run.

#include "app/command_line.h"
#include "app/run_program.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const auto platform = varnosk::MakeSystemPlatform();
  return varnosk::RunProgram(*platform, varnosk::ProgramArguments(argc, argv));
}
