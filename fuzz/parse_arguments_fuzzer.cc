// Fuzzes the option parser, and the type sources it feeds, on arbitrary
// argument lists: the input split at each NUL gives arguments 1 to n. The
// scratch directory, the current one, holds a 4x3 template "a" and a 1x1
// template with five entries "m" for the arguments to name. The settings
// must stay within their bounds, every failure must be reported, and no
// file may be left open or changed.
//
// The target changes the current directory: name corpus directories by
// absolute paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/parse_arguments.h"
#include "run_settings.h"
#include "fuzz_support.h"
#include "safe_write/open_file.h"
#include "support/capture_platform.h"
#include "template/template_file.h"
#include "terrain/type_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  const std::string& grid = GridTemplate();
  const std::string& multiple = MultipleTemplate();
  static const bool ready = [] {
    EnterScratchDir();
    WriteBytes("a", GridTemplate());
    WriteBytes("m", MultipleTemplate());
    return true;
  }();
  (void)ready;

  // Only names inside the scratch directory: nothing else may be opened.
  const std::optional<ArgumentList> input =
      ArgumentsFromInput(std::string_view(reinterpret_cast<const char*>(data), size), "/");
  if (!input) return -1;
  const ArgumentList& arguments = *input;

  testing::CapturePlatform platform(SystemPlatform());
  RunSettings settings;
  ResetSettings(settings);
  ParseArguments(settings, arguments, platform);

  FUZZ_CHECK(settings.typeText.size() <= kMaxTextLength);
  FUZZ_CHECK(settings.sourceName.size() <= kMaxTextLength);
  if (settings.mode == kModeFailed && platform.output.rfind("Error: argument ", 0) == 0) {
    // Some argument that the scan read is too long, and nothing after it.
    FUZZ_CHECK(platform.output.find(" is longer than 255 characters!\n") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(settings.targetName == Argument(arguments, 1));
  if (settings.mode == kModeFailed) {
    FUZZ_CHECK(!FileExists(platform, settings.targetName));
    FUZZ_CHECK(platform.output ==
               LimitText("Error: Input file " + settings.targetName + " not found!") + "\n");
    return 0;
  }
  FUZZ_CHECK(platform.output.empty());
  if (settings.mode < kIllegalOptionBase) {
    const RunMode letter = kIllegalOptionBase - settings.mode;
    FUZZ_CHECK(letter >= 1 && letter <= 255);
    FUZZ_CHECK(!(letter >= 'A' && letter <= 'Z'));
    return 0;
  }
  // -o takes its types from a tileset, which reads no type text of the
  // command line: the tileset reader's own target covers it.
  if (settings.mode == kModeFromOpenRA) return 0;
  FUZZ_CHECK(settings.mode >= kModeFromTemplate && settings.mode <= kModeInfoOnly);

  TemplateFile file(platform);
  const RunMode parsed = settings.mode;
  CollectTypes(settings, platform, file);
  FUZZ_CHECK(!file.file && !file.edit);
  FUZZ_CHECK(settings.typeList.count >= 0 && settings.typeList.count <= TypeList::kCapacity);
  FUZZ_CHECK(settings.mode == parsed || settings.mode == kModeFailed ||
             settings.mode == kModeSourceRejected);
  // Every failure says so, and only failures print anything.
  FUZZ_CHECK(platform.output.empty() == (settings.mode == parsed));
  if (settings.mode == parsed && (parsed == kModeFromText || parsed == kModeForceMultiple)) {
    FUZZ_CHECK(settings.typeList.count > 0);
  }
  FUZZ_CHECK(ReadBytes("a") == grid);
  FUZZ_CHECK(ReadBytes("m") == multiple);
  FUZZ_CHECK(ListScratch() == (std::vector<std::string>{"a", "m"}));
  return 0;
}
