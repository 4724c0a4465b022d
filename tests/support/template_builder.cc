// The template generator behind the tests and the shipped sample.

#include "support/template_builder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varnosk::testing {
namespace {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kCellPixels = 24 * 24;
constexpr std::uint32_t kImageMarker = 0x0D1AFFFF;  // a constant real templates carry

}  // namespace

TemplateBuilder::TemplateBuilder(std::uint16_t width, std::uint16_t height, const Bytes& types) {
  const std::size_t cells = types.size();
  const std::size_t imageStart = kHeaderSize;
  const std::size_t indexStart = imageStart + cells * kCellPixels;
  typeTableOffset_ = indexStart + cells;
  bytes_.assign(typeTableOffset_, 0);

  SetValue(0, 24, 2);
  SetValue(2, 24, 2);
  SetCellCount(static_cast<std::uint32_t>(cells));
  SetDimensions(width, height);
  SetValue(16, static_cast<std::uint32_t>(imageStart), 4);
  SetValue(20, 0, 4);
  SetValue(24, kImageMarker, 4);
  SetValue(28, static_cast<std::uint32_t>(indexStart), 4);
  SetTypeTableOffset(static_cast<std::uint32_t>(typeTableOffset_));
  SetValue(36, 0, 4);

  // Filler pixels: a different shade per cell, with a diagonal stripe.
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::size_t pixel = 0; pixel < kCellPixels; ++pixel) {
      const std::size_t x = pixel % 24;
      const std::size_t y = pixel / 24;
      bytes_[imageStart + cell * kCellPixels + pixel] =
          static_cast<std::uint8_t>(x == y ? 15 : 16 + (cell * 7 + x + y) % 96);
    }
    bytes_[indexStart + cell] = static_cast<std::uint8_t>(cell);
  }
  bytes_.insert(bytes_.end(), types.begin(), types.end());
  SetFileSizeField(static_cast<std::uint32_t>(bytes_.size()));
}

TemplateBuilder& TemplateBuilder::SetByte(std::size_t position, std::uint8_t value) {
  if (position >= bytes_.size()) bytes_.resize(position + 1, 0);
  bytes_[position] = value;
  return *this;
}

TemplateBuilder& TemplateBuilder::SetValue(std::size_t position, std::uint32_t value,
                                           int byteCount) {
  for (int i = 0; i < byteCount; ++i) {
    SetByte(position + static_cast<std::size_t>(i), static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return *this;
}

TemplateBuilder& TemplateBuilder::SetDimensions(std::uint16_t width, std::uint16_t height) {
  SetValue(8, width, 2);
  return SetValue(10, height, 2);
}

TemplateBuilder& TemplateBuilder::Truncate(std::size_t size) {
  bytes_.resize(size, 0);
  return *this;
}

TemplateBuilder& TemplateBuilder::Append(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes TypesFromCodes(std::string_view codes) {
  Bytes types;
  for (const char c : codes) {
    switch (c) {
      case 'X': types.push_back(0); break;
      case 'C': types.push_back(3); break;
      case 'B': types.push_back(6); break;
      case 'I': types.push_back(8); break;
      case 'R': types.push_back(9); break;
      case 'W': types.push_back(10); break;
      case 'V': types.push_back(11); break;
      case 'H': types.push_back(14); break;
      default: throw std::invalid_argument("not a terrain code: " + std::string(1, c));
    }
  }
  return types;
}

std::uint32_t ValueAt(const Bytes& bytes, std::size_t position, int byteCount) {
  std::uint32_t value = 0;
  for (int i = 0; i < byteCount; ++i) {
    value |= std::uint32_t{bytes.at(position + static_cast<std::size_t>(i))} << (8 * i);
  }
  return value;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace varnosk::testing
