// The sources of the new type list: the type text and another template.

#include "terrain/type_list.h"

#include "archive/entry_file.h"
#include "run_settings.h"
#include "safe_write/open_file.h"
#include "template/template_file.h"
#include "terrain/terrain_types.h"

namespace varnosk {
namespace {

constexpr std::uint8_t kFillerType = 0;

}  // namespace

void CollectTypes(RunSettings& settings, Platform& platform, TemplateFile& file) {
  switch (settings.mode) {
    case kModeFromTemplate:
      ReadTypesFromTemplate(settings, platform, file);
      break;
    case kModeFromText:
      ReadTypesFromText(settings, platform);
      break;
    case kModeForceMultiple:
      settings.convertFlag = true;
      if (!settings.typeText.empty()) {
        ReadTypesFromText(settings, platform);
      } else {
        settings.typeList.entries[0] = kFillerType;
        settings.typeList.count = 1;
      }
      break;
    default:
      break;
  }

  // The default character is judged in every mode, even after a failure
  // above, so a bad one is always reported.
  if (settings.defaultChar != '\0') {
    std::int32_t error = 0;
    const std::uint8_t value = ParseTypeChar(settings.defaultChar, settings.defaultHex, error);
    if (error == 0) {
      settings.defaultValue = value;
    } else {
      platform.WriteLine("Error: Illegal character given for default terrain type.");
      NoteFailure(settings, "illegal default terrain type " +
                                QuoteName(std::string(1, settings.defaultChar)));
      settings.mode = kModeFailed;
    }
  }
}

void ReadTypesFromText(RunSettings& settings, Platform& platform) {
  std::int32_t error = 0;
  if (settings.typeText.empty()) {
    platform.WriteLine("Error: no terrain types given");
    NoteFailure(settings, "no terrain types given");
    settings.mode = kModeFailed;
    return;
  }
  TypeList& list = settings.typeList;
  // The text is held in at most 255 characters, so it always fits the list;
  // a character the code page cannot hold is '?', an illegal one.
  const std::string& text = settings.typeText;
  list.count = static_cast<std::int32_t>(TextLength(text));
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i, at += CharBytesAt(text, at)) {
    const char code = text[at] == kWideMark ? '?' : text[at];
    list.entries[i] = ParseTypeChar(code, settings.typeTextHex, error);
    if (error != 0) {
      platform.WriteLine("Error: Illegal character(s) in terrain types string.");
      NoteFailure(settings, std::string(settings.typeTextHex ? "illegal hex digit " : "illegal code ") +
                                QuoteName(std::string(1, code)) + " in the terrain types");
      settings.mode = kModeFailed;
      list.count = 0;
      return;
    }
  }
}

void ReadTypesFromTemplate(RunSettings& settings, Platform& platform, TemplateFile& file) {
  if (settings.sourceName.empty()) platform.WriteLine("Error: no terrain input filename given");
  if (Status found = ExistingNamedFile(platform, settings.sourceName); !found.ok()) {
    platform.WriteLine("Error: terrain input file does not exist");
    if (settings.sourceName.empty()) {
      NoteFailure(settings, "no terrain input file name given");
    } else {
      NoteFailure(settings, settings.sourceName, found.message());
    }
    settings.mode = kModeFailed;
    return;
  }
  if (!ValidateTemplate(file, settings.sourceName, TemplateRole::kSource, platform)) {
    NoteFailure(settings, settings.sourceName, file.refusal);
    settings.mode = kModeSourceRejected;
    return;
  }

  const TemplateHeader& header = file.header;
  // A 1x1 source may declare any number of entries; the list holds 256.
  // Refuse rather than take part of its table.
  if (header.cellCount > static_cast<std::uint32_t>(TypeList::kCapacity)) {
    platform.WriteLine("Input file error: this program can't read more than " +
                       std::to_string(TypeList::kCapacity) + " terrain types!");
    NoteFailure(settings, settings.sourceName,
                std::to_string(header.cellCount) + " terrain types, more than " +
                    std::to_string(TypeList::kCapacity));
    CloseTemplate(file);
    settings.mode = kModeSourceRejected;
    return;
  }
  TypeList& list = settings.typeList;
  SeekTemplate(file, header.typeTableOffset);
  list.count = ReadBlock(file, list.entries.data(), static_cast<std::int32_t>(header.cellCount));
  settings.convertFlag = IsOneByOneMultiple(header);
  CloseTemplate(file);
}

}  // namespace varnosk
