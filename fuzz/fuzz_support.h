// Helpers the fuzz targets share: a scratch directory of the fuzzer's own
// for the files a run touches, whole-file reads and writes, the system's
// platform and two templates for runs to name, arguments from fuzz input,
// and a check that turns a broken expectation into a crash libFuzzer records.

#ifndef VARNOSK_FUZZ_FUZZ_SUPPORT_H_
#define VARNOSK_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_settings.h"
#include "app/command_line.h"
#include "platform/platform.h"

namespace varnosk::fuzzing {

// The fuzzer process's own directory under $TMPDIR (or /tmp), made on first
// use and removed, with everything in it, when the process exits normally.
const std::string& ScratchDir();

// The path of a file of that name in the scratch directory.
std::string ScratchFile(std::string_view name);

// Makes the scratch directory the current directory, so runs can name their
// files without a path; once for the process, however often it is called.
void EnterScratchDir();

// Writes the bytes as the whole content of the file, creating it.
void WriteBytes(const std::string& path, std::string_view bytes);

// The whole content of the file; aborts when it cannot be read.
std::string ReadBytes(const std::string& path);

// The names in the folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// The names in the scratch directory, sorted.
std::vector<std::string> ListScratch();

// Splits the bytes at each NUL. An empty input gives no pieces; otherwise n
// NULs give n + 1 pieces, empty ones included.
std::vector<std::string> SplitOnNul(std::string_view bytes);

// The program's arguments from fuzz input: "varnosk", then the pieces of
// `bytes` split at each NUL. None when a piece holds any of the `refused`
// characters, which keeps runs to names they may touch.
std::optional<ArgumentList> ArgumentsFromInput(std::string_view bytes, std::string_view refused);

// A fuzz input read as a whole run: a two-byte little-endian length n, then
// n bytes of arguments separated by NULs, then the rest, at least
// `restAtLeast` bytes. Only names inside the scratch directory, so nothing
// else may be touched, and no line ends, so only the edit can begin a line
// "Changing file". None for any other input.
struct RunInput {
  ArgumentList arguments;
  std::string_view rest;
};
std::optional<RunInput> ReadRunInput(const std::uint8_t* data, std::size_t size,
                                     std::size_t restAtLeast);

// What a run's output says it did: began an edit ("Changing file..."),
// ended it (" done."), and drew a picture ("Writing picture (...)...",
// " done." once it was written) or failed to.
struct RunSays {
  bool changing = false;
  bool done = false;
  bool pictured = false;
  bool pictureFailed = false;
};
RunSays WhatTheRunSays(const std::string& output);

// Whether the arguments are one of the commands of the first argument that
// print no banner: --version and --help alone, the OpenRA check and block.
bool PrintsNoBanner(const ArgumentList& arguments);

// The platform of the system, made on first use and kept.
Platform& SystemPlatform();

// The content of two templates for runs to name beside their own: a 4x3
// template with the types HIIIHIHHIIHC, and a 1x1 template with the five
// entries CIHWB.
const std::string& GridTemplate();
const std::string& MultipleTemplate();

// Prints what failed and aborts, which libFuzzer reports as a crash.
[[noreturn]] void Fail(const char* file, int line, const char* what);

}  // namespace varnosk::fuzzing

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::varnosk::fuzzing::Fail(__FILE__, __LINE__, #condition))

#endif  // VARNOSK_FUZZ_FUZZ_SUPPORT_H_
