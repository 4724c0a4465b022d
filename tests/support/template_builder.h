// Makes template files for the tests and for the shipped sample: a header as
// the tool reads it, plausible values in the fields it does not read, filler
// image data, an image index, and the terrain type table at the end. Each
// field can then be broken on its own (SetByte, SetValue, Truncate).

#ifndef VARNOSK_TESTS_SUPPORT_TEMPLATE_BUILDER_H_
#define VARNOSK_TESTS_SUPPORT_TEMPLATE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnosk::testing {

using Bytes = std::vector<std::uint8_t>;

class TemplateBuilder {
 public:
  // A width x height template whose type table holds `types`; its cell count
  // is the number of types.
  TemplateBuilder(std::uint16_t width, std::uint16_t height, const Bytes& types);

  // A 1x1 template with one entry per type (1x1-multiple for two or more).
  static TemplateBuilder OneByOne(const Bytes& types) { return TemplateBuilder(1, 1, types); }

  TemplateBuilder& SetByte(std::size_t position, std::uint8_t value);
  // Stores the low `byteCount` bytes of the value, little-endian; grows the
  // file when the field lies past its end.
  TemplateBuilder& SetValue(std::size_t position, std::uint32_t value, int byteCount);
  TemplateBuilder& SetCellCount(std::uint32_t count) { return SetValue(4, count, 4); }
  TemplateBuilder& SetDimensions(std::uint16_t width, std::uint16_t height);
  TemplateBuilder& SetFileSizeField(std::uint32_t size) { return SetValue(12, size, 4); }
  TemplateBuilder& SetTypeTableOffset(std::uint32_t offset) { return SetValue(32, offset, 4); }
  // Cuts the file to `size` bytes (or pads it with zeros).
  TemplateBuilder& Truncate(std::size_t size);
  // Adds bytes after the current end, such as a longer old table.
  TemplateBuilder& Append(const Bytes& bytes);

  std::size_t typeTableOffset() const { return typeTableOffset_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t typeTableOffset_ = 0;
};

// Type bytes from code letters (XCBIRWVH), for readable test data.
Bytes TypesFromCodes(std::string_view codes);

// Little-endian value of `byteCount` bytes at the position.
std::uint32_t ValueAt(const Bytes& bytes, std::size_t position, int byteCount);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_TEMPLATE_BUILDER_H_
