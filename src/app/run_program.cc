// RunProgram and the small routines only the run uses.

#include "app/run_program.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/help_texts.h"
#include "app/openra_commands.h"
#include "app/parse_arguments.h"
#include "archive/archive_run.h"
#include "edit/process_template.h"
#include "picture/write_picture.h"
#include "safe_write/safe_write.h"
#include "template/template_file.h"
#include "terrain/terrain_types.h"
#include "terrain/type_list.h"
#include "tileset/openra_block.h"

namespace varnosk {
namespace {

// The commands that argument 1 can name instead of a target.
enum class FirstCommand { kNone, kHelp, kListing, kExamples };

FirstCommand FindFirstCommand(const ArgumentList& arguments) {
  std::string command = Argument(arguments, 1);
  for (char& c : command) c = AsciiUpper(c);
  if (command == "-H" || command == "/H" || command == "-?" || command == "/?") {
    return FirstCommand::kHelp;
  }
  if (command == "-L") return FirstCommand::kListing;
  if (command == "-X") return FirstCommand::kExamples;
  return FirstCommand::kNone;
}

bool IsLongOption(const ArgumentList& arguments) {
  return ArgumentCount(arguments) == 1 && (arguments[1] == "--version" || arguments[1] == "--help");
}

// An edit run: the settings, the new types, and the target. Returns whether
// it ended without a reported failure.
bool RunEdit(RunSettings& settings, Platform& platform, const ArgumentList& arguments,
             TemplateFile& file) {
  ResetSettings(settings);
  ParseArguments(settings, arguments, platform);

  bool processed = true;
  if (settings.mode < kIllegalOptionBase) {
    ReportIllegalOption(settings, platform);
  } else {
    if (settings.mode > kModeNone) CheckPictureOptions(settings, platform);
    if (settings.mode == kModeFromOpenRA) TakeTypesFromOpenRA(settings, platform);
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

// Before anything looks at them: every file the run names (the target, the
// -f source, the picture) that a run ended early had moved aside for a
// moment gets its name back, each once.
void PutBackMovedAsideFiles(Platform& platform, const ArgumentList& arguments) {
  RunSettings options;
  (void)ScanOptions(arguments, &options);
  std::vector<std::string> names = {Argument(arguments, 1)};
  for (const std::string& name : {options.sourceName, options.pictureName}) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  // A failure to look is told by the run's own look at the file.
  for (const std::string& name : names) {
    std::string note;
    (void)PutBackMovedAside(platform, name, &note);
    if (!note.empty()) platform.WriteErrorLine(CauseLine(name, note));
  }
}

// The run's whole work; a failure it reports is noted in settings.failures.
int RunSteps(RunSettings& settings, Platform& platform, const ArgumentList& arguments,
             TemplateFile& file) {
  // A failure that ends the run early: drop any half-made edit, so the
  // template stays as it was, and say why on a line of its own.
  auto fail = [&](const std::string& line) {
    AbandonTemplate(file);
    try {
      if (!platform.AtLineStart()) platform.Write("\n");
      platform.WriteLine(line);
    } catch (const ConsoleFailure& failure) {
      NoteFailure(settings, std::string("cannot write to the console: ") + failure.what());
    }
    return kExitFailure;
  };
  // A run that writes files is never ended by its console, so that its
  // exit status and its last line always tell whether it wrote them; a run
  // that only shows ends as a filter does when its reader goes away.
  if (RunWritesFiles(arguments)) platform.ReportOutputFailures();
  try {
    if (int status = 0; HandleOpenRACommand(settings, platform, arguments, &status)) return status;
    if (HandleLongOption(platform, arguments)) return kExitSuccess;
    platform.Write("Red Alert Template File Terrain Type Editing Tool\n Created by Holmvrik\n\n");
    if (ArgumentCount(arguments) == 0) {
      ShowHelp(platform);
      WaitForKey(platform);
      return kExitSuccess;
    }
    if (!HandleFirstArgument(platform, arguments)) return kExitSuccess;
    PutBackMovedAsideFiles(platform, arguments);
    // An archive, or a name inside one, is listed; a loose template, or an
    // entry shown as one, goes on.
    if (const ArchiveRun archive = HandleArchiveTarget(settings, platform, arguments);
        archive == ArchiveRun::kListed || archive == ArchiveRun::kRefused) {
      return archive == ArchiveRun::kListed ? kExitSuccess : kExitFailure;
    }
    return RunEdit(settings, platform, arguments, file) ? kExitSuccess : kExitFailure;
  } catch (const ConsoleFailure& failure) {
    // Nothing can be shown any more, so nothing more is done: a half-made
    // edit goes, a finished one stays, and the cause goes to the error
    // stream.
    AbandonTemplate(file);
    NoteFailure(settings, std::string("cannot write to the console: ") + failure.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    NoteFailure(settings, "out of memory");
    return fail("Error: out of memory");
  } catch (const TemplateFailure& failure) {
    NoteFailure(settings, failure.name, failure.cause);
    return fail(failure.what());
  } catch (const std::runtime_error& failure) {
    // A line of the tool's own, "Error: " and its cause.
    std::string_view cause = failure.what();
    if (cause.substr(0, 7) == "Error: ") cause.remove_prefix(7);
    NoteFailure(settings, cause);
    return fail(failure.what());
  }
}

// The one place where the run's failures reach the error stream: a line
// for each, and where an edit was made before it, the line says so, so that
// a script knows not to make it again.
void WriteFailureLines(const RunSettings& settings, const TemplateFile& file, Platform& platform) {
  for (const RunFailure& failure : settings.failures) {
    std::string line =
        failure.namesFile ? CauseLine(failure.name, failure.cause) : CauseLine(failure.cause);
    if (file.editMade) line += "; the edit was made";
    platform.WriteErrorLine(line);
  }
}

}  // namespace

int RunProgram(Platform& platform, const ArgumentList& arguments) {
  // Without a safe start nothing is shown or opened.
  if (Status ready = platform.SetUpStatus(); !ready.ok()) {
    platform.WriteErrorLine(CauseLine(ready.message()));
    return kExitFailure;
  }
  TemplateFile file(platform);
  RunSettings settings;
  const int status = RunSteps(settings, platform, arguments, file);
  WriteFailureLines(settings, file, platform);
  return status;
}

bool HandleLongOption(Platform& platform, const ArgumentList& arguments) {
  if (!IsLongOption(arguments)) return false;
  if (arguments[1] == "--version") {
    ShowVersion(platform);
  } else {
    ShowHelp(platform);
    ShowLongHelp(platform);
  }
  return true;
}

bool HandleFirstArgument(Platform& platform, const ArgumentList& arguments) {
  switch (FindFirstCommand(arguments)) {
    case FirstCommand::kHelp:
      ShowHelp(platform);
      return false;
    case FirstCommand::kListing:
      ShowTypeListing(platform);
      return false;
    case FirstCommand::kExamples:
      ShowExamples(platform);
      return false;
    case FirstCommand::kNone:
      break;
  }
  return true;
}

bool RunWritesFiles(const ArgumentList& arguments) {
  if (ArgumentCount(arguments) == 0 || IsLongOption(arguments) ||
      FindFirstCommand(arguments) != FirstCommand::kNone) {
    return false;
  }
  RunSettings options;
  return ScanOptions(arguments, &options) && (ModeEdits(options.mode) || options.pictureAsked);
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
