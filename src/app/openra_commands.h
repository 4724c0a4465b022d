// The first-argument commands for OpenRA's tilesets:
//
//   varnosk --check-openra TILESET.yaml FOLDER|ARCHIVE[::INNER.MIX...]
//   varnosk --openra-block TEMPLATE ID [CATEGORY]
//
// Like --version they print no banner, and they match only as written, in
// lower case. (The types taken back from a tileset are an edit run's
// option, -o TILESET.yaml, parsed with the others.)

#ifndef VARNOSK_APP_OPENRA_COMMANDS_H_
#define VARNOSK_APP_OPENRA_COMMANDS_H_

#include "app/command_line.h"
#include "platform/platform.h"
#include "run_settings.h"

namespace varnosk {

// Runs the command that argument 1 names and returns true with its exit
// status in *status; returns false when argument 1 names none. Arguments
// that do not fit the command's form are noted in settings as a failure
// (a usage line for the error stream), status 1.
bool HandleOpenRACommand(RunSettings& settings, Platform& platform, const ArgumentList& arguments,
                         int* status);

}  // namespace varnosk

#endif  // VARNOSK_APP_OPENRA_COMMANDS_H_
