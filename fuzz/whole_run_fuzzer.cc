// Fuzzes whole runs of the program in process. The input is a two-byte
// little-endian length n, then n bytes of arguments separated by NULs, then
// the bytes of the template "t.tem". Beside it in the scratch directory, the
// current one, lie a 4x3 template "s.tem" and a 1x1 template with five
// entries "m.tem" for -f to name. The input is no console, so a run without
// arguments does not wait for a key.
//
// Whatever the run does, it must end with status 0 or 1 after the banner,
// leave no file behind, change no file unless it said "Changing file...",
// change at most one, and leave an edited template whose file size field
// holds its size (or, for a table that ends inside the header, the size the
// file was cut to).
//
// The target changes the current directory: name corpus directories by
// absolute paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_program.h"
#include "fuzz_support.h"
#include "support/capture_platform.h"

namespace {

std::uint32_t Value(const std::string& bytes, std::size_t position) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[position + i])} << (8 * i);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  static const bool ready = [] {
    EnterScratchDir();
    return true;
  }();
  (void)ready;

  if (size < 2) return -1;
  const std::size_t length = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  if (length > size - 2) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Only names inside the scratch directory: nothing else may be touched.
  // No line ends either, so only the edit can begin a line "Changing file".
  const std::optional<ArgumentList> parsed = ArgumentsFromInput(input.substr(2, length), "/\n");
  if (!parsed) return -1;
  const ArgumentList& arguments = *parsed;

  const std::string names[] = {"m.tem", "s.tem", "t.tem"};
  const std::string before[] = {MultipleTemplate(), GridTemplate(),
                                std::string(input.substr(2 + length))};
  for (std::size_t i = 0; i < 3; ++i) WriteBytes(names[i], before[i]);

  testing::CapturePlatform platform(SystemPlatform());
  platform.console = false;
  const int status = RunProgram(platform, arguments);

  FUZZ_CHECK(status == kExitSuccess || status == kExitFailure);
  FUZZ_CHECK(platform.output.compare(0, std::string_view(testing::kBanner).size(),
                                     testing::kBanner) == 0);
  FUZZ_CHECK(platform.output.back() == '\n');
  FUZZ_CHECK(platform.keyWaits == 0);
  FUZZ_CHECK(ListScratch() == (std::vector<std::string>{"m.tem", "s.tem", "t.tem"}));

  const std::string& output = platform.output;
  const bool changing = output.find("\nChanging file...") != std::string::npos;
  const std::string_view doneLine = "\nChanging file... done.\n";
  const bool done = output.size() >= doneLine.size() &&
                    output.compare(output.size() - doneLine.size(), doneLine.size(), doneLine) == 0;
  int changed = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string after = ReadBytes(names[i]);
    if (after == before[i]) continue;
    ++changed;
    FUZZ_CHECK(done);
    // A table that ends before the size field cuts the file there; writing
    // the field then makes the file longer than the size it records.
    FUZZ_CHECK(after.size() >= 16);
    FUZZ_CHECK(Value(after, 12) == static_cast<std::uint32_t>(after.size()) ||
               (after.size() == 16 && Value(after, 12) < 16));
  }
  FUZZ_CHECK(changed <= 1);
  // Nothing here makes a file operation fail, so every edit that began ends.
  FUZZ_CHECK(changing == done);
  if (done) FUZZ_CHECK(status == kExitSuccess);
  return 0;
}
