// The report on the target template and the rewriting of its terrain type
// table: the last working step of every run that reaches the target.

#ifndef VARNOSK_EDIT_PROCESS_TEMPLATE_H_
#define VARNOSK_EDIT_PROCESS_TEMPLATE_H_

#include <cstdint>

#include "run_settings.h"
#include "platform/platform.h"
#include "template/template_file.h"

namespace varnosk {

// Validates the target settings.targetName and prints its file information.
// Unless the run only shows information (mode 4), then pads the new type
// list or refuses one of the wrong length, and rewrites the type table, the
// dimensions where the case asks for it, and the file size field. Returns
// whether it succeeded: false when it reported a failure (a refused target,
// a length mismatch); a failing file operation throws, as TemplateFile's
// operations do. After a success the target is still open in `file`, as the
// edit left it. Never changes settings.mode.
bool ProcessTemplate(RunSettings& settings, Platform& platform, TemplateFile& file);

// Writes to the console the code letters of `count` stored type bytes from
// the offset on, never past the end of the open template.
void WriteFileTypeMask(TemplateFile& file, Platform& platform, std::uint64_t offset,
                       std::int32_t count);

// Writes the code letters of the first `count` entries of the type list.
void WriteTypeListMask(const TypeList& list, Platform& platform, std::int32_t count);

}  // namespace varnosk

#endif  // VARNOSK_EDIT_PROCESS_TEMPLATE_H_
