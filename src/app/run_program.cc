// RunProgram and the small routines only the run uses.

#include "app/run_program.h"

#include <stdexcept>

#include "app/help_texts.h"
#include "app/parse_arguments.h"
#include "edit/process_template.h"
#include "template/template_file.h"
#include "terrain/terrain_types.h"
#include "terrain/type_list.h"

namespace varnosk {
namespace {

// An edit run: the settings, the new types, and the target. Returns whether
// it ended without a reported failure.
bool RunEdit(Platform& platform, const ArgumentList& arguments, TemplateFile& file) {
  RunSettings settings;
  ResetSettings(settings);
  ParseArguments(settings, arguments, platform);

  bool processed = true;
  if (settings.mode < kIllegalOptionBase) {
    ReportIllegalOption(settings, platform);
  } else {
    CollectTypes(settings, platform, file);
    if (settings.mode > kModeNone && settings.mode != kModeSourceRejected) {
      processed = ProcessTemplate(settings, platform, file);
    }
  }

  if (settings.mode <= kModeNone) {
    platform.Write("\nStart with '-h' for help.\n");
  }
  return processed && settings.mode > kModeNone && settings.mode != kModeSourceRejected;
}

}  // namespace

int RunProgram(Platform& platform, const ArgumentList& arguments) {
  platform.Write("Red Alert Template File Terrain Type Editing Tool\n Created by Holmvrik\n\n");
  if (ArgumentCount(arguments) == 0) {
    ShowHelp(platform);
    WaitForKey(platform);
    return kExitSuccess;
  }
  if (!HandleFirstArgument(platform, arguments)) return kExitSuccess;

  TemplateFile file(platform);
  try {
    return RunEdit(platform, arguments, file) ? kExitSuccess : kExitFailure;
  } catch (const std::runtime_error& failure) {
    // A file operation failed on an open template: drop any half-made edit,
    // so the template stays as it was, and say why on a line of its own.
    AbandonTemplate(file);
    if (!platform.AtLineStart()) platform.Write("\n");
    platform.Write(std::string(failure.what()) + "\n");
    return kExitFailure;
  }
}

bool HandleFirstArgument(Platform& platform, const ArgumentList& arguments) {
  std::string command = Argument(arguments, 1);
  for (char& c : command) c = AsciiUpper(c);
  if (command == "-H" || command == "/H" || command == "-?" || command == "/?") {
    ShowHelp(platform);
    return false;
  }
  if (command == "-L") {
    ShowTypeListing(platform);
    return false;
  }
  if (command == "-X") {
    ShowExamples(platform);
    return false;
  }
  return true;
}

void ReportIllegalOption(const RunSettings& settings, Platform& platform) {
  const char letter = static_cast<char>(static_cast<unsigned>(-settings.mode) & 0xFFu);
  platform.Write(std::string("Error: Illegal parameter '") + letter + "'\n");
}

void WaitForKey(Platform& platform) {
  platform.Write("\n");
  platform.Write("Press any key to continue. . . ");
  if (platform.InputIsConsole()) platform.WaitForKeyPress();
  platform.Write("\n");
}

}  // namespace varnosk
