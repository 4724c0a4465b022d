// Fuzzes whole runs of the program in process on templates inside MIX
// archives. The input is a two-byte little-endian length n, then n bytes of
// arguments separated by NULs, then one byte that chooses the archives'
// kind and flags (below), then the bytes of a template. In the scratch
// directory, the current one, lie the loose templates of the whole-run
// fuzzer ("t.tem" of those bytes, "s.tem", "m.tem") and two archives made
// by the tests' generator:
//
//   A.MIX                  CLEAR1.TEM (m.tem's bytes), HILL01.TEM (the input's
//                          template), S.TEM (s.tem's), TEMPERAT.PAL
//   M.MIX                  OTHER.BIN, SNOW.MIX (an archive as A.MIX), LAST.BIN
//
// The choice byte: bit 0 a Red Alert header for A.MIX and SNOW.MIX (else
// Tiberian Dawn's), bit 1 a checksum, bit 2 an encrypted index (those two
// Red Alert only), bit 3 a name list, bit 4 a checksum and bit 5 an
// encrypted index for M.MIX, bits 6-7 one fault of A.MIX and SNOW.MIX:
// none, a bad checksum (where they have one), an unsorted index, a byte
// more at the end.
//
// Whatever the run does, the whole-run fuzzer's checks hold: status 0 or 1
// after the banner (but for the commands of the first argument that print
// none: --version, --help, the OpenRA check and block), no file left behind
// but the picture it said it wrote, no file changed unless it said
// "Changing file...", at most one changed, and every edit that began ends
// (or, for an archive's entry, is refused by the archive's checks with one
// line before anything is written). An archive that changed was named by
// the template argument, held no fault, and then reads back at every level
// on the way to the entry: its header and index pass the reader's checks,
// its checksum matches, it has the same ids in the same order as before,
// and every entry but the one on the way keeps its bytes. The entry then
// holds exactly what the same run makes of a loose copy of it (in a folder
// that no argument can name), and that run ends with the same status and
// prints the same lines up to its edit's end.
//
// The target changes the current directory: name corpus directories by
// absolute paths.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/run_program.h"
#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "fuzz_support.h"
#include "support/capture_platform.h"
#include "support/make_mix.h"
#include "support/test_data.h"

