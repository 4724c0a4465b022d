// Makes MIX archives for the tests, the fuzzers' seeds and the README: a
// Tiberian Dawn or Red Alert header, with a checksum, with an encrypted
// index, with a name list, holding any files (an archive made here among
// them, for a nest), and broken in one way where a test asks. The layout is
// the one archive/mix_format.h describes; the crypto comes from libgcrypt
// through the product's own routines, the key from a key block of random
// numbers below the game's public key, whose public power gives it.

#ifndef VARNOSK_TESTS_SUPPORT_MAKE_MIX_H_
#define VARNOSK_TESTS_SUPPORT_MAKE_MIX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/mix_format.h"
#include "support/template_builder.h"

namespace varnosk::testing {

// One file of an archive: its name, from which its id comes, or where the
// name is empty the id as given.
struct MixFile {
  std::string name;
  Bytes bytes;
  std::uint32_t id = 0;
};

// The one way in which an archive is made broken.
enum class MixFault {
  kNone,
  kTooShort,         // cut off inside its header
  kUnknownFlags,     // a Red Alert header with the flag bit 0x00040000 as well
  kKeyBlockCut,      // encrypted, cut off inside its key block
  kKeyNotBelowN,     // encrypted, the key block's first number is N itself
  kLongerFile,       // a byte more at the end than the header says
  kEntryOutsideBody, // the last entry of the index reaches past the body
  kDuplicateId,      // the second entry of the index has the first one's id
  kUnsorted,         // the first two entries of the index swapped
  kBadChecksum,      // a checksum, and the body's first byte changed after it
};

struct MixPlan {
  MixKind kind = MixKind::kRedAlert;
  bool checksum = false;   // Red Alert only
  bool encrypted = false;  // Red Alert only
  bool nameList = false;   // adds "local mix database.dat" naming every named file
  std::vector<MixFile> files;  // the body holds them in this order
  MixFault fault = MixFault::kNone;
  std::uint32_t seed = 1;  // of the key block's random numbers
  Bytes keyBlock;          // the key block itself (80 bytes) in their place, where given
};

// A plan of the kind, its flags and its files; the rest as MixPlan has it.
MixPlan PlanOf(MixKind kind, bool checksum, bool encrypted, std::vector<MixFile> files);

// The archive's bytes. Throws std::invalid_argument for a plan that cannot
// be made (flags on a Tiberian Dawn header, a fault that needs what the
// plan lacks), std::runtime_error where the crypto fails.
Bytes MakeMix(const MixPlan& plan);

// The id text that begins the name lists made here.
inline constexpr const char* kMixNameListText = "Varnosk test archive name list";

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_MAKE_MIX_H_
