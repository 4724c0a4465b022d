// The fuzz targets' shared helpers, on POSIX calls: the fuzzers run on Linux.

#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/template_builder.h"

namespace varnosk::fuzzing {
namespace {

// Null until ScratchDir has made the directory. The string is never deleted, so it still exists
// when RemoveScratch reads it at exit.
std::string* scratch = nullptr;

std::string AsText(const testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs through atexit, so an aborted process leaves its directory behind. It unlinks plain files
// and goes one level deep: a target that makes a folder here empties and removes it itself, or the
// rmdir finds the directory not empty.
void RemoveScratch() {
  if (scratch == nullptr) return;
  for (const std::string& name : ListScratch()) (void)::unlink(ScratchFile(name).c_str());
  (void)::rmdir(scratch->c_str());
}

}  // namespace

const std::string& ScratchDir() {
  if (scratch == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/varnosk-fuzz-XXXXXX";
    // mkdtemp replaces the six X's in place, so from here on pattern holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp");
    scratch = new std::string(pattern);
    std::atexit(RemoveScratch);
  }
  return *scratch;
}

std::string ScratchFile(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

void EnterScratchDir() {
  // The static's initializer runs on the first call only, which keeps the chdir to one however
  // many inputs the process runs.
  static const bool entered = [] {
    if (::chdir(ScratchDir().c_str()) != 0) Fail(__FILE__, __LINE__, "chdir");
    return true;
  }();
  (void)entered;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(__FILE__, __LINE__, "open for writing");
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each turn goes on after those already written. Empty
  // content skips the loop and leaves the file that O_TRUNC emptied.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) Fail(__FILE__, __LINE__, "write");
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

std::string ReadBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(__FILE__, __LINE__, "open for reading");
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) Fail(__FILE__, __LINE__, "read");
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string> ListScratch() { return ListFolder(ScratchDir()); }

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) Fail(__FILE__, __LINE__, "opendir");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting lets a caller compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SplitOnNul(std::string_view bytes) {
  std::vector<std::string> pieces;
  if (bytes.empty()) return pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = bytes.find('\0', start);
    // Without a further NUL the count is npos, which takes everything to the end. "a\0\0b" gives
    // "a", "" and "b", and a NUL at the very end gives an empty last piece.
    pieces.emplace_back(bytes.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return pieces;
}

std::optional<ArgumentList> ArgumentsFromInput(std::string_view bytes, std::string_view refused) {
  ArgumentList arguments{"varnosk"};
  for (std::string& piece : SplitOnNul(bytes)) {
    if (piece.find_first_of(refused) != std::string::npos) return std::nullopt;
    arguments.push_back(std::move(piece));
  }
  return arguments;
}

std::optional<RunInput> ReadRunInput(const std::uint8_t* data, std::size_t size,
                                     std::size_t restAtLeast) {
  // Must come before the length test: with fewer bytes, size - 2 - restAtLeast would wrap around
  // to a huge number and that test would let any length through.
  if (size < 2 + restAtLeast) return std::nullopt;
  const std::size_t length = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  // With ten bytes and restAtLeast 1, a length of up to 7 passes.
  if (length > size - 2 - restAtLeast) return std::nullopt;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<ArgumentList> arguments = ArgumentsFromInput(input.substr(2, length), "/\n");
  if (!arguments) return std::nullopt;
  // rest is a view into the fuzzer's data, not a copy, so it must not outlive the call that got
  // the data.
  return RunInput{std::move(*arguments), input.substr(2 + length)};
}

RunSays WhatTheRunSays(const std::string& output) {
  RunSays says;
  says.changing = output.find("\nChanging file...") != std::string::npos;
  says.done = output.find("\nChanging file... done.\n") != std::string::npos;
  const std::size_t writing = output.find("\nWriting picture (");
  if (writing != std::string::npos) {
    const std::string line =
        output.substr(writing + 1, output.find('\n', writing + 1) - writing - 1);
    const auto endsWith = [&](std::string_view end) {
      return line.size() >= end.size() &&
             line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    // A finished line ends in " done." after the dots and an unfinished one in the dots
    // themselves, so at most one of the two is set.
    says.pictured = endsWith(")... done.");
    says.pictureFailed = endsWith(")...");
  }
  return says;
}

bool PrintsNoBanner(const ArgumentList& arguments) {
  if (arguments.size() < 2) return false;
  const std::string& first = arguments[1];
  // arguments[0] is the program, so a size of 2 means the option stands alone. The two OpenRA
  // options count whatever follows them.
  return (arguments.size() == 2 && (first == "--version" || first == "--help")) ||
         first == "--check-openra" || first == "--openra-block";
}

Platform& SystemPlatform() {
  static const std::unique_ptr<Platform> system = MakeSystemPlatform();
  return *system;
}

const std::string& GridTemplate() {
  static const std::string grid =
      AsText(testing::TemplateBuilder(4, 3, testing::TypesFromCodes("HIIIHIHHIIHC")).bytes());
  return grid;
}

const std::string& MultipleTemplate() {
  static const std::string multiple =
      AsText(testing::TemplateBuilder::OneByOne(testing::TypesFromCodes("CIHWB")).bytes());
  return multiple;
}

void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace varnosk::fuzzing