namespace varnosk::fuzzing {
namespace {

using testing::Bytes;
using testing::MixFault;
using testing::MixPlan;

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The two archives of the choice byte, A.MIX and M.MIX; none where the
// generator refuses the plan.
std::optional<std::pair<std::string, std::string>> MakeArchives(std::uint8_t choice,
                                                                const std::string& hill) {
  MixPlan inner;
  inner.kind = (choice & 1) != 0 ? MixKind::kRedAlert : MixKind::kTiberianDawn;
  const bool redAlert = inner.kind == MixKind::kRedAlert;
  inner.checksum = redAlert && (choice & 2) != 0;
  inner.encrypted = redAlert && (choice & 4) != 0;
  inner.nameList = (choice & 8) != 0;
  const MixFault faults[] = {MixFault::kNone, MixFault::kBadChecksum, MixFault::kUnsorted,
                             MixFault::kLongerFile};
  inner.fault = faults[choice >> 6];
  if (inner.fault == MixFault::kBadChecksum && !inner.checksum) inner.fault = MixFault::kNone;
  inner.files = {{"CLEAR1.TEM", AsBytes(MultipleTemplate())},
                 {"HILL01.TEM", AsBytes(hill)},
                 {"S.TEM", AsBytes(GridTemplate())},
                 {"TEMPERAT.PAL", Bytes(768, 21)}};
  MixPlan outer;
  outer.checksum = (choice & 16) != 0;
  outer.encrypted = (choice & 32) != 0;
  outer.seed = 2;
  try {
    const Bytes inside = testing::MakeMix(inner);
    outer.files = {{"OTHER.BIN", Bytes(100, 7)}, {"SNOW.MIX", inside}, {"LAST.BIN", Bytes(50, 8)}};
    return std::make_pair(AsString(inside), AsString(testing::MakeMix(outer)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The ids of the names after the archive's, split at each "::".
std::vector<std::uint32_t> EntryIds(std::string_view path) {
  std::vector<std::uint32_t> ids;
  std::size_t at = path.find("::");
  while (at != std::string_view::npos) {
    const std::size_t next = path.find("::", at + 2);
    const std::string_view name =
        path.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    std::uint32_t id = 0;
    ids.push_back(ParseMixIdText(name, &id) ? id : MixId(name));
    at = next;
  }
  return ids;
}

std::string EntryBytes(ArchiveSource& source, const MixArchive& archive, const MixEntry& entry) {
  std::string bytes(entry.size, '\0');
  FUZZ_CHECK(ReadExactly(source, archive.bodyStart + entry.offset,
                         reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())
                 .ok());
  return bytes;
}

// Checks a changed archive against its bytes before, level by level along
// the ids; returns the last entry's bytes before and after.
std::pair<std::string, std::string> CheckChangedArchive(ArchiveSource& before, ArchiveSource& after,
                                                        const std::vector<std::uint32_t>& ids,
                                                        std::size_t level) {
  MixArchive old;
  MixArchive now;
  MixReadProgress progress;
  FUZZ_CHECK(ReadMixArchive(before, &old, &progress).ok());
  FUZZ_CHECK(CheckMixChecksum(before, old).ok());
  FUZZ_CHECK(ReadMixArchive(after, &now, &progress).ok());
  FUZZ_CHECK(CheckMixChecksum(after, now).ok());
  FUZZ_CHECK(now.kind == old.kind && now.flags == old.flags && now.keyBlock == old.keyBlock);
  FUZZ_CHECK(now.entries.size() == old.entries.size());
  FUZZ_CHECK(level < ids.size());
  const MixEntry* oldOnTheWay = FindMixEntry(old, ids[level]);
  const MixEntry* nowOnTheWay = FindMixEntry(now, ids[level]);
  FUZZ_CHECK(oldOnTheWay != nullptr && nowOnTheWay != nullptr);
  for (std::size_t i = 0; i < now.entries.size(); ++i) {
    FUZZ_CHECK(now.entries[i].id == old.entries[i].id);
    if (now.entries[i].id == ids[level]) continue;
    FUZZ_CHECK(EntryBytes(after, now, now.entries[i]) == EntryBytes(before, old, old.entries[i]));
  }
  if (level + 1 == ids.size()) {
    return {EntryBytes(before, old, *oldOnTheWay), EntryBytes(after, now, *nowOnTheWay)};
  }
  EntrySource innerBefore(before, old, *oldOnTheWay);
  EntrySource innerAfter(after, now, *nowOnTheWay);
  return CheckChangedArchive(innerBefore, innerAfter, ids, level + 1);
}

struct Run {
  int status = -1;
  std::string output;
};

Run RunArguments(const ArgumentList& arguments) {
  testing::CapturePlatform platform(SystemPlatform());
  platform.console = false;
  Run run;
  run.status = RunProgram(platform, arguments);
  run.output = platform.output;
  FUZZ_CHECK(run.status == kExitSuccess || run.status == kExitFailure);
  if (PrintsNoBanner(arguments)) {
    FUZZ_CHECK(run.output.empty() || run.output.back() == '\n');
  } else {
    FUZZ_CHECK(run.output.compare(0, testing::kBanner.size(), testing::kBanner) == 0);
    FUZZ_CHECK(run.output.back() == '\n');
  }
  FUZZ_CHECK(platform.keyWaits == 0);
  return run;
}

// The file size field of a template's header.
std::size_t SizeField(const std::string& bytes) {
  std::size_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::size_t{static_cast<unsigned char>(bytes[12 + i])} << (8 * i);
  }
  return value;
}

bool IsPicture(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n", 0) == 0; }

// The output up to the end of "Changing file... done.", or all of it.
std::string UpToTheEdit(const std::string& output) {
  static constexpr std::string_view kDone = "\nChanging file... done.\n";
  const std::size_t at = output.find(kDone);
  return at == std::string::npos ? output : output.substr(0, at + kDone.size());
}

}  // namespace
}  // namespace varnosk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  EnterScratchDir();

  const std::optional<RunInput> read = ReadRunInput(data, size, 1);
  if (!read) return -1;
  const ArgumentList& arguments = read->arguments;
  const auto choice = static_cast<std::uint8_t>(read->rest[0]);
  const std::string hill(read->rest.substr(1));
  const auto archives = MakeArchives(choice, hill);
  if (!archives) return -1;

  const std::vector<std::string> names = {"A.MIX", "M.MIX", "m.tem", "s.tem", "t.tem"};
  const std::vector<std::string> before = {archives->first, archives->second, MultipleTemplate(),
                                           GridTemplate(), hill};
  auto lay = [&] {
    for (std::size_t i = 0; i < names.size(); ++i) WriteBytes(names[i], before[i]);
  };
  lay();
  const Run run = RunArguments(arguments);
  const std::string& output = run.output;
  const RunSays says = WhatTheRunSays(output);
  const bool changing = says.changing;
  const bool done = says.done;
  const bool pictured = says.pictured;
  const bool pictureFailed = says.pictureFailed;

  int pictures = 0;
  auto clearPictures = [&] {
    for (const std::string& name : ListScratch()) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      FUZZ_CHECK(IsPicture(ReadBytes(name)));
      (void)::unlink(name.c_str());  // the scratch directory is the current one
      ++pictures;
    }
  };
  clearPictures();
  int changed = 0;
  std::optional<std::size_t> changedArchive;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string after = ReadBytes(names[i]);
    if (after == before[i]) continue;
    if (pictured && IsPicture(after)) {
      ++pictures;
      continue;
    }
    ++changed;
    FUZZ_CHECK(done);
    if (i < 2) {
      changedArchive = i;
    } else {
      // A loose template keeps its header, and its size field holds its size.
      FUZZ_CHECK(after.size() >= 40);
      FUZZ_CHECK(SizeField(after) == after.size());
    }
  }
  FUZZ_CHECK(changed <= 1);
  FUZZ_CHECK(pictures == (pictured ? 1 : 0));
  // Nothing here makes a file operation fail, so every edit that began
  // ends, but for an archive's: the read pass over a checksummed archive
  // comes after "Changing file..." and may refuse it, with its one line,
  // before anything is written.
  if (changing && !done) {
    FUZZ_CHECK(arguments.size() > 1 && arguments[1].find("::") != std::string::npos);
    FUZZ_CHECK(run.status == kExitFailure);
    const std::size_t last = output.rfind('\n', output.size() - 2);
    FUZZ_CHECK(output.compare(last + 1, 7, "Error: ") == 0);
  }
  if (done && !pictureFailed) FUZZ_CHECK(run.status == kExitSuccess);
  if (!changedArchive) return 0;

