// CheckPictureOptions and WritePicture.

#include "picture/write_picture.h"

#include <string>

namespace varnosk {
namespace {

bool Refuse(RunSettings& settings, Platform& platform, const std::string& line) {
  platform.WriteLine(LimitText(line));
  settings.mode = kModeFailed;
  return false;
}

// Whether the picture would take the place of a template the run reads or
// edits; by name, or by being the same file under another name.
bool NamesATemplate(const RunSettings& settings, Platform& platform) {
  auto same = [&](const std::string& name) {
    return settings.pictureName == name || platform.SameFile(settings.pictureName, name);
  };
  return same(settings.targetName) ||
         (settings.mode == kModeFromTemplate && !settings.sourceName.empty() &&
          same(settings.sourceName));
}

}  // namespace

void CheckPictureOptions(RunSettings& settings, Platform& platform) {
  settings.paletteBytes.clear();
  if (settings.pictureName.empty()) {
    if (!settings.paletteName.empty()) {
      Refuse(settings, platform, "Error: a palette ('-c') needs a picture ('-p')!");
    }
    return;
  }
  if (NamesATemplate(settings, platform)) {
    Refuse(settings, platform,
           "Error: the picture " + settings.pictureName + " would overwrite a template!");
    return;
  }
  if (settings.paletteName.empty()) return;
  if (!platform.FileExists(settings.paletteName)) {
    Refuse(settings, platform, "Error: palette file " + settings.paletteName + " not found!");
    return;
  }
  if (Status read = platform.ReadWholeFile(settings.paletteName, kPaletteFileBytes,
                                           &settings.paletteBytes);
      !read.ok()) {
    Refuse(settings, platform, "Error: cannot read the palette \"" + settings.paletteName +
                                   "\": " + read.message());
    return;
  }
  if (settings.paletteBytes.size() != kPaletteFileBytes) {
    Refuse(settings, platform, "Error: palette file " + settings.paletteName + " is not " +
                                   std::to_string(kPaletteFileBytes) + " bytes long!");
  }
}

bool WritePicture(const RunSettings& settings, Platform& platform, const PictureInput& input) {
  platform.Write("\nWriting picture...");
  Palette palette;
  const bool coloured = DecodePalette(settings.paletteBytes, &palette);
  const std::vector<std::uint8_t> png = DrawTemplatePicture(input, coloured ? &palette : nullptr);
  const Status written = png.empty() ? Status::Error("out of memory")
                                     : platform.WriteWholeFile(settings.pictureName, png);
  if (!written.ok()) {
    platform.Write("\n");
    platform.WriteLine(LimitText("Error: cannot write the picture \"" + settings.pictureName +
                                 "\": " + written.message()));
    return false;
  }
  platform.WriteLine(" done.");
  return true;
}

}  // namespace varnosk
