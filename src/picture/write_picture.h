// The picture options of a run: -p NAME writes a picture of the target after
// its report, or after its edit, and -c PALETTE gives the picture the colours
// of a palette file.

#ifndef VARNOSK_PICTURE_WRITE_PICTURE_H_
#define VARNOSK_PICTURE_WRITE_PICTURE_H_

#include <string>

#include "picture/template_picture.h"
#include "platform/platform.h"
#include "run_settings.h"

namespace varnosk {

// The size of a palette file: 256 colours of three bytes.
inline constexpr std::size_t kPaletteFileBytes = 768;

// Checks the picture options before any template is opened, and keeps the
// palette's bytes in settings.paletteBytes: those of -c, which may name an
// entry inside an archive, or where no -c is given and the target is a
// template inside an archive that holds its theater's palette, that
// palette's (ReadTheaterPalette), named in settings.archivePaletteName. A palette without a picture, a
// palette that is missing, unreadable or not 768 bytes long, and a picture
// name that names the target or the source template each print one line,
// note their cause in settings.failures and set mode -1.
void CheckPictureOptions(RunSettings& settings, Platform& platform);

// Writes the picture of `input` to settings.pictureName in one step, after
// an empty line and "Writing picture (6-bit palette)..." ("8-bit palette"
// for a palette with a value above 63, "no palette: grey" without one; the
// theater's palette of the archive is named, as in "6-bit palette SNOW.PAL
// of the archive", and in the picture's title), and
// completes the line with " done.". Then, where there are any, the line of
// BrokenCellsLine, and for a 1x1-multiple with more icons than a picture
// holds "Icons drawn: the first 256 of N.". On failure the line after
// "Writing picture" names the cause, which is noted in settings.failures,
// and false is returned. Throws
// std::bad_alloc when memory runs out. The input's images are let go once
// the picture is drawn, before its file is written.
bool WritePicture(RunSettings& settings, Platform& platform, PictureInput input);

// The line that names the broken cells and why each is broken, as numbers
// from 0 in cell order with runs written "7-9", grouped by cause in the
// order of BrokenWhy, each group followed by its cause in brackets:
// "Broken cells (from 0, row by row): 3, 7-9 (map entry past the count);
// 12 (image cut off by the file's end)." ("Broken icons (from 0): " for a
// 1x1-multiple). At most kMaxTextLength long: each group names its first
// run, and as many more as fit, the cells that do not fit counted at the
// group's end ("3 and 40 more (image past the end of the file)"). Empty
// when no cell is broken.
std::string BrokenCellsLine(const PictureInput& input);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_WRITE_PICTURE_H_
