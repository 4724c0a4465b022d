// The picture options of a run: -p NAME writes a picture of the target after
// its report, or after its edit, and -c PALETTE gives the picture the colours
// of a palette file.

#ifndef VARNOSK_PICTURE_WRITE_PICTURE_H_
#define VARNOSK_PICTURE_WRITE_PICTURE_H_

#include "app/run_settings.h"
#include "picture/template_picture.h"
#include "platform/platform.h"

namespace varnosk {

// The size of a palette file: 256 colours of three bytes.
inline constexpr std::size_t kPaletteFileBytes = 768;

// Checks the picture options before any template is opened, and keeps the
// palette's bytes in settings.paletteBytes. A palette without a picture, a
// palette that is missing, unreadable or not 768 bytes long, and a picture
// name that names the target or the source template each print one line and
// set mode -1.
void CheckPictureOptions(RunSettings& settings, Platform& platform);

// Writes the picture of `input` to settings.pictureName in one step, after
// an empty line and "Writing picture...", and completes the line with
// " done.". On failure the line after it names the cause, and false is
// returned.
bool WritePicture(const RunSettings& settings, Platform& platform, const PictureInput& input);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_WRITE_PICTURE_H_