  // The archive changed: it was the template argument's, and every level on
  // the way held no fault before (CheckChangedArchive).
  FUZZ_CHECK(arguments.size() > 1);
  const std::string& target = arguments[1];
  const std::string& file = names[*changedArchive];
  FUZZ_CHECK(target.compare(0, file.size() + 2, file + "::") == 0);
  const std::string after = ReadBytes(file);
  MemorySource old(reinterpret_cast<const std::uint8_t*>(before[*changedArchive].data()),
                   before[*changedArchive].size());
  MemorySource now(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
  const auto [entryBefore, entryAfter] = CheckChangedArchive(old, now, EntryIds(target), 0);

  // The same run on a loose copy of the entry makes the same bytes and
  // prints the same lines up to the end of its edit. The copy lies in a
  // folder of its own, which no argument can name.
  lay();
  FUZZ_CHECK(::mkdir("loose", 0700) == 0);
  WriteBytes("loose/x.tem", entryBefore);
  ArgumentList loose = arguments;
  loose[1] = "loose/x.tem";
  const Run looseRun = RunArguments(loose);
  FUZZ_CHECK(ReadBytes("loose/x.tem") == entryAfter);
  FUZZ_CHECK(looseRun.status == run.status);
  FUZZ_CHECK(UpToTheEdit(looseRun.output) == UpToTheEdit(output));
  FUZZ_CHECK(ListFolder("loose") == std::vector<std::string>{"x.tem"});
  (void)::unlink("loose/x.tem");
  (void)::rmdir("loose");
  pictures = 0;
  clearPictures();
  return 0;
}
