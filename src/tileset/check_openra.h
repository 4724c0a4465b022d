// varnosk --check-openra TILESET.yaml PLACE: every template of an OpenRA
// tileset against the template it names in a folder or an archive
// (template_place.h), and one line for each difference. Reads, and writes
// nothing.
//
// The lines, fields separated by a tab:
//
//   ID  IMAGE  WHAT  TILESET  TEMPLATE
//
// ID and IMAGE are the template's Id and Images. WHAT is the number of a
// cell (of an icon of a 1x1-multiple), or the key that differs:
//
//   WHAT     TILESET              TEMPLATE
//   Images   the name             not found, or "refused: " and why
//   Size     W,H                  W,H: its dimensions (1,1 for a
//                                 1x1-multiple); its cells are then not
//                                 compared
//   N        the terrain name     its type's code letter (-l), when they
//                                 are different land types
//   N        the terrain name     no art: the cell is empty in the template
//   N        not listed           its type's code letter: the cell has art
//   N        NAME (no RA type)    its type's code letter: the name is not
//                                 in kOpenRATerrainNames
//
// A last line sums up: "templates checked: T, agreeing: A, differing: D,
// missing: M", missing counting the templates whose file is not found.

#ifndef VARNOSK_TILESET_CHECK_OPENRA_H_
#define VARNOSK_TILESET_CHECK_OPENRA_H_

#include <string>

#include "platform/platform.h"
#include "run_settings.h"

namespace varnosk {

// Checks the tileset file against the templates in the place, printing the
// lines above, and returns the exit status: 0 when every template agrees,
// 1 when any differs or is missing. A tileset that cannot be read or is not
// one, and a place that cannot be opened (OpenTemplatePlace), print
// nothing: the failure is noted in settings for its line on the error
// stream, and 1 returned.
int CheckOpenRATileset(RunSettings& settings, Platform& platform, const std::string& tilesetName,
                       const std::string& place);

}  // namespace varnosk

#endif  // VARNOSK_TILESET_CHECK_OPENRA_H_
