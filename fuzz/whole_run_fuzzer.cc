// Fuzzes whole runs of the program in process. The input is a two-byte
// little-endian length n, then n bytes of arguments separated by NULs, then
// the bytes of the template "t.tem". Beside it in the scratch directory, the
// current one, lie a 4x3 template "s.tem" and a 1x1 template with five
// entries "m.tem" for -f to name. The input is no console, so a run without
// arguments does not wait for a key.
//
// Whatever the run does, it must end with status 0 or 1 after the banner
// (but for the commands of the first argument that print none),
// leave no file behind but the picture it said it wrote, change no file
// unless it said "Changing file..." (or wrote a picture over it), change at
// most one, and leave an edited template whose file size field holds its
// size.
//
// The target changes the current directory: name corpus directories by
// absolute paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/run_program.h"
#include "fuzz_support.h"
#include "support/capture_platform.h"
#include "support/test_data.h"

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
  EnterScratchDir();

  const std::optional<RunInput> read = ReadRunInput(data, size, 0);
  if (!read) return -1;
  const ArgumentList& arguments = read->arguments;

  const std::string names[] = {"m.tem", "s.tem", "t.tem"};
  const std::string before[] = {MultipleTemplate(), GridTemplate(),
                                std::string(read->rest)};
  for (std::size_t i = 0; i < 3; ++i) WriteBytes(names[i], before[i]);

  testing::CapturePlatform platform(SystemPlatform());
  platform.console = false;
  const int status = RunProgram(platform, arguments);

  FUZZ_CHECK(status == kExitSuccess || status == kExitFailure);
  if (PrintsNoBanner(arguments)) {
    FUZZ_CHECK(platform.output.empty() || platform.output.back() == '\n');
  } else {
    FUZZ_CHECK(platform.output.compare(0, std::string_view(testing::kBanner).size(),
                                       testing::kBanner) == 0);
    FUZZ_CHECK(platform.output.back() == '\n');
  }
  FUZZ_CHECK(platform.keyWaits == 0);
  const std::string& output = platform.output;
  const RunSays says = WhatTheRunSays(output);
  const bool changing = says.changing;
  const bool done = says.done;
  const bool pictured = says.pictured;
  const bool pictureFailed = says.pictureFailed;
  auto isPicture = [](const std::string& bytes) { return bytes.rfind("\x89PNG\r\n", 0) == 0; };

  // A written picture is the one file that may be new, or take the place of
  // a template that the run did not read.
  int pictures = 0;
  for (const std::string& name : ListScratch()) {
    if (name == "m.tem" || name == "s.tem" || name == "t.tem") continue;
    FUZZ_CHECK(isPicture(ReadBytes(name)));
    (void)::unlink(name.c_str());  // the scratch directory is the current one
    ++pictures;
  }
  int changed = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string after = ReadBytes(names[i]);
    if (after == before[i]) continue;
    if (pictured && isPicture(after)) {
      ++pictures;
      continue;
    }
    ++changed;
    FUZZ_CHECK(done);
    // A table inside the header is never written, so the file keeps its
    // header and the size field holds the size.
    FUZZ_CHECK(after.size() >= 40);
    FUZZ_CHECK(Value(after, 12) == static_cast<std::uint32_t>(after.size()));
  }
  FUZZ_CHECK(changed <= 1);
  FUZZ_CHECK(pictures == (pictured ? 1 : 0));
  // Nothing here makes a file operation fail, so every edit that began ends.
  FUZZ_CHECK(changing == done);
  if (done && !pictureFailed) FUZZ_CHECK(status == kExitSuccess);
  return 0;
}
