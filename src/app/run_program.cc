// RunProgram and the small routines only the run uses.

#include "app/run_program.h"

#include <new>
#include <stdexcept>

#include "app/help_texts.h"
#include "app/parse_arguments.h"
#include "edit/process_template.h"
#include "picture/write_picture.h"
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
    if (settings.mode > kModeNone) CheckPictureOptions(settings, platform);
    CollectTypes(settings, platform, file);
    if (settings.mode > kModeNone && settings.mode != kModeSourceRejected) {
      processed = ProcessTemplate(settings, platform, file);
      // The picture shows the template as the report or the edit left it.
      if (processed && settings.pictureAsked) {
        processed = WritePicture(settings, platform, ReadPictureInput(file));
      }
    }
  }

  if (settings.mode <= kModeNone) {
    platform.Write("\nStart with '-h' for help.\n");
  }
  return processed && settings.mode > kModeNone && settings.mode != kModeSourceRejected;
}

}  // namespace

int RunProgram(Platform& platform, const ArgumentList& arguments) {
  TemplateFile file(platform);
  // A failure that ends the run early: drop any half-made edit, so the
  // template stays as it was, and say why on a line of its own.
  auto fail = [&](const std::string& line) {
    AbandonTemplate(file);
    try {
      if (!platform.AtLineStart()) platform.Write("\n");
      platform.WriteLine(line);
    } catch (const ConsoleFailure&) {
      platform.WriteErrorLine(line);
    }
    return kExitFailure;
  };
  try {
    platform.Write("Red Alert Template File Terrain Type Editing Tool\n Created by Holmvrik\n\n");
    if (ArgumentCount(arguments) == 0) {
      ShowHelp(platform);
      WaitForKey(platform);
      return kExitSuccess;
    }
    if (!HandleFirstArgument(platform, arguments)) return kExitSuccess;
    return RunEdit(platform, arguments, file) ? kExitSuccess : kExitFailure;
  } catch (const ConsoleFailure& failure) {
    // Nothing can be shown any more, so nothing more is done: a half-made
    // edit goes, a finished one stays, and the cause goes to the error
    // stream.
    AbandonTemplate(file);
    platform.WriteErrorLine(std::string("Error: cannot write to the console: ") + failure.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    return fail("Error: out of memory");
  } catch (const std::runtime_error& failure) {
    return fail(failure.what());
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
  platform.WriteLine(std::string("Error: Illegal parameter '") + letter + "'");
}

void WaitForKey(Platform& platform) {
  platform.Write("\n");
  platform.Write("Press any key to continue. . . ");
  if (platform.InputIsConsole()) platform.WaitForKeyPress();
  platform.Write("\n");
}

}  // namespace varnosk
