#include "wire/reply_reader.h"

#include <gtest/gtest.h>

#include "testsupport/scripted_peer.h"
#include "wire/ansi_text.h"
#include "wire/shown_text_testing.h"

#include <random>

namespace quillet {
namespace {

using Status = ReplyReader::Status;

QByteArray Reply(const QByteArray& data, const QByteArray& sec = {}, const QByteArray& app = {}) {
  return testsupport::ScriptedPeer::Reply(data, sec, app);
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

TEST(ReplyReader, RandomRepliesInRandomPieces) {
  // Packets may hold any byte, the end byte included; data holds any but it.
  std::mt19937 random(20261220);
  auto bytes = [&](int n, bool data) {
    QByteArray b;
    for (int i = 0; i < n; ++i) {
      char c = char(random() % 256);
      if (data && c == '\x04') c = '\x05';
      b += c;
    }
    return b;
  };
  for (int round = 0; round < 300; ++round) {
    const QByteArray sec = bytes(int(random() % 4 == 0 ? random() % 256 : 0), false);
    const QByteArray app = bytes(int(random() % 256), false);
    const QByteArray data = bytes(int(random() % 5000), true);
    const QByteArray reply = Reply(data, sec, app);
    ReplyReader r;
    Status status = Status::NeedMore;
    for (qsizetype at = 0; at < reply.size();) {
      const qsizetype n = qMin<qsizetype>(reply.size() - at, 1 + random() % 700);
      status = r.Feed(reply.mid(at, n));
      at += n;
      if (at < reply.size()) {
        ASSERT_EQ(status, Status::NeedMore) << "round " << round;
      }
    }
    ASSERT_EQ(status, Status::Complete) << "round " << round;
    EXPECT_EQ(r.Security(), FromAnsi(sec));
    EXPECT_EQ(r.Application(), FromAnsi(app));
    EXPECT_EQ(r.Data(), FromAnsi(data));
  }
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

// One reader for a run of replies, each text handed back (or still held by
// its taker) before the next: every reply must read as if alone, and a text
// still held elsewhere must never be written into.
TEST(ReplyReader, RecycledTextsHoldOnlyTheNextReply) {
  struct Step {
    QByteArray data;
    bool keep;  // the taker still holds the text while the next reply is read
  };
  const Step steps[] = {
      {QByteArray(70000, 'a'), false}, {"short", false},        {"", false},
      {QByteArray(9000, 'b'), true},   {"x\r\ny", false},      {QByteArray(100, 'c'), false},
  };
  ReplyReader r;
  QString last;
  QStringList kept;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.data.left(8).constData());
    r.Reset();
    r.Recycle(std::move(last));
    // In two pieces, so that the text grows after reuse begins.
    const QByteArray bytes = Reply(s.data, "S");
    ASSERT_EQ(r.Feed(bytes.left(bytes.size() / 2)), Status::NeedMore);
    ASSERT_EQ(r.Feed(bytes.mid(bytes.size() / 2)), Status::Complete);
    EXPECT_EQ(r.Security(), "S");
    last = r.TakeData();
    EXPECT_EQ(last, FromAnsi(s.data));
    EXPECT_EQ(last.isNull(), s.data.isEmpty());
    if (s.keep) kept << last;
  }
  EXPECT_EQ(kept, QStringList{QString(9000, QChar(u'b'))});
  // Without taking: Reset reuses the data's own memory.
  r.Reset();
  ASSERT_EQ(r.Feed(Reply("third")), Status::Complete);
  const QString copy = r.Data();
  r.Reset();
  ASSERT_EQ(r.Feed(Reply("fourth")), Status::Complete);
  EXPECT_EQ(copy, "third");
  EXPECT_EQ(r.Data(), "fourth");
}

TEST(ReplyReader, AReplyPastTheLimitIsRefusedAsItArrives) {
  const qsizetype limit = 4096;
  const QByteArray header("\x00\x00", 2);
  struct Case {
    const char* what;
    QByteArray bytes;
    Status status;
    bool tooLarge;
  };
  const Case cases[] = {
      // Everything counts: the two length bytes, the data and the end byte.
      {"exactly the limit", header + QByteArray(limit - 3, 'x') + '\x04', Status::Complete, false},
      {"one byte more", header + QByteArray(limit - 2, 'x') + '\x04', Status::BadInput, true},
      {"no end byte ever", header + QByteArray(3 * limit, 'x'), Status::BadInput, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int piece : {1000, int(c.bytes.size())}) {
      ReplyReader r;
      r.SetLimit(limit);
      Status status = Status::NeedMore;
      for (qsizetype at = 0; at < c.bytes.size() && status == Status::NeedMore; at += piece)
        status = r.Feed(c.bytes.mid(at, piece));
      EXPECT_EQ(status, c.status) << "pieces of " << piece;
      EXPECT_EQ(r.TooLarge(), c.tooLarge);
      // Nothing past the limit was kept.
      EXPECT_LE(r.Data().size(), limit);
      EXPECT_EQ(r.FirstBytes(), c.bytes.left(ReplyReader::kFirstBytesKept));
    }
  }
  ReplyReader unset;
  EXPECT_EQ(unset.limit(), qsizetype(256) << 20);
}

}  // namespace
}  // namespace quillet
