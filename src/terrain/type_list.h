// The new terrain type list of a run and the sources that fill it: the type
// text of -t or -1, or the type table of another template named by -f. Also
// turns the default character of -d into the default value.

#ifndef VARNOSK_TERRAIN_TYPE_LIST_H_
#define VARNOSK_TERRAIN_TYPE_LIST_H_

#include "run_settings.h"
#include "platform/platform.h"
#include "template/template_file.h"

namespace varnosk {

// Fills settings.typeList by settings.mode (1: from the source template,
// 2: from the type text, 3: from the type text or the single filler type),
// then parses the default character into settings.defaultValue. Prints each
// failure and records it in settings.mode: -1, or 5 for a refused source.
void CollectTypes(RunSettings& settings, Platform& platform, TemplateFile& file);

// Parses settings.typeText, as code letters or, with typeTextHex, as hex
// digits. An empty or bad text is reported and sets mode -1.
void ReadTypesFromText(RunSettings& settings, Platform& platform);

// Validates the source template settings.sourceName, reads its type table
// and closes it; sets convertFlag when the source is 1x1-multiple. A missing
// source sets mode -1, a refused one mode 5.
void ReadTypesFromTemplate(RunSettings& settings, Platform& platform, TemplateFile& file);

}  // namespace varnosk

#endif  // VARNOSK_TERRAIN_TYPE_LIST_H_
