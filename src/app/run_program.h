// The whole run of the program, from the banner to the closing hint.

#ifndef VARNOSK_APP_RUN_PROGRAM_H_
#define VARNOSK_APP_RUN_PROGRAM_H_

#include "app/command_line.h"
#include "run_settings.h"
#include "platform/platform.h"

namespace varnosk {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Runs the program once on the given arguments (argument 0 first) and
// returns its exit status: 0 for the help, version, listing and examples
// texts, an information report and a finished edit; 1 for every failure it
// reports, each of which also gets a line on the error stream (CauseLine),
// ending "; the edit was made" where an edit had taken the template's name
// before it.
int RunProgram(Platform& platform, const ArgumentList& arguments);

// The long options of command-line tools, alone on the command line: "--version"
// prints "varnosk VERSION"; "--help" prints the help text and after it what
// this tool adds to it. Neither prints the banner. Returns whether argument
// 1 was one of them; they match only as written, in lower case.
bool HandleLongOption(Platform& platform, const ArgumentList& arguments);

// Runs the command named by argument 1 (-h, /h, -?, /?, -l, -x in either
// case) and returns false; returns true when argument 1 names a target.
bool HandleFirstArgument(Platform& platform, const ArgumentList& arguments);

// True when the run asks to write a file (an edit by -f, -t or -1, or a
// picture by -p), by the grammar of its arguments alone, before anything
// is looked up or shown.
bool RunWritesFiles(const ArgumentList& arguments);

// Prints the line for the illegal option letter recorded in settings.mode.
void ReportIllegalOption(const RunSettings& settings, Platform& platform);

// Prints the key prompt and waits for one key press. Does not wait when no
// key press can come, because the input is no interactive console.
void WaitForKey(Platform& platform);

}  // namespace varnosk

#endif  // VARNOSK_APP_RUN_PROGRAM_H_
