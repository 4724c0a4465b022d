// The template generator behind the tests and the shipped sample.

#include "support/template_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace varnosk::testing {
namespace {

// Builds template files in memory and offers small helpers to read, write and colour them.
// TemplateFromArguments parses the text arguments, lets the TemplateBuilder constructor lay out a
// consistent file, then applies the remaining options as edits in the order given. The edits go
// through SetByte, Truncate and Append on one byte vector and do not repair other fields, so a
// test can break one thing at a time. The table's original offset is kept apart from the header,
// so positions relative to it survive those edits. The images use palette indexes that MakePalette
// fills.
constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kImageSide = 24;
constexpr std::size_t kImageSize = kImageSide * kImageSide;  // one palette index per pixel
constexpr std::uint8_t kEmptyCell = 0xFF;                    // in the icon map
// Bytes 26-27 hold 0x2C73 in Red Alert's templates; the low half is 0 here.
constexpr std::uint32_t kRedAlertField = 0x2C730000;

// The digits 0-9 in a 3x5 font: five rows of three pixels each, the
// leftmost pixel in bit 2.
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Image `number`, so that a picture of a template shows which image lies
// where: a background from one of 14 colour bands of 16 palette entries,
// a one-pixel frame, one of four shapes (none, a disc, a diagonal cross, a
// horizontal bar) in a darker shade of the band, and the number itself in
// double-size digits. No pixel is transparent (palette index 0).
void DrawImage(std::uint8_t* pixels, std::size_t number) {
  // Image 20 takes band 6, which starts at entry 112, so its background is 115 and its frame 125.
  // The highest index reached is 237, and none falls below 15.
  const int band = 16 + 16 * static_cast<int>(number % 14);
  const std::size_t shape = number % 4;
  const std::string digits = std::to_string(number);
  const int textWidth = static_cast<int>(digits.size()) * 8 - 2;  // 6 wide, 2 apart
  // "20" is 14 pixels wide and starts at x = 5. Three digits take 22 pixels and start at x = 1,
  // which just fits inside the frame.
  const int textLeft = (static_cast<int>(kImageSide) - textWidth) / 2;
  const int textTop = 7;
  for (int y = 0; y < static_cast<int>(kImageSide); ++y) {
    for (int x = 0; x < static_cast<int>(kImageSide); ++x) {
      // The centre lies between pixels 11 and 12, so doubling keeps the distances whole: x = 11
      // gives -1 and x = 12 gives 1. The disc's limit of 18 is thus a radius of 9 pixels.
      const int dx = 2 * x - 23;  // twice the distance from the centre
      const int dy = 2 * y - 23;
      bool inShape = false;
      switch (shape) {
        case 1: inShape = dx * dx + dy * dy <= 18 * 18; break;
        case 2: inShape = (x - y >= -1 && x - y <= 1) || (x + y >= 22 && x + y <= 24); break;
        case 3: inShape = y >= 9 && y <= 14; break;
        default: break;
      }
      int colour = inShape ? band + 9 : band + 3;
      if (x == 0 || y == 0 || x == 23 || y == 23) colour = band + 13;
      const int tx = x - textLeft;
      const int ty = y - textTop;
      // Each digit has an 8-pixel slot, whose last two columns are the gap. Halving the offsets
      // doubles the font: columns 2 and 3 of a slot both test the middle bit, 4 >> 1.
      if (tx >= 0 && tx < textWidth && ty >= 0 && ty < 10 && tx % 8 < 6) {
        const std::uint8_t row = kDigits[digits[static_cast<std::size_t>(tx / 8)] - '0'][ty / 2];
        if (row & (4 >> (tx % 8 / 2))) colour = 15;
      }
      pixels[static_cast<std::size_t>(y) * kImageSide + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(colour);
    }
  }
}

// Base 0 lets stoull take 0x as hex and a leading 0 as octal, so "010" is 8. It throws by itself
// when there are no digits, which makes text[0] valid below. The minus sign needs its own test
// because stoull wraps "-1" to a huge value instead of refusing it.
std::uint64_t Number(const std::string& text, std::uint64_t limit) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used, 0);
  if (used != text.size() || text[0] == '-' || value > limit) {
    throw std::invalid_argument("not a number in range: " + text);
  }
  return value;
}

std::uint16_t Number16(const std::string& text) {
  return static_cast<std::uint16_t>(Number(text, std::numeric_limits<std::uint16_t>::max()));
}

std::uint32_t Number32(const std::string& text) {
  return static_cast<std::uint32_t>(Number(text, std::numeric_limits<std::uint32_t>::max()));
}

// WIDTHxHEIGHT.
void Dimensions(const std::string& text, std::uint16_t* width, std::uint16_t* height) {
  // The split is at the first x, so a hex width such as "0x10x4" is refused: its height part would
  // be "10x4".
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw std::invalid_argument("size must be WIDTHxHEIGHT: " + text);
  *width = Number16(text.substr(0, x));
  *height = Number16(text.substr(x + 1));
}

