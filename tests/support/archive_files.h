// The files that the archive tests keep in the archives they make: a 4x3
// template, a 1x1-multiple of four clear cells, the generator's palette,
// and a file that is none of these; and a snow theater's files of them.

#ifndef VARNOSK_TESTS_SUPPORT_ARCHIVE_FILES_H_
#define VARNOSK_TESTS_SUPPORT_ARCHIVE_FILES_H_

#include <vector>

#include "support/make_mix.h"
#include "support/template_builder.h"

namespace varnosk::testing {

inline const Bytes kHill = TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).bytes();
inline const Bytes kClear = TemplateBuilder::OneByOne(TypesFromCodes("CCCC")).bytes();
inline const Bytes kPalette = MakePalette();
inline const Bytes kNotes = {'n', 'o', 't', 'e', 's'};

// HILL01.SNO, CLEAR1.SNO, SNOW.PAL and NOTES.TXT, in that order.
inline std::vector<MixFile> SnowFiles() {
  return {{"HILL01.SNO", kHill},
          {"CLEAR1.SNO", kClear},
          {"SNOW.PAL", kPalette},
          {"NOTES.TXT", kNotes}};
}

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_ARCHIVE_FILES_H_
