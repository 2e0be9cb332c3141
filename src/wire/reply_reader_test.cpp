#include "wire/reply_reader.h"

#include <gtest/gtest.h>

#include "wire/shown_text.h"

namespace quillet {
namespace {

using Status = ReplyReader::Status;

QByteArray Reply(const QByteArray& data, const QByteArray& sec = {}, const QByteArray& app = {}) {
  return char(sec.size()) + sec + char(app.size()) + app + data + '\x04';
}

TEST(ReplyReader, WholeReplies) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* sec;
    const char* app;
    QString data;
  };
  const Case cases[] = {
      {"just the two empty packets", Reply(""), "", "", ""},
      {"lines", Reply("A\r\nB\r\n"), "", "", "A\r\nB\r\n"},
      // The length byte of "U411" is 04, the end byte: it must not end the reply.
      {"repeat request", Reply("x", "", "U411"), "", "U411", "x"},
      {"server error text", Reply("", "Not allowed"), "Not allowed", "", ""},
      {"bytes of the upper half", Reply("\x80\xe9"), "", "", QString(QChar(0x20AC)) + QChar(0xE9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyReader r;
    EXPECT_EQ(r.Feed(c.bytes), Status::Complete);
    EXPECT_EQ(r.consumed(), c.bytes.size());
    EXPECT_EQ(Shown(r.Security()), c.sec);
    EXPECT_EQ(Shown(r.Application()), c.app);
    EXPECT_EQ(Shown(r.TakeData()), Shown(c.data));
  }
}

TEST(ReplyReader, AnySplitGivesTheSameReply) {
  const QByteArray bytes = Reply("first line\r\nsecond\x85 line", "S", "U411");
  for (int cut = 1; cut < bytes.size(); ++cut) {
    ReplyReader r;
    EXPECT_EQ(r.Feed(bytes.left(cut)), Status::NeedMore) << "cut " << cut;
    EXPECT_EQ(r.Feed(bytes.mid(cut)), Status::Complete) << "cut " << cut;
    EXPECT_EQ(r.Security(), "S");
    EXPECT_EQ(r.Application(), "U411");
    EXPECT_EQ(Shown(r.Data()), Shown(QString("first line\r\nsecond") + QChar(0x2026) + " line"));
  }
  ReplyReader one;
  for (int i = 0; i < bytes.size() - 1; ++i) ASSERT_EQ(one.Feed(bytes.mid(i, 1)), Status::NeedMore) << i;
  EXPECT_EQ(one.Feed(bytes.right(1)), Status::Complete);
  EXPECT_EQ(one.Data().size(), 24);
}

TEST(ReplyReader, BytesAfterTheEndAreBadInput) {
  ReplyReader r;
  EXPECT_EQ(r.Feed(Reply("ok") + "junk"), Status::BadInput);
  EXPECT_EQ(r.consumed(), 5) << "the reply itself was taken";
  ReplyReader done;
  ASSERT_EQ(done.Feed(Reply("ok")), Status::Complete);
  EXPECT_EQ(done.Feed(QByteArray("x")), Status::BadInput);
  done.Reset();
  EXPECT_EQ(done.Feed(Reply("again")), Status::Complete);
  EXPECT_EQ(done.Data(), "again");
}

}  // namespace
}  // namespace quillet
