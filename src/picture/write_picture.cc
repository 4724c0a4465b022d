// CheckPictureOptions and WritePicture.

#include "picture/write_picture.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entry_file.h"
#include "archive/theater_palette.h"
#include "picture/picture_layout.h"
#include "safe_write/open_file.h"
#include "safe_write/safe_write.h"

namespace varnosk {
namespace {

// Prints the refusal's line and notes its cause: that of the file named, or
// of the run where `name` is null.
bool Refuse(RunSettings& settings, Platform& platform, const std::string& line,
            const std::string* name, const std::string& cause) {
  platform.WriteLine(LimitText(line));
  if (name != nullptr) {
    NoteFailure(settings, *name, cause);
  } else {
    NoteFailure(settings, cause);
  }
  settings.mode = kModeFailed;
  return false;
}

// The first bytes of every PNG file.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Whether the picture would take the place of the file of `name`; by name,
// or by being the same file under another name. Where that cannot be told,
// the run is refused with the cause (*refused).
bool TakesPlaceOf(RunSettings& settings, Platform& platform, const std::string& name,
                  bool* refused) {
  if (name.empty()) return false;
  bool same = settings.pictureName == name;
  if (Status looked = same ? Status::Ok() : SameFile(platform, settings.pictureName, name, &same);
      !looked.ok()) {
    Refuse(settings, platform, "Error: cannot look at \"" + name + "\": " + looked.message(), &name,
           "cannot look at it: " + looked.message());
    *refused = true;
    return true;
  }
  return same;
}

// Why what has the picture's name now may not be replaced by a picture, or
// ok: nothing has the name, or a PNG file does.
Status WhyNotAPicture(Platform& platform, const std::string& name, FileKind kind) {
  switch (kind) {
    case FileKind::kNone:
      return Status::Ok();
    case FileKind::kFolder:
      return Status::Error(kFolderNotFile);
    case FileKind::kLink:
      return Status::Error("a symbolic link, which is never followed for a picture");
    case FileKind::kOther:
      return Status::Of(StatusKind::kNotRegular);
    case FileKind::kFile:
      break;
  }
  std::vector<std::uint8_t> start;
  if (Status read = ReadWholeFile(platform, name, kPngSignature.size(), false, &start); !read.ok()) {
    return read;
  }
  if (start.size() < kPngSignature.size() ||
      std::string_view(reinterpret_cast<const char*>(start.data()), kPngSignature.size()) !=
          kPngSignature) {
    return Status::Error("it does not begin as a PNG file does");
  }
  return Status::Ok();
}

// Whether what has the picture's name now may be replaced by a picture: a
// PNG file that this run could edit as it edits a template. Anything else
// (another kind of file, a link, a folder, a device) is refused before any
// template is opened; a PNG file that is read-only or held elsewhere is
// refused as such a template is. The cause goes to the error stream.
bool PictureMayBeReplaced(RunSettings& settings, Platform& platform) {
  const std::string& name = settings.pictureName;
  FileLook look;
  Status why = platform.LookAt(name, false, &look);
  const FileKind kind = look.kind;
  if (why.ok()) why = WhyNotAPicture(platform, name, kind);
  if (!why.ok()) {
    return Refuse(settings, platform, "Error: " + name + " exists and is not a PNG picture!", &name,
                  why.message());
  }
  if (kind == FileKind::kNone) return true;
  std::unique_ptr<File> existing;
  if (Status opened = OpenFile(platform, name, FileHold::kShow, false, &existing); !opened.ok()) {
    return Refuse(settings, platform, "Error opening \"" + name + "\".", &name, opened.message());
  }
  (void)existing->Close();
  return true;
}

// What the run's line says of the colours.
std::string PaletteDepthText(const Palette* palette, const std::string& archivePalette) {
  if (palette == nullptr) return "no palette: grey";
  const std::string depth = std::to_string(palette->bits) + "-bit palette";
  return archivePalette.empty() ? depth : depth + " " + archivePalette + " of the archive";
}

// Where no -c is given, a template inside an archive takes its theater's
// palette from there; one that is not a palette is refused as a -c one is.
void TakeTheaterPalette(RunSettings& settings, Platform& platform) {
  std::string palette;
  std::string name;
  if (Status read = ReadTheaterPalette(platform, settings.targetName, kPaletteFileBytes, &palette,
                                       &settings.paletteBytes, &name);
      !read.ok()) {
    Refuse(settings, platform, "Error: cannot read the palette \"" + name + "\": " + read.message(),
           &name, "cannot read: " + read.message());
    return;
  }
  if (palette.empty()) return;
  if (settings.paletteBytes.size() != kPaletteFileBytes) {
    Refuse(settings, platform,
           "Error: palette file " + name + " is not " + std::to_string(kPaletteFileBytes) +
               " bytes long!",
           &name,
           "a palette of " + std::to_string(settings.paletteBytes.size()) + " bytes, not " +
               std::to_string(kPaletteFileBytes));
    settings.paletteBytes.clear();
    return;
  }
  settings.archivePaletteName = palette;
}

}  // namespace

std::string BrokenCellsLine(const PictureInput& input) {
  // The causes in the order the line names them, each with the runs of its
  // cells in a row, first and last.
  constexpr BrokenWhy kCauses[] = {BrokenWhy::kEntryPastCount, BrokenWhy::kMapPastEnd,
                                   BrokenWhy::kImageCutOff, BrokenWhy::kImagePastEnd,
                                   BrokenWhy::kNone};
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  std::vector<std::pair<BrokenWhy, Runs>> groups;
  for (const BrokenWhy why : kCauses) {
    Runs runs;
    for (std::size_t i = 0; i < input.cells.size(); ++i) {
      const PictureCell& cell = input.cells[i];
      if (cell.art != CellArt::kBroken || cell.why != why) continue;
      if (!runs.empty() && runs.back().second + 1 == i) {
        runs.back().second = i;
      } else {
        runs.emplace_back(i, i);
      }
    }
    if (!runs.empty()) groups.emplace_back(why, std::move(runs));
  }
  if (groups.empty()) return "";
  const std::string head =
      input.oneByOneMultiple ? "Broken icons (from 0): " : "Broken cells (from 0, row by row): ";
  const auto runText = [](const std::pair<std::size_t, std::size_t>& run) {
    return run.first == run.second ? std::to_string(run.first)
                                   : std::to_string(run.first) + "-" + std::to_string(run.second);
  };
  const auto cellsIn = [](const Runs& runs) {
    std::size_t cells = 0;
    for (const auto& [first, last] : runs) cells += last - first + 1;
    return cells;
  };
  // The shortest a group's list can be: its first run, and the count of
  // the other cells.
  const auto shortest = [&](const Runs& runs) {
    const std::size_t more = cellsIn(runs) - (runs[0].second - runs[0].first + 1);
    return runText(runs[0]).size() +
           (more == 0 ? 0 : std::string(" and " + std::to_string(more) + " more").size());
  };
  // The line keeps to the length of every line the tool prints: what the
  // words leave is shared by the lists, each list taking what the later
  // ones' shortest forms leave, the cells that do not fit counted instead.
  std::size_t words = head.size() + 1;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    words += (k == 0 ? 0 : 2) + 3 + std::string(BrokenCauseWords(groups[k].first)).size();
  }
  std::size_t room = kMaxTextLength > words ? kMaxTextLength - words : 0;
  std::string line = head;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Runs& runs = groups[k].second;
    std::size_t later = 0;
    for (std::size_t j = k + 1; j < groups.size(); ++j) later += shortest(groups[j].second);
    const std::size_t allowed = room > later ? room - later : 0;
    std::size_t left = cellsIn(runs);
    std::string list;
    for (const auto& run : runs) {
      const std::string next = list.empty() ? runText(run) : list + ", " + runText(run);
      const std::size_t cells = run.second - run.first + 1;
      const std::string more = left == cells ? "" : " and " + std::to_string(left - cells) + " more";
      // The first run is always named.
      if (!list.empty() && next.size() + more.size() > allowed) {
        list += " and " + std::to_string(left) + " more";
        break;
      }
      list = next;
      left -= cells;
    }
    room = room > list.size() ? room - list.size() : 0;
    line += (k == 0 ? "" : "; ") + list + " (" + BrokenCauseWords(groups[k].first) + ")";
  }
  return LimitText(line + ".");
}

