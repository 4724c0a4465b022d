// Tests of the terrain type conversions: code letters and hex digits to type
// bytes, type bytes back to letters, and the caller-owned error flag that
// every conversion may set but none may clear.

#include "terrain/terrain_types.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/capture_platform.h"

namespace varnosk::testing {
namespace {

// Every character a type text can hold, as the char the tool passes on.
char CharOf(int code) { return static_cast<char>(static_cast<unsigned char>(code)); }

// The near misses sit directly beside the digit ranges: '/' and ':' enclose 0 to 9, and '@' comes
// just before 'A'. Lower case fails here although ParseTypeChar takes it in hex mode, so folding
// case is ParseTypeChar's task and must not move into this function.
TEST(HexDigitValueTest, NotableCharacters) {
  struct Row {
    const char* name;
    char c;
    bool ok;
    std::uint8_t value;
  };
  const Row rows[] = {
      {"0", '0', true, 0},           {"9", '9', true, 9},
      {"A", 'A', true, 10},          {"C", 'C', true, 12},
      {"F", 'F', true, 15},          {"lower a", 'a', false, 0},
      {"lower f", 'f', false, 0},    {"G", 'G', false, 0},
      {"before 0", '/', false, 0},   {"after 9", ':', false, 0},
      {"before A", '@', false, 0},   {"blank", ' ', false, 0},
      {"NUL", '\0', false, 0},       {"non-ASCII", CharOf(0xC1), false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::int32_t error = 0;
    const std::uint8_t value = HexDigitValue(row.c, error);
    // The flag must be exactly 1, not just nonzero.
    EXPECT_EQ(error, row.ok ? 0 : 1);
    // A failure gives 0; the callers ignore it, but it must not be garbage.
    EXPECT_EQ(value, row.value);
  }
}

// Sweeps every byte value, so a range test that is one too wide shows up even where the table
// above has no row for it.
TEST(HexDigitValueTest, OnlyDigitsAndUpperCaseAToFAreDigits) {
  const std::string digits = "0123456789ABCDEF";
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    std::int32_t error = 0;
    const std::uint8_t value = HexDigitValue(CharOf(code), error);
    // A digit's position in the string is also its value: 'C' is found at 12. NUL is not found,
    // because find does not look at the terminator, so code 0 counts as a failure.
    const std::size_t position = digits.find(CharOf(code));
    if (position != std::string::npos) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(value, position);
    } else {
      EXPECT_EQ(error, 1);
    }
  }
}

// The conversion has no error flag, because no input is refused: the upper four bits are dropped.
// For example 26 (0x1A) gives 26 % 16 = 10, the digit 'A'.
TEST(HexDigitCharTest, LowFourBitsAsUpperCaseDigit) {
  const std::string digits = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    EXPECT_EQ(HexDigitChar(static_cast<std::uint8_t>(value)), digits[static_cast<std::size_t>(value % 16)]);
  }
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(14), 'E');
  EXPECT_EQ(HexDigitChar(0), '0');
}

// The same character can mean different things in the two modes: 'C' is type 3 as a letter and 12
// as a hex digit. Both modes take lower case, but only for ASCII letters.
TEST(ParseTypeCharTest, LettersAndDigits) {
  struct Row {
    const char* name;
    char c;
    bool hex;
    bool ok;
    std::uint8_t value;  // meaningful only when ok
  };
  const Row rows[] = {
      {"X", 'X', false, true, 0},
      {"C", 'C', false, true, 3},
      {"lower c", 'c', false, true, 3},
      {"B", 'B', false, true, 6},
      {"I", 'I', false, true, 8},
      {"R", 'R', false, true, 9},
      {"W", 'W', false, true, 10},
      {"V", 'V', false, true, 11},
      {"H", 'H', false, true, 14},
      {"lower x", 'x', false, true, 0},
      {"lower h", 'h', false, true, 14},
      {"letter mode: digit 0", '0', false, false, 0},
      {"letter mode: digit 3", '3', false, false, 0},
      {"letter mode: A is no code", 'A', false, false, 0},
      {"letter mode: Q", 'Q', false, false, 0},
      {"letter mode: NUL", '\0', false, false, 0},
      {"hex mode: lower c is 12, not Clear", 'c', true, true, 12},
      {"hex mode: upper C is 12", 'C', true, true, 12},
      {"hex mode: 0", '0', true, true, 0},
      {"hex mode: F", 'F', true, true, 15},
      {"hex mode: lower f", 'f', true, true, 15},
      {"hex mode: 7 (no code letter)", '7', true, true, 7},
      {"hex mode: X is no digit", 'X', true, false, 0},
      {"hex mode: I", 'I', true, false, 0},
      {"hex mode: g", 'g', true, false, 0},
      // Latin-1 e acute and capital E acute: no ASCII letters, so not folded.
      {"letter mode: non-ASCII", CharOf(0xE9), false, false, 0},
      {"hex mode: non-ASCII", CharOf(0xC9), true, false, 0},
      // 0xE3 is 'c' + 0x80: folding by the low bits would make it a code.
      {"letter mode: c with the top bit set", CharOf(0xE3), false, false, 0},
      {"hex mode: c with the top bit set", CharOf(0xE3), true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::int32_t error = 0;
    const std::uint8_t value = ParseTypeChar(row.c, row.hex, error);
    EXPECT_EQ(error, row.ok ? 0 : 1);
    // After a failure the value is left unchecked, so callers must look at the flag before using
    // it.
    if (row.ok) {
      EXPECT_EQ(value, row.value);
    }
  }
}

// Works out the expected result independently for each character and mode. It starts at 1; NUL has
// its own letter mode row in the table above.
TEST(ParseTypeCharTest, EveryCharacterInBothModes) {
  const std::string letters = "XCBIRWVH";
  // Runs parallel to the letters string: 'B' stands at index 2, and entry 2 is 6. A new letter
  // needs its value at the same index here.
  const std::uint8_t letterValues[] = {0, 3, 6, 8, 9, 10, 11, 14};
  const std::string digits = "0123456789ABCDEF";
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    char upper = CharOf(code);
    // Folds by arithmetic on a to z alone, so codes above 127 stay as they are whatever the
    // locale: 'g' is 103 - 97 + 65 = 71, 'G', while 0xE9 is unchanged.
    if (code >= 'a' && code <= 'z') upper = static_cast<char>(code - 'a' + 'A');

    std::int32_t error = 0;
    std::uint8_t value = ParseTypeChar(CharOf(code), false, error);
    const std::size_t letter = letters.find(upper);
    if (letter != std::string::npos) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(value, letterValues[letter]);
    } else {
      EXPECT_EQ(error, 1);
    }

    // Needed because a success does not clear the flag. '7' fails as a letter, and without this
    // reset its valid hex result would still show error 1.
    error = 0;
    value = ParseTypeChar(CharOf(code), true, error);
    const std::size_t digit = digits.find(upper);
    if (digit != std::string::npos) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(value, digit);
    } else {
      EXPECT_EQ(error, 1);
    }
  }
}

