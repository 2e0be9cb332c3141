/*
 * Checks TQNJWinsock over real loopback sockets against a ScriptedPeer, which plays the server
 * from a script while the test drives the client. Script and client must agree step by step: the
 * peer plays the handshake of one connection style, reads each request, answers it, and usually
 * ends by checking the goodbye. Because the goodbye has to be the next thing the peer reads, it
 * also shows that no stray bytes were sent before it. A mismatch on the peer's side is recorded
 * with s.Check and becomes a test failure only in ExpectFinished, so a test calls that after the
 * client has disconnected.
 */
#include "wire/qnj_winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>

#include <optional>

#include "testsupport/free_port.h"
#include "testsupport/scripted_peer.h"
#include "wire/ansi_text.h"
#include "wire/params.h"
#include "wire/shown_text_testing.h"

namespace quillet {
namespace {

using testsupport::PeerSide;
using testsupport::ScriptedPeer;

const QString kHost = QStringLiteral("127.0.0.1");
const QString kLoad = QStringLiteral("utQUILLET-TEST LOAD");
// fromHex skips characters that are not hex digits, so the spaces in the text, even the one inside
// the last byte, do not change the request.
const QByteArray kExample1 = QByteArray::fromHex(
    "5b514e4a5d31313330320130137574515549 4c4c45542d54455354204c4f41443530303033616263660 4");
// The byte 0x05 is the length of #BYE#, whereas the callback format below writes its lengths as
// decimal digits.
const QByteArray kSingleBye("[QNJ]10304\x05#BYE#\x04");
// Two nested five-digit counts: 00005 is the length of #BYE#, and 00010 counts those five digits
// plus the five characters.
const QByteArray kCallbackBye("{QNJ}0001000005#BYE#");
const QString kUcx = QStringLiteral(
    "Broker requires a UCX or single connection protocol and this port uses the callback "
    "protocol.  The application is specified to be non-backwards compatible.  Installing patch "
    "QNJ*1.1*35 and activating this port number for UCX connections will correct the problem.");

QByteArray Reply(const QByteArray& data, const QByteArray& sec = {}, const QByteArray& app = {}) {
  return ScriptedPeer::Reply(data, sec, app);
}

// Peer side of the single-connection handshake.
int AcceptSingle(PeerSide& s, const QByteArray& answer = "accept") {
  const int c = s.Accept();
  const QByteArray m = s.ReadMessage(c);
  // The byte 0x0a is the length of TCPConnect, ten characters. Only fixed parts of the message are
  // compared, since the client's address in it may differ.
  s.Check(m.startsWith(QByteArray("[QNJ]10304\x0aTCPConnect5")) && m.contains("f00010f0") &&
              m.endsWith("f\x04"),
          "single connect message: " + QString::fromLatin1(m));
  s.Send(c, Reply(answer));
  return c;
}

// Peer side of the callback handshake: answers on the first connection and
// connects back; returns the connection the calls run on.
int AcceptCallback(PeerSide& s, QByteArray* connect = nullptr) {
  const int first = s.Accept();
  const QByteArray m = s.ReadMessage(first);
  s.Check(m.startsWith("{QNJ}") && m.contains("TCPconnect^127.0.0.1^"),
          "callback connect message: " + QString::fromLatin1(m));
  if (connect) *connect = m;
  // The order matters: the client gets its answer on the first connection, then the connection
  // back, whose target is taken from the client's own message m. The first connection is closed
  // last, and the calls run on the second.
  s.Send(first, Reply("accept"));
  const int back = s.ConnectBack(m);
  s.Close(first);
  return back;
}

// The caller passes the goodbye of its connection style, and the comparison is exact, so leftover
// bytes in front of it fail the check. The empty reply completes the goodbye's exchange.
void AnswerBye(PeerSide& s, int c, const QByteArray& bye) {
  const QByteArray m = s.ReadMessage(c);
  s.Check(m == bye, "goodbye: " + QString::fromLatin1(m));
  s.Send(c, Reply(""));
}

// Returns the same object it fills, so that it can stand directly in the argument list of tCall.
TParams& OneLiteral(TParams& p, const QString& value = QStringLiteral("abc")) {
  p[0]->SetPType(TParamType::literal);
  p[0]->SetValue(value);
  return p;
}

// Returns a copy of the EBrokerError, or nullopt when f raised nothing. An exception of an
// unrelated class passes through and fails the test in the framework.
std::optional<EBrokerError> Caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBrokerError& e) {
    return e;
  }
  return std::nullopt;
}