void CheckPictureOptions(RunSettings& settings, Platform& platform) {
  settings.paletteBytes.clear();
  settings.archivePaletteName.clear();
  if (!settings.pictureAsked) {
    if (settings.paletteAsked) {
      Refuse(settings, platform, "Error: a palette ('-c') needs a picture ('-p')!", nullptr,
             "a palette ('-c') needs a picture ('-p')");
    }
    return;
  }
  if (settings.pictureName.empty()) {
    Refuse(settings, platform, "Error: no picture filename given", nullptr,
           "no picture file name given");
    return;
  }
  if (settings.paletteAsked && settings.paletteName.empty()) {
    Refuse(settings, platform, "Error: no palette filename given", nullptr,
           "no palette file name given");
    return;
  }
  const std::string& picture = settings.pictureName;
  bool refused = false;
  if (TakesPlaceOf(settings, platform, settings.targetName, &refused) ||
      (settings.mode == kModeFromTemplate &&
       TakesPlaceOf(settings, platform, settings.sourceName, &refused))) {
    if (refused) return;
    Refuse(settings, platform, "Error: the picture " + picture + " would overwrite a template!",
           &picture, "the picture would overwrite a template");
    return;
  }
  if (TakesPlaceOf(settings, platform, settings.paletteName, &refused)) {
    if (refused) return;
    Refuse(settings, platform, "Error: the picture " + picture + " would overwrite the palette!",
           &picture, "the picture would overwrite the palette");
    return;
  }
  if (platform.IsStandardStream(picture)) {
    Refuse(settings, platform,
           "Error: the picture " + picture + " would overwrite the run's own output!", &picture,
           "the picture would overwrite the run's own output");
    return;
  }
  if (!PictureMayBeReplaced(settings, platform)) return;
  if (!settings.paletteAsked) {
    TakeTheaterPalette(settings, platform);
    return;
  }
  if (Status found = ExistingNamedFile(platform, settings.paletteName); !found.ok()) {
    Refuse(settings, platform, "Error: palette file " + settings.paletteName + " not found!",
           &settings.paletteName, found.message());
    return;
  }
  if (Status read = ReadNamedFile(platform, settings.paletteName, kPaletteFileBytes,
                                 &settings.paletteBytes);
      !read.ok()) {
    Refuse(settings, platform,
           "Error: cannot read the palette \"" + settings.paletteName + "\": " + read.message(),
           &settings.paletteName, "cannot read: " + read.message());
    return;
  }
  if (settings.paletteBytes.size() != kPaletteFileBytes) {
    Refuse(settings, platform,
           "Error: palette file " + settings.paletteName + " is not " +
               std::to_string(kPaletteFileBytes) + " bytes long!",
           &settings.paletteName,
           "a palette of " + std::to_string(settings.paletteBytes.size()) + " bytes, not " +
               std::to_string(kPaletteFileBytes));
  }
}

bool WritePicture(RunSettings& settings, Platform& platform, PictureInput input) {
  // On the heap: a picture runs on a stack as small as an edit's.
  const auto palette = std::make_unique<Palette>();
  const bool coloured = DecodePalette(settings.paletteBytes, palette.get());
  platform.Write("\nWriting picture (" +
                 PaletteDepthText(coloured ? palette.get() : nullptr, settings.archivePaletteName) +
                 ")...");
  input.paletteName = settings.archivePaletteName;
  const std::vector<std::uint8_t> png =
      DrawTemplatePicture(input, coloured ? palette.get() : nullptr);
  // The file's bytes are all that is needed from here on.
  std::vector<std::uint8_t>().swap(input.images);
  std::string note;
  const Status written =
      png.empty() ? Status::Error("the template's grid cannot be drawn")
                  : WriteFileSafely(platform, settings.pictureName, png, kPngSignature, &note);
  if (!written.ok()) {
    platform.Write("\n");
    platform.WriteLine(LimitText("Error: cannot write the picture \"" + settings.pictureName +
                                 "\": " + written.message() + note));
    NoteFailure(settings, settings.pictureName, "cannot write: " + written.message() + note);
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