// The flag belongs to the caller: a failure sets it to exactly 1, and a
// success leaves whatever the caller had there, an earlier failure included.
TEST(ErrorFlagTest, SetToOneAndNeverCleared) {
  struct Row {
    const char* name;
    std::int32_t before;
    bool fails;
    std::int32_t after;
  };
  // The odd starting values tell apart ways of setting the flag: from -5, an increment would leave
  // -4 and an OR with 1 would leave -5, while only an assignment gives 1. The 7 shows that a
  // success does not write at all.
  const Row rows[] = {
      {"success leaves 0", 0, false, 0},
      {"success keeps an earlier failure", 1, false, 1},
      {"success keeps a value of the caller's", 7, false, 7},
      {"failure sets 1", 0, true, 1},
      {"failure after a failure stays 1", 1, true, 1},
      {"failure writes 1, not a count", -5, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("HexDigitValue");
      std::int32_t error = row.before;
      HexDigitValue(row.fails ? 'g' : 'B', error);
      EXPECT_EQ(error, row.after);
    }
    {
      SCOPED_TRACE("ParseTypeChar, letters");
      std::int32_t error = row.before;
      // '3' is a hex digit but no code letter, and 'w' is a letter but no hex digit, so mixing up
      // the two modes would turn these results round.
      ParseTypeChar(row.fails ? '3' : 'w', false, error);
      EXPECT_EQ(error, row.after);
    }
    {
      SCOPED_TRACE("ParseTypeChar, hex");
      std::int32_t error = row.before;
      ParseTypeChar(row.fails ? 'w' : 'e', true, error);
      EXPECT_EQ(error, row.after);
    }
  }
}

TEST(WriteTypeCodeTest, OneLetterPerByteOrQuestionMark) {
  const auto system = MakeSystemPlatform();
  CapturePlatform console(*system);
  // Starts with a question mark for all 256 values and then fills in the eight that have a letter,
  // so any other value that gains a letter fails the test.
  std::string expected(256, '?');
  expected[0] = 'X';
  expected[3] = 'C';
  expected[6] = 'B';
  expected[8] = 'I';
  expected[9] = 'R';
  expected[10] = 'W';
  expected[11] = 'V';
  expected[14] = 'H';
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    // Output accumulates in the console, so it is emptied to compare one value's character at a
    // time.
    console.output.clear();
    WriteTypeCode(console, static_cast<std::uint8_t>(value));
    EXPECT_EQ(console.output, std::string(1, expected[static_cast<std::size_t>(value)]));
  }
  // Written without a line end, so a mask is built letter by letter.
  EXPECT_FALSE(console.AtLineStart());
}

// The output is not cleared between calls here, so the order of the letters is tested too. The 16
// shows that the whole byte is looked up: its low four bits alone are 0, which would print X
// rather than a question mark.
TEST(WriteTypeCodeTest, MaskOfSeveralBytes) {
  const auto system = MakeSystemPlatform();
  CapturePlatform console(*system);
  for (const int value : {3, 8, 12, 10, 0, 14, 1, 15, 16, 255}) {
    WriteTypeCode(console, static_cast<std::uint8_t>(value));
  }
  EXPECT_EQ(console.output, "CI?WXH????");
}

}  // namespace
}  // namespace varnosk::testing
