// Both ways between a template and its block in an OpenRA tileset: the
// block printed from the template, for pasting under a tileset's
// Templates, and the types of a tileset's block taken back into the
// template through the edit of -t.

#ifndef VARNOSK_TILESET_OPENRA_BLOCK_H_
#define VARNOSK_TILESET_OPENRA_BLOCK_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "run_settings.h"
#include "template/template_file.h"

namespace varnosk {

// Prints the template's block as OpenRA's tilesets hold it, indented by
// one tab as a child of Templates:
//
//   	Template@ID:
//   		Id: ID
//   		Images: NAME          the template's file name, without its folder
//   		Size: W,H             1,1 for a 1x1-multiple
//   		PickAny: True         for a 1x1-multiple only
//   		Categories: CATEGORY  when a category is given
//   		Tiles:
//   			N: TYPE            each cell (icon) that has art, in order
//
// TYPE is the first OpenRA name of the cell's land type
// (kOpenRATerrainNames); the icons of a 1x1-multiple all have its first
// type entry's. Returns the exit status: 0, or 1 with the failure noted in
// settings and nothing printed, for a template that is refused or has a
// cell with art whose type has no OpenRA name.
int PrintOpenRABlock(RunSettings& settings, Platform& platform, const std::string& templateName,
                     std::uint16_t id, const std::string& category);

// For an edit run whose types come from a tileset (settings.tilesetName):
// reads the tileset and the target, and turns the tileset's block for the
// target, the one Template@ whose Images names it, into the type text of -t
// (hex digits), with the target's own type for each cell the block does
// not list or gives the same land type; settings.mode becomes "types from
// text". The types of a 1x1-multiple's icons must all be one. Refuses
// (prints the "Error: " line, notes the failure, sets mode -1) a tileset
// that cannot be read, a target that none or several blocks name or that
// is refused, a block whose Size is not the target's, a name with no RA
// type, and a type the text cannot carry.
void TakeTypesFromOpenRA(RunSettings& settings, Platform& platform);

}  // namespace varnosk

#endif  // VARNOSK_TILESET_OPENRA_BLOCK_H_
