#include "devserver/gtm/internal/gtm_answer.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

const QByteArray kMarker = "QDRIVER-1f2e";

// One answer with a message that holds a line break, "^" and the marker.
QByteArray SampleAnswer() {
  const QByteArray message = "line one\nQDRIVER-1f2e.\n^x^";
  return kMarker + "\n3 1 1 2\n7:Failure" + QByteArray::number(message.size()) + ":" + message +
         "22:Expected: 4, Actual: 5\n5:Error9:1503738500:\n" + kMarker + ".\n";
}

TEST(GtmAnswer, ReadsCountsAndRowsWithAnyBytes) {
  const QByteArray buffer = "junk a test wrote\n" + kMarker + "X\n" + SampleAnswer() + "rest";
  DriverAnswer a;
  qsizetype consumed = 0;
  ASSERT_EQ(ParseDriverAnswer(buffer, kMarker, &a, &consumed), AnswerStatus::Complete);
  EXPECT_EQ(buffer.mid(consumed), QByteArray("rest"));
  EXPECT_EQ(a.tests, 3);
  EXPECT_EQ(a.failures, 1);
  EXPECT_EQ(a.errors, 1);
  ASSERT_EQ(a.rows.size(), 2);
  EXPECT_EQ(a.rows[0].type, QStringLiteral("Failure"));
  EXPECT_EQ(a.rows[0].message, QStringLiteral("line one\nQDRIVER-1f2e.\n^x^"));
  EXPECT_EQ(a.rows[0].extra, QStringLiteral("Expected: 4, Actual: 5"));
  EXPECT_EQ(a.rows[1].message, QStringLiteral("150373850"));
  EXPECT_EQ(a.rows[1].extra, QString());
}

TEST(GtmAnswer, EveryPrefixNeedsMore) {
  const QByteArray whole = SampleAnswer();
  for (qsizetype n = 0; n < whole.size(); ++n) {
    DriverAnswer a;
    qsizetype consumed = 0;
    EXPECT_EQ(ParseDriverAnswer(whole.left(n), kMarker, &a, &consumed), AnswerStatus::NeedMore)
        << "prefix of " << n << " bytes";
  }
}

TEST(GtmAnswer, MalformedAnswersAreBad) {
  const QByteArray cases[] = {
      kMarker + "\n1 0 0\n" + kMarker + ".\n",                   // three counts
      kMarker + "\n1 0 x 0\n" + kMarker + ".\n",                 // not a number
      kMarker + "\n1 0 -1 0\n" + kMarker + ".\n",                // negative
      kMarker + "\n1 0 0 1\nx:Failure0:0:\n" + kMarker + ".\n",  // no length
      kMarker + "\n1 0 0 1\n1:F0:0:X" + kMarker + ".\n",         // row not ended
      kMarker + "\n1 0 0 0\nOTHER.\n",                           // wrong closing line
  };
  for (const QByteArray& c : cases) {
    DriverAnswer a;
    qsizetype consumed = 0;
    EXPECT_EQ(ParseDriverAnswer(c, kMarker, &a, &consumed), AnswerStatus::Bad) << c.constData();
  }
}

TEST(GtmAnswer, ReadyLine) {
  qsizetype consumed = 0;
  EXPECT_FALSE(HasReadyLine(kMarker + " ready", kMarker, &consumed));
  EXPECT_FALSE(HasReadyLine("x" + kMarker + " ready\n", kMarker, &consumed));
  ASSERT_TRUE(HasReadyLine("noise\n" + kMarker + " ready\nmore", kMarker, &consumed));
  EXPECT_EQ(consumed, qsizetype(6 + kMarker.size() + 7));
}

}  // namespace
}  // namespace quillet::devserver