Bytes HexBytes(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("hex bytes come in pairs: " + text);
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // A pair that is not hex fails in Number: "0xzz" parses only as far as the 0, so the used
    // length does not match.
    bytes.push_back(static_cast<std::uint8_t>(Number("0x" + text.substr(i, 2), 0xFF)));
  }
  return bytes;
}

// I,J,...: cell numbers.
std::vector<std::size_t> CellList(const std::string& text) {
  std::vector<std::size_t> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // At the last item comma is npos, and substr cuts the huge count down to the end of the text.
    // An empty item, as after a trailing comma, throws in Number.
    cells.push_back(static_cast<std::size_t>(Number(text.substr(start, comma - start), 0xFFFF)));
    if (comma == std::string::npos) return cells;
    start = comma + 1;
  }
}

// A position in the file: a number, or table+K for K bytes after the type
// table's start.
std::size_t Position(const std::string& text, const TemplateBuilder& builder) {
  const std::string table = "table+";
  if (text.rfind(table, 0) == 0) {
    // Counts from where the constructor put the table, so an earlier --offset does not shift it.
    return builder.typeTableOffset() + static_cast<std::size_t>(Number(text.substr(table.size()), 1u << 30));
  }
  return static_cast<std::size_t>(Number(text, 1u << 30));
}

}  // namespace

TemplateBuilder::TemplateBuilder(std::uint16_t width, std::uint16_t height, const Bytes& types,
                                 const std::vector<std::size_t>& emptyIcons) {
  const std::size_t icons = types.size();
  for (const std::size_t icon : emptyIcons) {
    if (icon >= icons) {
      throw std::invalid_argument("no icon " + std::to_string(icon) + " to leave empty");
    }
  }
  // With four types and icon 1 empty, the map becomes 0, 0xFF, 1, 2: an empty cell uses up no
  // image number.
  Bytes iconMap(icons, kEmptyCell);
  std::size_t images = 0;
  for (std::size_t icon = 0; icon < icons; ++icon) {
    const bool empty = std::find(emptyIcons.begin(), emptyIcons.end(), icon) != emptyIcons.end();
    if (!empty && images < kEmptyCell) iconMap[icon] = static_cast<std::uint8_t>(images++);
  }

  // For 12 types without empty cells, the images start at 40, the map at 6952, the flags at 6964
  // and the types at 6976, and the file ends at 6988. Map and types have one byte per icon, the
  // flags one per image.
  const std::size_t imageStart = kHeaderSize;
  const std::size_t mapStart = imageStart + images * kImageSize;
  const std::size_t flagsStart = mapStart + icons;
  typeTableOffset_ = flagsStart + images;
  // The transparency flags stay 0: no image has a transparent pixel.
  bytes_.assign(typeTableOffset_, 0);

  SetValue(0, 24, 2);  // cell width and height in pixels
  SetValue(2, 24, 2);
  // The count comes from the types, not from width times height, which are not checked against
  // each other.
  SetCellCount(static_cast<std::uint32_t>(icons));
  SetDimensions(width, height);
  SetValue(16, static_cast<std::uint32_t>(imageStart), 4);
  SetValue(20, 0, 4);
  SetValue(24, kRedAlertField, 4);
  SetValue(28, static_cast<std::uint32_t>(flagsStart), 4);
  SetTypeTableOffset(static_cast<std::uint32_t>(typeTableOffset_));
  SetValue(36, static_cast<std::uint32_t>(mapStart), 4);

  for (std::size_t image = 0; image < images; ++image) {
    DrawImage(&bytes_[imageStart + image * kImageSize], image);
  }
  std::copy(iconMap.begin(), iconMap.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(mapStart));
  // The vector ends exactly at typeTableOffset_ here, so appending puts the types where the header
  // says. The size field can only be set after this.
  bytes_.insert(bytes_.end(), types.begin(), types.end());
  SetFileSizeField(static_cast<std::uint32_t>(bytes_.size()));
}

// Bytes between the old end and the position become 0.
TemplateBuilder& TemplateBuilder::SetByte(std::size_t position, std::uint8_t value) {
  if (position >= bytes_.size()) bytes_.resize(position + 1, 0);
  bytes_[position] = value;
  return *this;
}