// Call it once the client has ended its connection, because a script may still be waiting for the
// goodbye or the close until then.
void ExpectFinished(ScriptedPeer& peer) {
  const QStringList failures = peer.Finish();
  EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
}


TEST(Transport, SingleConnectionCallAndGoodbye) {
  ScriptedPeer peer;
  peer.Start([](PeerSide& s) {
    const int c = AcceptSingle(s);
    const QByteArray request = s.ReadMessage(c);
    s.Check(request == kExample1, "request: " + QString::fromLatin1(request.toHex()));
    s.Send(c, Reply("hello\r\nworld", "S", "app"));
    AnswerBye(s, c, kSingleBye);
    // The client has to close after the goodbye is answered; the script keeps its own end open
    // here to observe that.
    s.Check(s.SeesClose(c), "closed after the goodbye");
  });
  TQNJWinsock w;
  const int sock = w.NetworkConnect(false, kHost, peer.port(), 5);
  EXPECT_GT(sock, 0);
  EXPECT_EQ(w.Socket(), sock);
  EXPECT_TRUE(w.IsConnected);
  EXPECT_TRUE(w.IsNewStyle);
  EXPECT_EQ(w.Prefix, "[QNJ]");
  TParams p;
  QString sec, app;
  EXPECT_EQ(w.tCall(sock, kLoad, "0", OneLiteral(p), sec, app, 5), "hello\r\nworld");
  EXPECT_EQ(sec, "S");
  EXPECT_EQ(app, "app");
  w.NetworkDisconnect(sock);
  EXPECT_FALSE(w.IsConnected);
  ExpectFinished(peer);
}

TEST(Transport, CallbackStyle) {
  ScriptedPeer peer;
  peer.Start([](PeerSide& s) {
    const int c = AcceptCallback(s);
    const QByteArray request = s.ReadMessage(c);
    // The counts nest. 00007 covers 0040abc, where 004 covers 0abc; 00033 covers the 21 characters
    // of 0utQUILLET-TEST LOAD^ plus those 12; 00048 covers the header 007QNJ;;;; (10) plus 38;
    // 00056 covers the 8 characters from the bar to 00048 plus 48. The literal is split after \x01
    // because the hex escape would otherwise swallow the zeros that follow.
    s.Check(request == "{QNJ}00056|\x01" "000048007QNJ;;;;000330utQUILLET-TEST LOAD^000070040abc",
            "request: " + QString::fromLatin1(request));
    s.Send(c, Reply("hi"));
    AnswerBye(s, c, kCallbackBye);
  });
  TQNJWinsock w;
  // Skips the single-connection attempt, so the first message the peer reads is already the
  // callback one.
  w.SetOldConnectionOnly(true);
  QString debugText;
  w.OnDebugInfo = [&](const QString& text) { debugText = text; };
  // Debug mode makes the callback start hand its text to OnDebugInfo, which here just stores it
  // and returns at once.
  const int sock = w.NetworkConnect(true, kHost, peer.port(), 5);
  EXPECT_TRUE(w.IsConnected);
  EXPECT_FALSE(w.IsNewStyle);
  EXPECT_EQ(w.Prefix, "{QNJ}");
  // The port must not start with 0, which shows that the text names the port really being listened
  // on and not an unassigned 0.
  EXPECT_TRUE(QRegularExpression("^Start M job D EN\\^QNJTCP\r\nAddr = 127\\.0\\.0\\.1\r\nPort = [1-9][0-9]*$")
                  .match(debugText)
                  .hasMatch())
      << Shown(debugText);
  TParams p;
  QString sec, app;
  EXPECT_EQ(w.tCall(sock, kLoad, "0", OneLiteral(p), sec, app, 5), "hi");
  w.NetworkDisconnect(sock);
  EXPECT_FALSE(w.IsConnected);
  ExpectFinished(peer);
}

