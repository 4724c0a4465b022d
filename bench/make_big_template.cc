// make_big_template OUT SIZE: writes a 4x3 template of SIZE bytes (52 or
// more) made with the project's template builder, for the benchmarks: the
// builder's header, then its image data, repeated or cut, as the bulk up to
// the type table, which holds HIIIHIHHIIHC and ends the file. The bulk is written out, not left
// as a hole, so copying the file costs what copying real data costs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/template_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_big_template OUT SIZE\n");
    return 2;
  }
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  using varnosk::testing::TemplateBuilder;
  const auto types = varnosk::testing::TypesFromCodes("HIIIHIHHIIHC");
  TemplateBuilder builder(4, 3, types);
  const std::uint64_t offset = size - types.size();
  if (size < 40 + types.size() || offset > 0xFFFFFFFFu) {
    std::fprintf(stderr, "make_big_template: size out of range\n");
    return 2;
  }
  builder.SetTypeTableOffset(static_cast<std::uint32_t>(offset));
  builder.SetFileSizeField(static_cast<std::uint32_t>(size));
  const auto& bytes = builder.bytes();
  const std::size_t bulkStart = 40;
  const std::size_t bulkEnd = bytes.size() - types.size();

  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  // The bulk in 1 MiB pieces of the builder's image data, over and over.
  std::vector<std::uint8_t> chunk;
  while (chunk.size() < (1u << 20)) chunk.insert(chunk.end(), bytes.begin() + bulkStart, bytes.begin() + bulkEnd);
  if (::pwrite(fd, bytes.data(), bulkStart, 0) != static_cast<ssize_t>(bulkStart)) return 1;
  for (std::uint64_t at = bulkStart; at < offset;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), offset - at));
    if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return 1;
    at += n;
  }
  if (::pwrite(fd, types.data(), types.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(types.size())) {
    return 1;
  }
  return ::close(fd) == 0 ? 0 : 1;
}