TemplateBuilder& TemplateBuilder::SetValue(std::size_t position, std::uint32_t value,
                                           int byteCount) {
  // byteCount must not exceed 4, as a shift by 32 is undefined for a 32-bit value.
  for (int i = 0; i < byteCount; ++i) {
    SetByte(position + static_cast<std::size_t>(i), static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return *this;
}

TemplateBuilder& TemplateBuilder::SetDimensions(std::uint16_t width, std::uint16_t height) {
  SetValue(8, width, 2);
  return SetValue(10, height, 2);
}

// The size field and typeTableOffset_ keep their values, so the header may now point past the end.
TemplateBuilder& TemplateBuilder::Truncate(std::size_t size) {
  bytes_.resize(size, 0);
  return *this;
}

// The argument must not be this builder's own bytes(), because insert does not allow a range from
// the same vector.
TemplateBuilder& TemplateBuilder::Append(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

TemplateBuilder TemplateFromArguments(const std::vector<std::string>& arguments) {
  // An even count also guarantees that the option loops below find a value at i + 1.
  if (arguments.size() < 2 || arguments.size() % 2 != 0) {
    throw std::invalid_argument("a template takes WIDTHxHEIGHT CODES and options with values");
  }
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Dimensions(arguments[0], &width, &height);
  const std::string& codes = arguments[1];
  const std::vector<std::string> options(arguments.begin() + 2, arguments.end());

  Bytes types = codes == "-" ? Bytes() : TypesFromCodes(codes);
  std::vector<std::size_t> emptyCells;
  std::size_t first = 0;
  // These two options decide the layout, so they are gathered before the builder exists. The loop
  // stops at the first other option; a --types after that is refused as unknown.
  for (; first < options.size(); first += 2) {
    if (options[first] == "--types") {
      types = HexBytes(options[first + 1]);
    } else if (options[first] == "--empty") {
      emptyCells = CellList(options[first + 1]);
    } else {
      break;
    }
  }
  TemplateBuilder builder(width, height, types, emptyCells);
  for (std::size_t i = first; i < options.size(); i += 2) {
    const std::string& option = options[i];
    const std::string& value = options[i + 1];
    if (option == "--cells") {
      builder.SetCellCount(Number32(value));
    } else if (option == "--dims") {
      std::uint16_t w = 0;
      std::uint16_t h = 0;
      Dimensions(value, &w, &h);
      builder.SetDimensions(w, h);
    } else if (option == "--offset") {
      // A plain number may use the full 32 bits here, while Position stops at 2^30. This allows
      // offsets far outside the file.
      builder.SetTypeTableOffset(value.rfind("table+", 0) == 0
                                     ? static_cast<std::uint32_t>(Position(value, builder))
                                     : Number32(value));
    } else if (option == "--size-field") {
      builder.SetFileSizeField(Number32(value));
    } else if (option == "--set") {
      const std::size_t equals = value.find('=');
      const std::size_t slash = value.find('/');
      if (equals == std::string::npos || slash == std::string::npos || slash < equals) {
        throw std::invalid_argument("--set takes POS=VALUE/N: " + value);
      }
      // "table+2=0x10/1" splits into position table+2, value 0x10 and one byte.
      builder.SetValue(Position(value.substr(0, equals), builder),
                       Number32(value.substr(equals + 1, slash - equals - 1)),
                       static_cast<int>(Number(value.substr(slash + 1), 4)));
    } else if (option == "--truncate") {
      builder.Truncate(Position(value, builder));
    } else if (option == "--append") {
      builder.Append(HexBytes(value));
    } else {
      throw std::invalid_argument("unknown option " + option);
    }
  }
  return builder;
}

Bytes MakePalette() {
  Bytes palette(768, 0);
  auto set = [&](std::size_t index, int r, int g, int b) {
    palette[index * 3] = static_cast<std::uint8_t>(r);
    palette[index * 3 + 1] = static_cast<std::uint8_t>(g);
    palette[index * 3 + 2] = static_cast<std::uint8_t>(b);
  };
  for (int grey = 1; grey < 16; ++grey) set(static_cast<std::size_t>(grey), grey * 63 / 15, grey * 63 / 15, grey * 63 / 15);
  // Each band's hue goes round the colour wheel in six sectors; the shade
  // darkens from 63 down to 18 across the band.
  for (int band = 0; band < 15; ++band) {
    // Band 5 gives sector 2 and along 9, so its lightest entry is (12, 63, 19). Band 14 gives
    // sector 6, which wraps to 0, so entries 240 to 255 repeat band 0; DrawImage does not use
    // them.
    const int sector = band * 6 / 14;
    const int along = (band * 6 % 14) * 63 / 14;  // how far into the sector
    for (int shade = 0; shade < 16; ++shade) {
      const std::size_t index = static_cast<std::size_t>(16 + band * 16 + shade);
      if (index > 255) break;
      const int top = 63 - shade * 3;
      const int low = top / 5;
      const int rising = low + (top - low) * along / 63;
      const int falling = top - (top - low) * along / 63;
      switch (sector % 6) {
        case 0: set(index, top, rising, low); break;
        case 1: set(index, falling, top, low); break;
        case 2: set(index, low, top, rising); break;
        case 3: set(index, low, falling, top); break;
        case 4: set(index, rising, low, top); break;
        default: set(index, top, low, falling); break;
      }
    }
  }
  return palette;
}

// Gives one byte per letter, in order: "HIC" becomes 14, 8, 3. Lower case is refused, and an empty
// text gives an empty table.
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
    // at() throws std::out_of_range when the field runs past the end. Widening before the shift
    // keeps a high byte of 0x80 or more from overflowing int.
    value |= std::uint32_t{bytes.at(position + static_cast<std::size_t>(i))} << (8 * i);
  }
  return value;
}

// An empty file gives an empty vector; a file that cannot be opened throws.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this test reports that as well as a
  // failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace varnosk::testing
