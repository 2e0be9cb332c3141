#include "devserver/gtm/internal/gtm_answer.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

// One tag's records, with a message that holds a line break, "^" and text
// that looks like a record.
QByteArray SampleRecords() {
  const QByteArray message = "line one\n42 D\n^x^";
  return "42 P\n42 F " + QByteArray::number(message.size()) + ":" + message +
         "22:Expected: 4, Actual: 5\n42 C QDMATH ADD 2 3\n42 E 9:1503738500:\n42 D\n";
}

QList<DriverRecord> ReadAll(const QByteArray& buffer, RecordStatus* last, qsizetype* pos) {
  QList<DriverRecord> out;
  *pos = 0;
  for (;;) {
    DriverRecord r;
    *last = ReadDriverRecord(buffer, pos, &r);
    if (*last != RecordStatus::Complete) return out;
    out.append(r);
  }
}

TEST(GtmRecords, ReadsEveryKindWithAnyBytesAndAddsUpTheTag) {
  RecordStatus last;
  qsizetype pos = 0;
  const QByteArray buffer = SampleRecords() + "42 P";
  const QList<DriverRecord> records = ReadAll(buffer, &last, &pos);
  EXPECT_EQ(last, RecordStatus::NeedMore);
  EXPECT_EQ(buffer.mid(pos), QByteArray("42 P"));
  ASSERT_EQ(records.size(), 5);
  EXPECT_EQ(records[0].pid, 42);
  EXPECT_EQ(records[1].message, QStringLiteral("line one\n42 D\n^x^"));
  EXPECT_EQ(records[1].extra, QStringLiteral("Expected: 4, Actual: 5"));
  EXPECT_EQ(records[2].kind, 'C');
  EXPECT_EQ(records[2].routine, QStringLiteral("QDMATH"));
  EXPECT_EQ(records[2].label, QStringLiteral("ADD"));
  EXPECT_EQ(records[2].offset, 2);
  EXPECT_EQ(records[2].count, 3);
  EXPECT_EQ(records[4].kind, 'D');

  DriverAnswer a;
  for (const DriverRecord& r : records) a.Add(r);
  EXPECT_EQ(a.tests, 2);
  EXPECT_EQ(a.failures, 1);
  EXPECT_EQ(a.errors, 1);
  ASSERT_EQ(a.rows.size(), 2);
  EXPECT_EQ(a.rows[0].type, QStringLiteral("Failure"));
  EXPECT_EQ(a.rows[1].type, QStringLiteral("Error"));
  EXPECT_EQ(a.rows[1].message, QStringLiteral("150373850"));
}

TEST(GtmRecords, EveryPrefixNeedsMore) {
  const QByteArray whole = SampleRecords();
  for (qsizetype n = 0; n < whole.size(); ++n) {
    RecordStatus last;
    qsizetype pos = 0;
    ReadAll(whole.left(n), &last, &pos);
    EXPECT_EQ(last, RecordStatus::NeedMore) << "prefix of " << n << " bytes";
  }
}

TEST(GtmRecords, MalformedRecordsAreBad) {
  const QByteArray cases[] = {
      "x42 P\n",                 // no process number
      "42 Q\n",                  // unknown kind
      "42 PX\n",                 // record not ended
      "42 F x:Failure0:\n",      // no length
      "42 F 1:F0:X\n",           // record not ended after its fields
      "42 F1:M0:\n",             // no blank before the fields
      "42 C QDMATH ADD x 1\n",   // offset not a number
      "42 C QDMATH ADD 1\n",     // a field missing
      "123456789012345678901234567890 P\n",  // no record head is that long
  };
  for (const QByteArray& c : cases) {
    DriverRecord r;
    qsizetype pos = 0;
    EXPECT_EQ(ReadDriverRecord(c, &pos, &r), RecordStatus::Bad) << c.constData();
  }
}

}  // namespace
}  // namespace quillet::devserver
