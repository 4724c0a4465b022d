// Makes template files for the tests and for the shipped sample, laid out as
// the game's own: the 40-byte header, the images, the icon map, the
// transparency flags, and the land (terrain) type table, which ends the
// file. Each field can then be broken on its own (SetByte, SetValue,
// Truncate).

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
  // A width x height template with one icon per type: its icon count is the
  // number of types, and each icon draws an image of its own, numbered in
  // icon order. The icons in `emptyIcons` are empty cells instead: 0xFF in
  // the icon map and no image. An icon map byte names images 0 to 254, so
  // icons past the 255th image are empty too.
  TemplateBuilder(std::uint16_t width, std::uint16_t height, const Bytes& types,
                  const std::vector<std::size_t>& emptyIcons = {});

  // A 1x1 template with one icon and one image per type (1x1-multiple for
  // two or more).
  static TemplateBuilder OneByOne(const Bytes& types,
                                  const std::vector<std::size_t>& emptyIcons = {}) {
    return TemplateBuilder(1, 1, types, emptyIcons);
  }

  TemplateBuilder& SetByte(std::size_t position, std::uint8_t value);
  // Stores the low `byteCount` bytes of the value, little-endian; grows the
  // file when the field lies past its end.
  TemplateBuilder& SetValue(std::size_t position, std::uint32_t value, int byteCount);
  // The four bytes at 4: the icon count and the zero above it.
  TemplateBuilder& SetCellCount(std::uint32_t count) { return SetValue(4, count, 4); }
  TemplateBuilder& SetDimensions(std::uint16_t width, std::uint16_t height);
  TemplateBuilder& SetFileSizeField(std::uint32_t size) { return SetValue(12, size, 4); }
  TemplateBuilder& SetTypeTableOffset(std::uint32_t offset) { return SetValue(32, offset, 4); }
  // Cuts the file to `size` bytes (or pads it with zeros).
  TemplateBuilder& Truncate(std::size_t size);
  // Adds bytes after the current end, such as a longer old table.
  TemplateBuilder& Append(const Bytes& bytes);

  // Where the land type table was put, whatever the header says now.
  std::size_t typeTableOffset() const { return typeTableOffset_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t typeTableOffset_ = 0;
};

// The template that make_template makes from its arguments after OUT:
// WIDTHxHEIGHT, the code letters ("-" for none), and the options that
// tests/support/make_template.cc lists, each with its value. Throws
// std::invalid_argument for arguments it cannot read.
TemplateBuilder TemplateFromArguments(const std::vector<std::string>& arguments);

// A 768-byte palette in the game's 6-bit form (every value 0-63) for the
// images the builder draws: 0 black, 1-15 greys up to white, and from 16 on
// 14 bands of 16 entries, one hue each, from light to dark.
Bytes MakePalette();

// Type bytes from code letters (XCBIRWVH), for readable test data.
Bytes TypesFromCodes(std::string_view codes);

// Little-endian value of `byteCount` bytes at the position.
std::uint32_t ValueAt(const Bytes& bytes, std::size_t position, int byteCount);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_TEMPLATE_BUILDER_H_
