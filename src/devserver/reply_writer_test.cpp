/*
 * Pins the exact bytes of EncodeReply, with a table for each kind of Reply and a separate case for
 * a packet that is too long.
 */
#include "devserver/reply_writer.h"

#include "devserver/procedure.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

// Sizes are explicit because a QByteArray built from a bare literal stops at its first zero byte.
// "\0\0" stands apart from "1" since "\01" would be a single octal escape.
TEST(ReplyWriter, LaysOutPacketsDataAndEnd) {
  const struct {
    const char* what;
    Reply reply;
    QByteArray bytes;
  } cases[] = {
      {"empty reply", Reply::Text(""), QByteArray("\0\0\x04", 3)},
      {"one value", Reply::Text("1"), QByteArray("\0\0" "1\x04", 4)},
      {"lines end in CR LF", Reply::Lines({"a", "", "b"}), QByteArray("\0\0" "a\r\n\r\nb\r\n\x04", 11)},
      {"M error", Reply::MError("<UNDEF>"), QByteArray("\0\0\x18<UNDEF>\x04", 11)},
      {"security error", Reply::SecurityError("no"), QByteArray("\x02no\0\x04", 5)},
      {"end byte inside the data is dropped", Reply::Text(QStringLiteral("a\x04z")), QByteArray("\0\0" "az\x04", 5)},
      {"Windows-1252 text", Reply::Text(QStringLiteral("caf\u00e9 \u20ac")), QByteArray("\0\0" "caf\xe9 \x80\x04", 9)},
      {"a character Windows-1252 lacks", Reply::Text(QStringLiteral("\u4e2d!")), QByteArray("\0\0" "?!\x04", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeReply(c.reply), c.bytes) << c.what;
}

TEST(ReplyWriter, CutsPacketsToWhatTheirLengthByteCounts) {
  const QByteArray bytes = EncodeReply(QString(300, u's'), QStringLiteral("U411"), QStringLiteral("d"));
  ASSERT_EQ(static_cast<unsigned char>(bytes[0]), 255);
  // The first packet fills 1 + 255 bytes, so the second starts at 256; its 1 + 4 bytes put the
  // data at 261.
  EXPECT_EQ(bytes.mid(256, 5), QByteArray("\x04U411"));
  EXPECT_EQ(bytes.mid(261), QByteArray("d\x04"));
}

}  // namespace
}  // namespace quillet::devserver
