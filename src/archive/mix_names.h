// The names of the game's entries that the tool knows without an archive's
// own name list: its template files and palettes (mix_names.cc, made by
// tools/make_mix_names.py from the table of the theaters' templates).

#ifndef VARNOSK_ARCHIVE_MIX_NAMES_H_
#define VARNOSK_ARCHIVE_MIX_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnosk {

struct MixName {
  std::uint32_t id;  // MixId(name)
  const char* name;  // upper-case
};

// Sorted by id compared as signed 32-bit integers, as an index is.
extern const MixName kBuiltInMixNames[];
extern const std::size_t kBuiltInMixNameCount;

// The known name of the id, or an empty text.
std::string_view BuiltInMixName(std::uint32_t id);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_MIX_NAMES_H_
