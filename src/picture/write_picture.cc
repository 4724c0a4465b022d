// CheckPictureOptions and WritePicture.

#include "picture/write_picture.h"

#include <string>
#include <utility>
#include <vector>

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

// What the run's line says of the colours.
std::string PaletteDepthText(const Palette* palette) {
  if (palette == nullptr) return "no palette: grey";
  return std::to_string(palette->bits) + "-bit palette";
}

}  // namespace

std::string BrokenCellsLine(const PictureInput& input) {
  // Runs of broken cells in a row, first and last.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    if (input.cells[i].art != CellArt::kBroken) continue;
    if (!runs.empty() && runs.back().second + 1 == i) {
      runs.back().second = i;
    } else {
      runs.emplace_back(i, i);
    }
  }
  if (runs.empty()) return "";
  const std::string head = input.oneByOneMultiple ? "Broken icons (from 0): "
                                                  : "Broken cells (from 0, row by row): ";
  const std::string tail = "; their images are not in the file.";
  // The line keeps to the length of every line the tool prints: the cells
  // that do not fit are counted instead.
  std::size_t left = 0;
  for (const auto& [first, last] : runs) left += last - first + 1;
  std::string list;
  for (const auto& [first, last] : runs) {
    const std::string run =
        first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    const std::string next = list.empty() ? run : list + ", " + run;
    left -= last - first + 1;
    const std::string more = left == 0 ? "" : " and " + std::to_string(left) + " more";
    if (head.size() + next.size() + more.size() + tail.size() > kMaxTextLength) {
      list += " and " + std::to_string(left + last - first + 1) + " more";
      break;
    }
    list = next;
  }
  return head + list + tail;
}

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
  Palette palette;
  const bool coloured = DecodePalette(settings.paletteBytes, &palette);
  platform.Write("\nWriting picture (" + PaletteDepthText(coloured ? &palette : nullptr) + ")...");
  const std::vector<std::uint8_t> png = DrawTemplatePicture(input, coloured ? &palette : nullptr);
  const Status written = png.empty() ? Status::Error("the template's grid cannot be drawn")
                                     : platform.WriteWholeFile(settings.pictureName, png);
  if (!written.ok()) {
    platform.Write("\n");
    platform.WriteLine(LimitText("Error: cannot write the picture \"" + settings.pictureName +
                                 "\": " + written.message()));
    return false;
  }
  platform.WriteLine(" done.");
  if (const std::string broken = BrokenCellsLine(input); !broken.empty()) {
    platform.WriteLine(broken);
  }
  if (input.oneByOneMultiple && input.cells.size() < input.iconCount) {
    platform.WriteLine("Icons drawn: the first " + std::to_string(input.cells.size()) + " of " +
                       std::to_string(input.iconCount) + ".");
  }
  return true;
}

}  // namespace varnosk
