// How the picture shows a terrain type: the colour of its tab and hatching,
// its pattern, the label its band carries and the words of its legend
// entry, for each type of the terrain table, for the bytes without a name
// and for a type entry that the file does not hold. Also the colours of the
// drawing itself.

#ifndef VARNOSK_PICTURE_PICTURE_LOOKS_H_
#define VARNOSK_PICTURE_PICTURE_LOOKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnosk {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The hatching of a type's band.
enum class TypePattern : std::uint8_t {
  kSolid,       // all of it
  kDots,        // squares of 3 at every 6th x and y
  kCrossHatch,  // both diagonals
  kSlash,       // "/" diagonals
  kSquareGrid,  // horizontal and vertical lines
  kHorizontal,  // horizontal lines
  kVertical,    // vertical lines
  kChecker,     // a checkerboard of squares of 4
  kBackslash,   // "\" diagonals
  kNone,        // none
};

// Whether the pattern colours the pixel (x, y) of a band, or of the terrain
// map, counted from its top left corner.
bool PatternCovers(TypePattern pattern, int x, int y);

// The colour of a type's tab and hatching: one per code letter, Clear's for
// the bytes 0-F without a name (the game treats them as Clear), and red for
// larger bytes and a missing entry.
Rgb TypeColour(std::uint8_t type, bool missing = false);
TypePattern PatternOf(std::uint8_t type, bool missing = false);

// What a band says of its type: the code letter of a named type, the two
// hex digits of a byte without a name ("0C"), '?' for a missing entry.
std::string LabelOf(std::uint8_t type, bool missing);

// The words of the type's legend entry: "Water", "Filler (byte 00): the game
// treats it as Clear", "byte 0C: no name; the game treats it as Clear", ...
std::string LegendText(std::uint8_t type, bool missing);

// Which look a type has: one per entry of TerrainTypeTable, in its order,
// then the bytes 0-F without a name, the larger bytes and the missing entry.
std::size_t LookOf(std::uint8_t type, bool missing);
// How many looks there are.
std::size_t LookCount();
// The colour of look n.
Rgb LookColour(std::size_t look);

// The colours of the drawing besides the looks.
enum UiColour : int {
  kBackground,
  kText,
  kHatchBackground,
  kCheckerDark,
  kCheckerLight,
  kStripeRed,
  kStripeDark,
  kBlack,
  kWhite,
  kUiColourCount
};
Rgb UiRgb(UiColour colour);

// The colour a band's label takes on the type's tab: black on a light
// colour, white on a dark one.
UiColour LetterColourOn(Rgb background);

}  // namespace varnosk

#endif  // VARNOSK_PICTURE_PICTURE_LOOKS_H_
