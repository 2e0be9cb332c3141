// quillet-cli against a scripted server that answers the handshake or the
// first call after it with each kind of broken reply: every one ends with a
// clear error and exit status 3, never a crash or a hang, and a server that
// says nothing costs one time limit, not two.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include "testsupport/scripted_peer.h"

namespace quillet {
namespace {

using testsupport::PeerSide;
using testsupport::ScriptedPeer;

// Which answer the bad bytes stand in for: the one to the "[QNJ]" connect message, or the one to
// the message after it, once the handshake was accepted.
enum class Stage { Handshake, FirstCall };
// What follows the bytes. Stay keeps the connection open until the client closes it, so the client
// has to give up by itself.
enum class Ending { Close, Reset, Stay };

// One case. `said` goes through QString::arg with the peer's port, so a %1 in it stands for that
// port; `extraArgs` come after the common arguments.
struct BadReply {
  const char* what;
  Stage stage;
  QByteArray bytes;
  Ending ending;
  const char* said;  // a part of what quillet-cli must print
  QStringList extraArgs = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BadReply's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const BadReply& r, std::ostream* os) { *os << r.what; }

// A small accept-and-check handshake answer; the rest of each connection is
// the case's: the bad reply, then the ending.
void Serve(PeerSide& s, const BadReply& r) {
  // One pass serves one connection, as the client may connect more than once in a case. The zero
  // wait makes this a poll, and the 200 ms limit on Accept brings it round when nobody connects.
  while (!s.WaitSignal("done", 0)) {
    int c = -1;
    try {
      c = s.Accept(200);
    } catch (const PeerSide::Failure&) {
      continue;  // nothing yet; the client may be waiting out a time limit
    }
    try {
      const QByteArray connect = s.ReadMessage(c, 5000);
      if (!connect.startsWith("[QNJ]")) {  // the fall-back to the callback style: no
        s.Close(c);
        continue;
      }
      // The client's next message is read before the bad bytes go out, so that they arrive as the
      // answer to it.
      if (r.stage == Stage::FirstCall) {
        s.Send(c, ScriptedPeer::Reply("accept"));
        s.ReadMessage(c, 5000);
      }
      s.Send(c, r.bytes);
      if (r.ending == Ending::Reset) s.Reset(c);
      else if (r.ending == Ending::Close) s.Close(c);
      else s.SeesClose(c, 60000);  // silent until the client gives up
    } catch (const PeerSide::Failure&) {
      // A failed step, such as no message within 5 s, ends this connection; the loop then serves
      // the next.
      s.Close(c);
    }
  }
}

class HostileServer : public ::testing::TestWithParam<BadReply> {};

// The waits hang together: with --timeout 30 one limit ends near 30 s and two near 60 s, so the 45
// s bound tells them apart. The 50 s wait lies above that bound, and the peer's 60 s and 70 s
// waits outlast the client's.
TEST_P(HostileServer, ClearErrorAndExitThreeWithinOneLimit) {
  const BadReply& r = GetParam();
  ScriptedPeer peer;
  peer.Start([&](PeerSide& s) { Serve(s, r); });
  QProcess cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QUILLET_ACCESS"), QStringLiteral("DEMO"));
  env.insert(QStringLiteral("QUILLET_VERIFY"), QStringLiteral("DEMO1!"));
  cli.setProcessEnvironment(env);
  QElapsedTimer clock;
  clock.start();
  cli.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            QStringList{"run", "--server", "127.0.0.1", "--port", QString::number(peer.port()), "--routine",
                        "ZZUTDEMO", "--timeout", "30"} +
                r.extraArgs);
  cli.closeWriteChannel();
  const bool ended = cli.waitForFinished(50000);
  const qint64 took = clock.elapsed();
  if (!ended) cli.kill();
  cli.waitForFinished(5000);
  // The peer is told to stop and is finished before the first ASSERT, which would leave the
  // function on failure with the server still in its loop.
  peer.Signal("done");
  peer.Finish(70000);
  ASSERT_TRUE(ended) << "quillet-cli still running after 50 s";
  const QString err = QString::fromUtf8(cli.readAllStandardError());
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(cli.exitCode(), 3) << err.toStdString();
  EXPECT_TRUE(err.contains(QString::fromUtf8(r.said).arg(peer.port()))) << err.toStdString();
  EXPECT_EQ(err.count(u'\n'), 1) << "one line: " << err.toStdString();
  // Bytes quoted from the server must come out as text: the ESC of "\x1b[2J" as the four
  // characters \x1b, for instance, not as a control character that would act on a terminal.
  for (QChar ch : err) EXPECT_FALSE(ch.unicode() < 0x20 && ch != u'\n' && ch != u'\t') << int(ch.unicode());
  // A silent server costs one time limit (30 s), never two.
  EXPECT_LT(took, 45000);
}

const QByteArray kJunkAfterEnd = ScriptedPeer::Reply("accept") + "junk";
// The length is given because the bytes hold NULs; built from the bare literal, the array would
// end at the first one and be empty.
const QByteArray kNuls("\x00\x00\x00\x00\x00\x04", 6);
const QByteArray kEmptyMError("\x00\x00\x18\x04", 4);

// Literals such as "\x05" "ab" are split because a hex escape takes in every hex digit after it,
// here a and b too. The first byte counts as a length: 5 with two bytes after it, 255 with three,
// and the H of HTTP as 72 with 27. The last case sends 3,145,728 bytes against a limit of
// 1,048,576.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileServer,
    ::testing::Values(
        BadReply{"handshake cut short", Stage::Handshake, QByteArray("\x00\x00" "acc", 5), Ending::Close,
                 "was lost while signing on: the server closed the connection"},
        BadReply{"handshake with a length past its bytes", Stage::Handshake, QByteArray("\x05" "ab", 3),
                 Ending::Close, "was lost while signing on: the server closed the connection"},
        BadReply{"handshake with the largest length and few bytes", Stage::Handshake, QByteArray("\xff" "abc", 4),
                 Ending::Close, "was lost while signing on: the server closed the connection"},
        BadReply{"handshake in another protocol", Stage::Handshake, "HTTP/1.1 400 Bad Request\r\n\r\n", Ending::Close,
                 "was lost while signing on: the server closed the connection"},
        BadReply{"handshake of NUL bytes", Stage::Handshake, kNuls, Ending::Close, "(before that: NetCall: M Error - Use ^QVER)"},
        BadReply{"handshake error marker without text", Stage::Handshake, kEmptyMError, Ending::Close, "M Error"},
        BadReply{"handshake with bytes after the end", Stage::Handshake, kJunkAfterEnd, Ending::Stay,
                 "The reply is not in the protocol's form; it began \"\\x00\\x00accept\\x04junk\""},
        BadReply{"handshake reset", Stage::Handshake, {}, Ending::Reset, "closed the connection"},
        BadReply{"handshake never answered", Stage::Handshake, {}, Ending::Stay, "no answer in time"},
        BadReply{"first call cut short", Stage::FirstCall, QByteArray("\x00\x00" "QUIL", 6), Ending::Close,
                 "was lost while signing on: the server closed the connection"},
        BadReply{"first call with a length past its bytes", Stage::FirstCall, QByteArray("\x09" "ab", 3),
                 Ending::Close, "was lost while signing on: the server closed the connection"},
        BadReply{"first call with bytes after the end", Stage::FirstCall, ScriptedPeer::Reply("X\r\n") + "\x1b[2J",
                 Ending::Stay, "not in the protocol's form; it began \"\\x00\\x00X\\x0d\\x0a\\x04\\x1b[2J\""},
        BadReply{"first call error marker without text", Stage::FirstCall, kEmptyMError, Ending::Stay,
                 "the sign-on to 127.0.0.1, port %1, failed: M Error - Use ^QVER"},
        BadReply{"first call reset", Stage::FirstCall, {}, Ending::Reset, "closed the connection"},
        BadReply{"first call never answered", Stage::FirstCall, {}, Ending::Stay, "no answer in time"},
        BadReply{"first call past the reply limit", Stage::FirstCall,
                 QByteArray("\x00\x00", 2) + QByteArray(3 << 20, 'x'), Ending::Stay,
                 "The reply is larger than the limit of 1048576 bytes; the connection is closed.",
                 {"--max-reply", "1M"}}),
    [](const ::testing::TestParamInfo<BadReply>& info) {
      // Test names may hold letters, digits and underscores but no blanks: "handshake cut short"
      // becomes handshake_cut_short. Two cases must not end up with the same name.
      QString name = QString::fromLatin1(info.param.what);
      name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char('-'));
      return name.toStdString();
    });

}  // namespace
}  // namespace quillet
