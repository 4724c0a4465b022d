// Fuzzes the header check and the information report on arbitrary file
// bytes. The bytes become a template in the scratch directory; the check must
// agree with an independent reading of the header, as target and as source,
// and an information run must print exactly the report for it (or the one
// refusal line), exit 0 or 1 to match, and leave the file untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/run_program.h"
#include "fuzz_support.h"
#include "support/capture_platform.h"
#include "support/test_data.h"
#include "template/template_file.h"
#include "terrain/terrain_types.h"

namespace varnosk::fuzzing {
namespace {

std::uint32_t Value(const std::string& bytes, std::size_t position, int byteCount) {
  std::uint32_t value = 0;
  for (int i = 0; i < byteCount; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[position + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  return value;
}

// The header as the tool should read it, or false when it should be refused.
bool ShouldAccept(const std::string& bytes, TemplateHeader* header) {
  if (bytes.size() < 41) return false;
  if (Value(bytes, 0, 2) != 24 || Value(bytes, 2, 2) != 24) return false;
  header->cellCount = Value(bytes, 4, 4);
  header->width = static_cast<std::uint16_t>(Value(bytes, 8, 2));
  header->height = static_cast<std::uint16_t>(Value(bytes, 10, 2));
  header->typeTableOffset = Value(bytes, 32, 4);
  const std::uint32_t cells = std::uint32_t{header->width} * header->height;
  if (cells != header->cellCount && cells != 1) return false;
  if (cells > 255) return false;
  return header->typeTableOffset < bytes.size();
}

std::string ExpectedReport(const std::string& bytes, const TemplateHeader& header) {
  const bool multiple = IsOneByOneMultiple(header);
  std::string report = "File info:\n---------\nNumber of cells:    " +
                       std::to_string(header.cellCount) + "\nTileset dimensions: " +
                       std::to_string(header.width) + "x" + std::to_string(header.height) +
                       "\nIs 1x1-multiple:    " + (multiple ? "Yes" : "No") +
                       "\nTerrain type mask:  ";
  std::size_t shown = multiple ? 1 : header.cellCount;
  const std::size_t left = bytes.size() - header.typeTableOffset;
  if (shown > left) shown = left;
  for (std::size_t i = 0; i < shown; ++i) {
    report += TypeCode(static_cast<std::uint8_t>(bytes[header.typeTableOffset + i]));
  }
  return report + "\n";
}

}  // namespace
}  // namespace varnosk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnosk;
  using namespace varnosk::fuzzing;
  static const std::unique_ptr<Platform> system = MakeSystemPlatform();
  const std::string path = ScratchFile("t.tem");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(path, bytes);

  TemplateHeader expected;
  const bool accept = ShouldAccept(bytes, &expected);

  std::string refusal;
  for (const bool isSource : {false, true}) {
    testing::CapturePlatform platform(*system);
    TemplateFile file(platform);
    const bool accepted = ValidateTemplate(
        file, path, isSource ? TemplateRole::kSource : TemplateRole::kShown, platform);
    FUZZ_CHECK(accepted == accept);
    if (accepted) {
      FUZZ_CHECK(platform.output.empty());
      FUZZ_CHECK(file.header.cellCount == expected.cellCount);
      FUZZ_CHECK(file.header.width == expected.width);
      FUZZ_CHECK(file.header.height == expected.height);
      FUZZ_CHECK(file.header.typeTableOffset == expected.typeTableOffset);
    } else {
      const std::string prefix = isSource ? "Input file error: " : "Error: ";
      FUZZ_CHECK(platform.output.compare(0, prefix.size(), prefix) == 0);
      FUZZ_CHECK(platform.output.find('\n') == platform.output.size() - 1);
      if (!isSource) refusal = platform.output;
    }
    CloseTemplate(file);
    FUZZ_CHECK(!file.file && !file.edit);
  }

  const testing::RunResult run = testing::RunInProcess(*system, {path});
  const std::string body = accept ? ExpectedReport(bytes, expected) : refusal;
  FUZZ_CHECK(run.output == testing::kBanner + body);
  FUZZ_CHECK(run.status == (accept ? kExitSuccess : kExitFailure));
  FUZZ_CHECK(ReadBytes(path) == bytes);
  FUZZ_CHECK(ListScratch() == std::vector<std::string>{"t.tem"});
  return 0;
}
