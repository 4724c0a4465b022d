// The palette a template inside an archive is drawn with where no -c names
// one: its theater's, where the archive that holds the template holds it
// too, as the game's theater archives do. The theater is told by the
// template's extension: .TEM TEMPERAT.PAL, .SNO SNOW.PAL, .INT
// INTERIOR.PAL, .DES DESERT.PAL.

#ifndef VARNOSK_ARCHIVE_THEATER_PALETTE_H_
#define VARNOSK_ARCHIVE_THEATER_PALETTE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "status.h"

namespace varnosk {

// The palette of the extension of an entry's name ("SNOW.PAL" for
// "HILL01.SNO", in any case); empty for any other extension and for an
// entry named by its id.
std::string TheaterPaletteName(const std::string& entryName);

// The palette of the theater of the template that `target` names inside an
// archive, read from the archive that holds the template: *paletteName and
// its bytes, at most `limit` + 1 of them. *paletteName stays empty where the
// target leads into no archive, its extension names no theater, or that
// archive holds no such palette. Fails, with the palette entry's whole name
// in *failedName, where a read fails.
Status ReadTheaterPalette(Platform& platform, const std::string& target, std::size_t limit,
                          std::string* paletteName, std::vector<std::uint8_t>* bytes,
                          std::string* failedName);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_THEATER_PALETTE_H_
