/*
 * Runs tables of inputs through Piece and Translate and checks ChooseText once per side. The Piece
 * table passes both bounds explicitly, with 0 standing for a single piece, and the test after it
 * leaves the last bound out. Rows cover ranges outside the text, empty pieces, delimiters of two
 * characters and an empty delimiter.
 */
#include "wire/m_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace quillet {
namespace {

TEST(Piece, Table) {
  struct Case {
    const char* text;
    const char* delimiter;
    int first;
    int last;
    const char* want;
  } cases[] = {
      // The worked examples.
      {"a^b^c", "^", 2, 0, "b"},
      {"a^b^c", "^", 2, 3, "b^c"},
      {"a^b^c", "^", 4, 0, ""},
      {"a^^c", "^", 2, 3, "^c"},
      {"a^b^", "^", 2, 3, "b"},
      {"abc", "", 1, 0, "abc"},
      {"abc", "", 2, 0, ""},
      {"a::b::c", "::", 3, 0, "c"},
      // Edges.
      {"", "^", 1, 0, ""},
      {"", "^", 1, 5, ""},
      {"a^b", "^", 0, 0, ""},
      {"a^b^c", "^", 3, 2, ""},
      {"a^b^c", "^", 1, 0, "a"},
      {"a^b^c", "^", 1, 3, "a^b^c"},
      {"a^b^c", "^", 2, 99, "b^c"},
      {"^b", "^", 1, 0, ""},
      {"^b", "^", 1, 2, "^b"},
      {"a^^", "^", 1, 3, "a^"},
      {"a:b::c", "::", 1, 0, "a:b"},
      {"a:::b", "::", 2, 0, ":b"},
      // Pieces are numbered from 1: a range from below 1 starts at piece 1.
      {"a^b^c", "^", -1, 2, "a^b"},
      {"a^b^c", "^", 0, 1, "a"},
      {"a^b^c", "^", -3, 0, ""},
      // A huge Last ends with the text.
      {"a^b", "^", 2, INT_MAX, "b"},
  };
  // The failure text prints the four inputs, because the rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(Piece(c.text, c.delimiter, c.first, c.last), QString(c.want))
        << c.text << " | " << c.delimiter << " | " << c.first << " " << c.last;
  }
}

TEST(Piece, LastDefaultsToFirst) {
  EXPECT_EQ(Piece("x^y^z", "^", 3), "z");
  // Both characters take several bytes in UTF-8 but one QChar each, so this also checks that
  // non-ASCII text around the delimiter survives.
  EXPECT_EQ(Piece("\u00e9^\u20ac", "^", 2), QString::fromUtf8("\u20ac"));
}

TEST(Translate, MapsByFirstPositionAndLeavesTheRest) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"", "abc", "xyz", ""},
      {"abcd", "abc", "xyz", "xyzd"},
      {"hello, world", "lo", "01", "he001, w1r0d"},
      {"aa", "aa", "xy", "xx"},       // the first occurrence in FromSet decides
      {"abc", "abc", "x", "x"},       // no counterpart: dropped
      {"abc", "", "xyz", "abc"},
  };
  // In "hello, world" with "lo" to "01", l becomes 0 and o becomes 1 wherever they occur, which
  // gives "he001, w1r0d".
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(c.text, c.from, c.to), QString(c.want)) << c.text;
  }
}

TEST(ChooseText, PicksBySide) {
  EXPECT_EQ(ChooseText(true, "yes", "no"), "yes");
  EXPECT_EQ(ChooseText(false, "yes", "no"), "no");
}

}  // namespace
}  // namespace quillet
