#include "wire/ansi_text.h"

#include <gtest/gtest.h>

#include "wire/shown_text_testing.h"

namespace quillet {
namespace {

TEST(AnsiText, EveryByteSurvivesARoundTrip) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const QString text = FromAnsi(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(Shown(ToAnsi(text)), Shown(all));
  // Decoding in pieces gives the same text, whatever the cut.
  for (int cut : {1, 3, 7, 8, 9, 100}) {
    QString pieces;
    for (int i = 0; i < all.size(); i += cut) AppendAnsi(pieces, all.constData() + i, qMin(cut, int(all.size()) - i));
    EXPECT_EQ(pieces, text) << "cut " << cut;
  }
}

TEST(AnsiText, TheCharactersThatDifferFromLatin1) {
  struct Case {
    char16_t ch;
    unsigned char byte;
  };
  const Case cases[] = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0160, 0x8A}, {0x2122, 0x99},
                        {0x0178, 0x9F}, {0x0081, 0x81}, {0x00A0, 0xA0}, {0x00E9, 0xE9},
                        {0x00FF, 0xFF}, {0x0001, 0x01}};
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCharFromByte(c.byte).unicode(), c.ch) << int(c.byte);
    EXPECT_EQ(ToAnsi(QString(QChar(c.ch))), QByteArray(1, char(c.byte))) << int(c.ch);
  }
}

TEST(AnsiText, RefusesWhatItCannotHold) {
  // U+0080 is a C1 control whose byte stands for the euro sign; U+0100 is past
  // Latin-1; the last is half of a surrogate pair.
  for (char16_t ch : {char16_t(0x0080), char16_t(0x0100), char16_t(0x4E2D), char16_t(0xD83D)}) {
    const QString text = QStringLiteral("ab") + QChar(ch) + QStringLiteral("c");
    try {
      ToAnsi(text);
      ADD_FAILURE() << "accepted U+" << std::hex << int(ch);
    } catch (const EAnsiTextError& e) {
      EXPECT_TRUE(e.message().contains(QString::number(ch, 16).toUpper().rightJustified(4, '0')))
          << Shown(e.message());
      EXPECT_TRUE(e.message().contains(QStringLiteral("position 3"))) << Shown(e.message());
    }
  }
}

}  // namespace
}  // namespace quillet
