// Fuzzes the MIX archive reader on arbitrary bytes, in memory: what it
// accepts must hold what the listing and a later edit rely on (every entry
// inside the body, the ids strictly in the game's order, each found by the
// bisection, the file as long as the header says), the listing must give
// one line of eight fields per entry, and each entry is read again as an
// archive of its own, a few levels deep. A listing run on the bytes as a
// file must then exit 0 exactly where the reader accepts them (and they do
// not read as a template), with one line on the error stream otherwise, and
// leave the file as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run_program.h"
#include "archive/archive_listing.h"
#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "fuzz_support.h"
#include "support/capture_platform.h"
#include "support/test_data.h"

namespace varnosk::fuzzing {
namespace {

// Entries may overlap, so each level looks into only its first few.
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxNestedPerLevel = 4;

// Reads the archive in the source and what it holds; returns whether the
// reader accepted it, checksum and all.
bool CheckArchive(ArchiveSource& source, int depth) {
  MixArchive archive;
  MixReadProgress progress;
  const Status read = ReadMixArchive(source, &archive, &progress);
  if (progress.indexRead || read.ok()) {
    std::string lines;
    std::uint32_t templates = 0;
    if (ListMixEntries(source, archive, &lines, &templates).ok()) {
      FUZZ_CHECK(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) ==
                 archive.entries.size());
      FUZZ_CHECK(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\t')) ==
                 7 * archive.entries.size());
      FUZZ_CHECK(templates <= archive.entries.size());
    }
  }
  if (!read.ok()) {
    FUZZ_CHECK(!read.message().empty() && read.message().find('\n') == std::string::npos);
    return false;
  }
  FUZZ_CHECK(archive.FileLength() == source.Size());
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const MixEntry& entry = archive.entries[i];
    FUZZ_CHECK(std::uint64_t{entry.offset} + entry.size <= archive.bodySize);
    if (i > 0) {
      FUZZ_CHECK(static_cast<std::int32_t>(archive.entries[i - 1].id) <
                 static_cast<std::int32_t>(entry.id));
    }
    const MixEntry* found = FindMixEntry(archive, entry.id);
    FUZZ_CHECK(found != nullptr && *found == entry);
    if (depth < kMaxDepth && i < kMaxNestedPerLevel) {
      EntrySource inner(source, archive, entry);
      (void)CheckArchive(inner, depth + 1);
    }
  }
  return CheckMixChecksum(source, archive).ok();
}

}  // namespace
}  // namespace varnosk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  MemorySource memory(data, size);
  const bool accepted = CheckArchive(memory, 0);

  bool isTemplate = false;
  FUZZ_CHECK(ReadsAsTemplate(memory, &isTemplate).ok());
  if (isTemplate) return 0;  // a loose template, reported as ever
  const std::string path = ScratchFile("t.mix");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(path, bytes);
  const testing::RunResult run = testing::RunInProcess(SystemPlatform(), {path});
  FUZZ_CHECK(run.output.compare(0, testing::kBanner.size(), testing::kBanner) == 0);
  FUZZ_CHECK(run.status == (accepted ? kExitSuccess : kExitFailure));
  FUZZ_CHECK(accepted ? run.errorOutput.empty()
                      : std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n') == 1);
  FUZZ_CHECK(ReadBytes(path) == bytes);
  FUZZ_CHECK(ListScratch() == std::vector<std::string>{"t.mix"});
  return 0;
}