TEST(Transport, CallbackOnlyServerAndTheFallBack) {
  struct Case {
    const char* what;
    bool backwardsCompatible;
    bool reset;  // the listener resets instead of closing
  };
  const Case cases[] = {
      {"falls back to the callback style", true, false},
      {"not backwards compatible, closed", false, false},
      {"not backwards compatible, reset", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.Start([&](PeerSide& s) {
      const int first = s.Accept();
      s.Check(s.ReadMessage(first).startsWith("[QNJ]"), "single connect first");
      // An old listener may drop the unknown message with an orderly close or with a reset. The
      // client sees end of data in one case and a socket error in the other, and both must lead to
      // the same message.
      c.reset ? s.Reset(first) : s.Close(first);
      if (!c.backwardsCompatible) return;
      // The fallback arrives as a new connection on the same listening port, hence a second accept
      // inside AcceptCallback.
      const int back = AcceptCallback(s);
      AnswerBye(s, back, kCallbackBye);
    });
    TQNJWinsock w;
    w.SetIsBackwardsCompatible(c.backwardsCompatible);
    int sock = 0;
    const auto e = Caught([&] { sock = w.NetworkConnect(false, kHost, peer.port(), 5); });
    if (c.backwardsCompatible) {
      EXPECT_FALSE(e) << e->message().toStdString();
      EXPECT_EQ(w.Prefix, "{QNJ}");
      w.NetworkDisconnect(sock);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(Shown(e->message()), Shown(kUcx));
      // Code 0 and an empty Action mark an error that is neither a socket failure nor an M error;
      // its message is the advice text alone.
      EXPECT_EQ(e->Code, 0);
      EXPECT_TRUE(e->Action.isEmpty());
      EXPECT_FALSE(w.IsConnected);
    }
    ExpectFinished(peer);
  }
}

// A server that cannot be reached at all (nothing listening) is not an old
// listener: even a backwards-compatible client does not try the callback
// style, which needs the same connection first.
TEST(Transport, ARefusedConnectionNeverFallsBackToTheCallbackStyle) {
  TQNJWinsock w;
  w.SetIsBackwardsCompatible(true);
  // The port comes from FreeLoopbackPort and nothing listens on it, so the connect itself is
  // refused with 10061 before any handshake.
  const auto e = Caught([&] { w.NetworkConnect(false, kHost, testsupport::FreeLoopbackPort(), 5); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Action, "connect");
  EXPECT_EQ(e->Code, 10061);
  EXPECT_FALSE(e->message().contains("The single-connection start failed first")) << e->message().toStdString();
  EXPECT_EQ(w.Prefix, "[QNJ]");
}

TEST(Transport, HandshakeAnswers) {
  {
    SCOPED_TRACE("(connection lost)");
    ScriptedPeer peer;
    peer.Start([](PeerSide& s) {
      // One round serves the direct NetStart below, the other serves NetworkConnect.
      for (int i = 0; i < 2; ++i) {
        const int c = AcceptSingle(s, "(connection lost)");
        s.Check(s.SeesClose(c), "closed after (connection lost)");
      }
    });
    TQNJWinsock w;
    // Starts at -1 so that the 0 expected below proves NetStart wrote to it.
    int h = -1;
    EXPECT_EQ(w.NetStart(false, kHost, peer.port(), h), 10002);
    EXPECT_EQ(h, 0);
    // Through NetworkConnect the refusal is an error, not a dead socket.
    const auto e = Caught([&] { w.NetworkConnect(false, kHost, peer.port(), 5); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, 10002);
    EXPECT_EQ(e->Action, "connect");
    EXPECT_FALSE(w.IsConnected);
    ExpectFinished(peer);
  }
  {
    SCOPED_TRACE("any other answer");
    ScriptedPeer peer;
    peer.Start([](PeerSide& s) { AcceptSingle(s, "busy"); });
    TQNJWinsock w;
    // Keeps the client from turning to the callback style, for which this script has no second
    // accept.
    w.SetIsBackwardsCompatible(false);
    const auto e = Caught([&] { w.NetworkConnect(false, kHost, peer.port(), 5); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, 20002);
    EXPECT_EQ(e->Action, "NetCall");
    EXPECT_EQ(e->Mnemonic, "M Error - Use ^QVER");
    ExpectFinished(peer);
  }
}

// Connects to a peer that plays the single handshake, then `calls`, then
// answers the goodbye.
struct Session {
  ScriptedPeer peer;
  TQNJWinsock w;
  int sock = 0;

  explicit Session(std::function<void(PeerSide&, int)> calls) {
    // The script starts before NetworkConnect, which blocks until the handshake is answered. It
    // holds calls by copy because the parameter is gone when the constructor returns, while the
    // script runs on until the goodbye.
    peer.Start([calls](PeerSide& s) {
      const int c = AcceptSingle(s);
      calls(s, c);
      AnswerBye(s, c, kSingleBye);
    });
    sock = w.NetworkConnect(false, kHost, peer.port(), 5);
  }
  // Uses fresh parameters each time and drops both packets, for tests that look only at the reply
  // text or the error.
  QString Call(int timeOut = 5, const QString& value = QStringLiteral("abc")) {
    TParams p;
    QString sec, app;
    return w.tCall(sock, kLoad, "0", OneLiteral(p, value), sec, app, timeOut);
  }
  void End() {
    w.NetworkDisconnect(sock);
    ExpectFinished(peer);
  }
};

TEST(Transport, RepeatRequests) {
  // An application packet of U411 makes the client send the same request again. With 3 such
  // answers the request goes out four times and the fourth is answered with "done"; with 4 the
  // fourth U411 ends the call with 20008, and no fifth request follows.
  for (int repeats : {3, 4}) {
    SCOPED_TRACE(repeats);
    Session t([repeats](PeerSide& s, int c) {
      const QByteArray first = s.ReadMessage(c);
      for (int i = 0; i < repeats; ++i) {
        if (i > 0) s.Check(s.ReadMessage(c) == first, "the same request again");
        s.Send(c, Reply("partial", "", "U411"));
      }
      if (repeats < 4) {
        s.Check(s.ReadMessage(c) == first, "the same request again");
        s.Send(c, Reply("done"));
      }
    });
    const auto e = Caught([&] { EXPECT_EQ(t.Call(), "done"); });
    if (repeats < 4) {
      EXPECT_FALSE(e);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Code, 20008);
      EXPECT_EQ(e->Action, "Repeated Incomplete Reads on the server");
      EXPECT_EQ(e->Mnemonic, "Server unable to read input data correctly.");
    }
    // Also after the error the connection stays usable: the peer's next read is the goodbye.
    t.End();
  }
}

TEST(Transport, MErrorInTheReply) {
  Session t([](PeerSide& s, int c) {
    s.ReadMessage(c);
    // The leading byte 0x18 turns the reply into an M error, and the text after it becomes the
    // Action of the exception.
    s.Send(c, Reply("\x18<UNDEFINED>LOAD+3^utQUILLET"));
  });
  const auto e = Caught([&] { t.Call(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code, 20002);
  EXPECT_EQ(e->Action, "<UNDEFINED>LOAD+3^utQUILLET");
  EXPECT_EQ(Shown(e->message()),
            Shown(QString("Error encountered.\r\nFunction was: <UNDEFINED>LOAD+3^utQUILLET\r\n"
                          "Error was: M Error - Use ^QVER")));
  t.End();
}

TEST(Transport, RepliesInPieces) {
  QByteArray big;
  // The bytes above 0x7f test the decoding wherever a chunk ends. 0x80 is the euro sign in
  // Windows-1252 but a control character in Latin-1, so decoding with the wrong table would show.
  for (int i = 0; big.size() < 200000; ++i) big += "line " + QByteArray::number(i) + " \xe9\x80\r\n";
  struct Case {
    const char* what;
    QByteArray data;
    int chunk;
    int pauseMs;
  };
  const Case cases[] = {
      {"one byte at a time", "A\r\nB", 1, 3},
      {"many chunks", big, 1000, 0},
      {"larger than a receive chunk at once", big, int(big.size()) + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session t([&c](PeerSide& s, int conn) {
      s.ReadMessage(conn);
      s.SendChunked(conn, Reply(c.data, "x", "y"), c.chunk, c.pauseMs);
    });
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of some 200,000
    // characters.
    EXPECT_TRUE(t.Call() == FromAnsi(c.data));
    t.End();
  }
}

TEST(Transport, PeerClosesInTheMiddleOfAReply) {
  ScriptedPeer peer;
  peer.Start([](PeerSide& s) {
    const int c = AcceptSingle(s);
    s.ReadMessage(c);
    // The size 12 is given because the text starts with zero bytes, where a constructor without a
    // size would stop. The two zeros are empty security and application packets; the ten
    // characters after them are data whose end never comes.
    s.Send(c, QByteArray("\x00\x00half a rep", 12));
    s.Close(c);
  });
  TQNJWinsock w;
  const int sock = w.NetworkConnect(false, kHost, peer.port(), 5);
  TParams p;
  QString sec, app;
  const auto e = Caught([&] { w.tCall(sock, kLoad, "0", OneLiteral(p), sec, app, 5); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Action, "connection lost");
  // The goodbye cannot succeed on a lost connection, yet NetworkDisconnect must not raise and must
  // still clear IsConnected.
  w.NetworkDisconnect(sock);
  EXPECT_FALSE(w.IsConnected);
  ExpectFinished(peer);
}

TEST(Transport, TimeOutThenTheLateReplyIsDrained) {
  struct Case {
    const char* what;
    int limit;
    int lateMs;
    bool packetsFirst;  // the packets arrive in time, the data late
    int code;
    const char* mnemonic;
  };
  // Each reply comes well after its limit: 1700 ms against 1 second, and 400 ms against the 0.05
  // seconds that a limit of 0 stands for. The two kinds of limit report different codes, 10060 and
  // 10004.
  const Case cases[] = {
      {"limit of one second", 1, 1700, false, 10060, "WSAETIMEDOUT"},
      {"limit of zero", 0, 400, false, 10004, "WSAEINTR"},
      {"late in the middle of the data", 1, 1700, true, 10060, "WSAETIMEDOUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session t([&c](PeerSide& s, int conn) {
      s.ReadMessage(conn);
      const QByteArray late = Reply("late reply");
      // Six bytes are the two empty packets, one length byte each, plus the first four characters
      // of the data, so the time runs out inside the data. With 0 the first send is empty and the
      // whole reply is late.
      const int early = c.packetsFirst ? 6 : 0;
      s.Send(conn, late.left(early));
      s.Sleep(c.lateMs);
      s.Send(conn, late.mid(early));
      s.Signal("late");
      s.ReadMessage(conn);
      s.Send(conn, Reply("fresh"));
    });
    const auto e = Caught([&] { t.Call(c.limit); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Mnemonic, c.mnemonic);
    EXPECT_EQ(e->Action, "recv");
    EXPECT_TRUE(t.w.xFlush());
    // The signal says the late bytes were sent, and the poll below says they arrived. Both are
    // needed since the drain before the next request is brief; calling earlier would make the
    // result depend on timing.
    ASSERT_TRUE(t.peer.WaitSignal("late"));
    pollfd arrived{t.sock, POLLIN, 0};  // the late bytes are here before we call again
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    EXPECT_EQ(t.Call(), "fresh");
    EXPECT_FALSE(t.w.xFlush());
    t.End();
  }
}

TEST(Transport, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::function<void(TParams&)> fill;
    QString name;
    const char* errorClass;
  };
  // The long texts sit just past what their length fields can hold: 256 does not fit the one-byte
  // length of a name (at most 255), and 1000 does not fit the three digits of CountWidth (at most
  // 999). The global parameter is refused because IsBackwardsCompatible is true by default.
  const Case cases[] = {
      {"global parameter, backwards compatible",
       [](TParams& p) { p[0]->SetPType(TParamType::global); }, kLoad, "EBrokerError"},
      {"character outside Windows-1252", [](TParams& p) { OneLiteral(p, QString(QChar(0x4E2D))); },
       kLoad, "EAnsiTextError"},
      {"name too long", [](TParams& p) { OneLiteral(p); }, QString(256, 'N'), "EGeneralError"},
      {"value too long", [](TParams& p) { OneLiteral(p, QString(1000, 'v')); }, kLoad, "EGeneralError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The next thing the peer reads must be the goodbye.
    Session t([](PeerSide&, int) {});
    TParams p;
    c.fill(p);
    QString sec, app;
    try {
      t.w.tCall(t.sock, c.name, "0", p, sec, app, 5);
      ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
      // Compares the class name, so an error of another kind fails the test just as no error does.
      EXPECT_EQ(e.className(), c.errorClass);
    }
    t.End();
  }
}

TEST(Transport, ConnectFailures) {
  struct Case {
    const char* what;
    QString host;
    int port;
  };
  // The top-level domain .invalid is reserved and never resolves. Port 9200 is not contacted; it
  // only tells the second case from the first below.
  const Case cases[] = {
      {"connection refused", kHost, testsupport::FreeLoopbackPort()},
      {"name that does not resolve", QStringLiteral("no-such-host.invalid"), 9200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQNJWinsock w;
    const auto e = Caught([&] { w.NetworkConnect(false, c.host, c.port, 5); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Action, "connect");
    if (c.port != 9200) {
      EXPECT_EQ(e->Code, 10061);
      EXPECT_EQ(e->Mnemonic, "WSAECONNREFUSED");
    } else {
      // Which of the four resolver errors comes back depends on how the machine resolves names, so
      // the whole range is accepted.
      EXPECT_TRUE(e->Code >= 11001 && e->Code <= 11004) << e->Code;
    }
    EXPECT_FALSE(w.IsConnected);
  }
}

TEST(Transport, CallbackAcceptsOnlyTheServer) {
  for (bool serverCallsToo : {true, false}) {
    SCOPED_TRACE(serverCallsToo ? "a stranger, then the server" : "only a stranger");
    ScriptedPeer peer;
    peer.Start([serverCallsToo](PeerSide& s) {
      const int first = s.Accept();
      const QByteArray m = s.ReadMessage(first);
      s.Send(first, Reply("accept"));
      const int stranger = s.ConnectBack(m, "127.0.0.2");
      s.Check(s.SeesClose(stranger, 3000), "the stranger is turned away");
      if (!serverCallsToo) return;
      const int back = s.ConnectBack(m);
      AnswerBye(s, back, kCallbackBye);
    });
    TQNJWinsock w;
    w.SetOldConnectionOnly(true);
    int sock = 0;
    // The limit of 1 second bounds the wait for the call back: with only the stranger calling, the
    // wait ends as a time-out at "accept".
    const auto e = Caught([&] { sock = w.NetworkConnect(false, kHost, peer.port(), 1); });
    if (serverCallsToo) {
      EXPECT_FALSE(e);
      EXPECT_TRUE(w.IsConnected);
      w.NetworkDisconnect(sock);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Action, "accept");
      EXPECT_EQ(e->Code, 10060);
      EXPECT_FALSE(w.IsConnected);
    }
    ExpectFinished(peer);
  }
}

// On one host the address of a call back tells nothing: another user's
// process watching the listening sockets could connect first. The call back
// is taken only from a socket of the server's user, on the address the first
// connection used; anything else is closed and the wait goes on.
TEST(Transport, CallbackOnTheSameHostOnlyFromTheServersUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
  // Static because a message handler is a plain function pointer, so its lambda cannot capture a
  // local. It is cleared next, as it outlives a single run of the test.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  ScriptedPeer peer;
  peer.Start([](PeerSide& s) {
    const int first = s.Accept();
    const QByteArray m = s.ReadMessage(first);
    // Skips to the text of the message: byte 11 holds the length of the field starting at 12, and
    // five count digits follow it. With a length of 1 the text starts at 12 + 1 + 5 = 18.
    // Splitting it at ^ gives the address in f[1] and the port in f[2]. The cast keeps a length
    // above 127 from turning negative.
    const QList<QByteArray> f = m.mid(12 + static_cast<unsigned char>(m.at(11)) + 5).split('^');
    s.Check(f.size() >= 4 && f[1] == "127.0.0.1", "the listener's address is the first connection's");
    s.Send(first, Reply("accept"));
    // Another user of this host gets there first.
    const pid_t child = ::fork();
    // The child leaves only through _exit, so it runs none of the test program's exit handlers,
    // and the alarm ends it if it hangs. Its status tells the step that failed: 2 changing the
    // user, 3 connecting, 4 receiving data.
    if (child == 0) {
      ::alarm(10);
      // The group has to change first, because a process that has given up root may no longer
      // change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(quint16(f[2].toInt()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Connecting is expected to work even for a stranger: the system completes the connection
      // for the listening socket before the client looks at who is calling.
      if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
      char b;
      ::_exit(::recv(c, &b, 1, 0) <= 0 ? 0 : 4);  // closed, nothing received
    }
    // The child ends only once its connection is closed, so waiting for it guarantees that the
    // stranger was turned away before the real server connects back.
    int status = -1;
    ::waitpid(child, &status, 0);
    s.Check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            QStringLiteral("the other user's connection is closed unanswered (%1)").arg(status));
    // This connection comes from the test's own process, which runs as root; that is the server's
    // user 0 in the warning expected below.
    const int back = s.ConnectBack(m);
    AnswerBye(s, back, kCallbackBye);
  });
  TQNJWinsock w;
  w.SetOldConnectionOnly(true);
  int sock = 0;
  const auto e = Caught([&] { sock = w.NetworkConnect(false, kHost, peer.port(), 5); });
  EXPECT_FALSE(e) << e->message().toStdString();
  EXPECT_TRUE(w.IsConnected);
  w.NetworkDisconnect(sock);
  ExpectFinished(peer);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.join('\n').contains("its socket belongs to user 65534, not to the server's user 0"))
      << warnings.join('\n').toStdString();
}

// The system hands out the lowest free descriptor number, so a connection
// opened right after another one closed gets its number. What the first one
// left behind (a late reply to drain, or its wait without a time limit) must
// not carry over.
TEST(Transport, AReusedSocketNumberStartsClean) {
  struct Case {
    const char* what;
    bool debugMode;  // the first connection waits without a time limit
  };
  for (const Case& c : {Case{"a late reply left behind", false}, Case{"debug mode", true}}) {
    SCOPED_TRACE(c.what);
    ScriptedPeer first, second;
    first.Start([&c](PeerSide& s) {
      const int conn = AcceptSingle(s);
      s.ReadMessage(conn);
      if (c.debugMode) s.Send(conn, Reply("ok"));  // else no answer: the reply is left pending
      s.Check(s.SeesClose(conn), "the first connection is closed");
      s.Close(conn);
      s.Signal("gone");
    });
    second.Start([](PeerSide& s) {
      const int conn = AcceptSingle(s);
      s.ReadMessage(conn);
      s.Sleep(1500);  // later than the second connection's limit
      s.Send(conn, Reply("late"));
      s.Signal("late");
      s.ReadMessage(conn);
      s.Send(conn, Reply("fresh"));
      AnswerBye(s, conn, kSingleBye);
    });
    int number = 0;
    {
      TQNJWinsock w;
      number = w.NetworkConnect(c.debugMode, kHost, first.port(), 5);
      TParams p;
      QString sec, app;
      // The limit of 0 gives the call about 0.05 seconds. The normal connection times out and
      // leaves its reply pending; the debug one has no limit and gets its "ok".
      const auto e = Caught([&] { w.tCall(number, kLoad, "0", OneLiteral(p), sec, app, 0); });
      EXPECT_EQ(bool(e), !c.debugMode);
      EXPECT_EQ(w.xFlush(), !c.debugMode);
    }  // the owner closes the socket: no goodbye, nothing leaked
    // Lets the first script finish closing its end before the next socket is opened, so that the
    // number just freed is the one handed out.
    ASSERT_TRUE(first.WaitSignal("gone"));

    TQNJWinsock w;
    const int sock = w.NetworkConnect(false, kHost, second.port(), 5);
    // With another number the rest of the test would prove nothing, so it stops here.
    ASSERT_EQ(sock, number) << "the system gave the second connection another number";
    EXPECT_FALSE(w.xFlush());
    TParams p;
    QString sec, app;
    // The reply comes after 1500 ms against a limit of 1 second. Had the missing time limit of the
    // debug connection carried over, the call would return "late" instead of raising 10060.
    const auto e = Caught([&] { w.tCall(sock, kLoad, "0", OneLiteral(p), sec, app, 1); });
    ASSERT_TRUE(e) << "the second connection waited without a time limit";
    EXPECT_EQ(e->Code, 10060);
    ASSERT_TRUE(second.WaitSignal("late"));
    pollfd arrived{sock, POLLIN, 0};  // the late reply is drained, not taken for the next one
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    EXPECT_EQ(w.tCall(sock, kLoad, "0", OneLiteral(p), sec, app, 5), "fresh");
    w.NetworkDisconnect(sock);
    ExpectFinished(first);
    ExpectFinished(second);
  }
}

// A transport speaks only on the connection it holds: another number (a
// stranger's socket, or one this transport has closed) is refused before
// anything is sent.
TEST(Transport, ASocketNotHeldIsRefused) {
  Session t([](PeerSide&, int) {});
  const int stranger = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GT(stranger, 0);
  // The first number is an open socket of this process that the transport does not hold; the
  // second is one it was never given. Both must fail on the transport's own record of what it
  // holds.
  for (int hSocket : {stranger, t.sock + 1000}) {
    SCOPED_TRACE(hSocket);
    TParams p;
    QString sec, app;
    const auto e = Caught([&] { t.w.tCall(hSocket, kLoad, "0", OneLiteral(p), sec, app, 5); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, 10038);
    EXPECT_EQ(e->Action, "send");
  }
  ::close(stranger);
  t.End();  // the peer's next read is the goodbye
  TParams p;
  QString sec, app;
  // The number was valid until End closed the connection; now it is refused like a stranger's.
  const auto e = Caught([&] { t.w.tCall(t.sock, kLoad, "0", OneLiteral(p), sec, app, 5); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code, 10038);
  EXPECT_EQ(t.w.Socket(), 0);
}

TEST(Transport, StopWithoutASocketSendsNothing) {
  TQNJWinsock w;
  // Set by hand, without any connection: NetStop(0) has to return before the goodbye and leave the
  // flag as it found it.
  w.IsConnected = true;
  w.NetStop(0);
  EXPECT_TRUE(w.IsConnected);
}

}  // namespace
}  // namespace quillet
