// What the OpenRA commands read of a template: whether it is there, and if
// it is, its dimensions and, cell by cell (icon by icon for a
// 1x1-multiple), whether the cell has art and the type the game gives it.

#ifndef VARNOSK_TILESET_TEMPLATE_CELLS_H_
#define VARNOSK_TILESET_TEMPLATE_CELLS_H_

#include <string>

#include "picture/picture_input.h"
#include "platform/platform.h"
#include "template/template_file.h"

namespace varnosk {

// Validates the named template, read only, and reads its cells
// (ReadPictureInput: a cell has art unless its icon map entry is 0xFF).
// The template is let go afterwards. On refusal returns false with the
// cause in *refusal, as the line on the error stream words it; the
// validation's own console line ("Error: " and why) is shown only if
// `showRefusal`. Throws as TemplateFile's operations do when a read fails.
bool ReadTemplateCells(Platform& platform, const std::string& name, bool showRefusal,
                       PictureInput* cells, std::string* refusal);

// Whether the cell has art: an image, or an icon map entry that names one
// the file cannot give (a broken cell, which the game would still draw).
inline bool HasArt(const PictureCell& cell) { return cell.art != CellArt::kEmpty; }

// The template's dimensions as a tileset's Size gives them: "W,H".
std::string SizeText(std::uint32_t width, std::uint32_t height);

}  // namespace varnosk

#endif  // VARNOSK_TILESET_TEMPLATE_CELLS_H_
