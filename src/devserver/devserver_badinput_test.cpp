// What a hostile or broken client can do to the server: nothing but end its
// own connection. Raw sockets, so that any bytes at all can be sent.

#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"
#include "wire/ansi_text.h"
#include "wire/message_encoding.h"
#include "testsupport/test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;
using quillet::testsupport::DevServerProgram;
using quillet::testsupport::MinimalConfig;

// A plain loopback socket.
class RawSocket {
 public:
  // `from`: the local address to connect from (another loopback address
  // stands for another client machine).
  explicit RawSocket(quint16 port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in me{};
      me.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &me.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may already have closed
      sent += n;
    }
  }
  void EndWriting() { ::shutdown(fd_, SHUT_WR); }
  // Reads until the server closes or `ms` pass; true when it closed.
  bool ReadUntilClosed(int ms, QByteArray* got = nullptr) {
    char buf[4096];
    for (int waited = 0; waited < ms;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 0) {
        waited += 50;
        continue;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (got) got->append(buf, n);
    }
    return false;
  }

 private:
  int fd_ = -1;
};

QByteArray Connect() { return ToAnsi(SingleConnectMessage("127.0.0.1", "fuzz")); }
// The reply to the single-connection connect: two empty packets, "accept", end.
const QByteArray kAccept = QByteArray("\0\0accept\x04", 9);
// The handshake's refusal, which the client reads as "the server is busy".
const QByteArray kBusy = QByteArray("\0\0(connection lost)\x04", 20);

TEST(DevServerBadInput, BrokenMessagesEndOnlyTheirConnection) {
  QJsonObject config = MinimalConfig();
  // Three places only: a place any broken connection kept would show below.
  config["listener"] = QJsonObject{{"maxMessageBytes", 1024}, {"messageTimeoutSeconds", 1}, {"maxConnections", 3},
                                   {"maxNotSignedOn", 3}, {"maxNotSignedOnPerAddress", 3}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));

  TParams big;
  for (int i = 0; i < 3; ++i) {
    big[i]->SetValue(QString(900, u'x'));
    big[i]->SetPType(TParamType::literal);
  }
  const struct {
    const char* what;
    QByteArray bytes;
    bool endWriting;  // close our side after sending
    const char* logged;
  } cases[] = {
      {"not the protocol", "GET / HTTP/1.0\r\n\r\n", false, "malformed message"},
      {"a call before the connect message", ToAnsi(KeepAliveMessage("[QNJ]")), false, "call before the connect"},
      {"oversized", Connect() + ToAnsi(BuildSingleRequest("X", "0", big, false)), false, "larger than 1024 bytes"},
      {"truncated, then closed", Connect() + ToAnsi(KeepAliveMessage("[QNJ]")).left(12), true,
       "client closed mid-message"},
      {"truncated, then silent", Connect() + ToAnsi(KeepAliveMessage("[QNJ]")).left(12), false,
       "incomplete after 1 s"},
      {"a second connect", Connect() + Connect(), false, "second connect message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket s(server.Port());
    ASSERT_TRUE(s.ok());
    s.Send(c.bytes);
    if (c.endWriting) s.EndWriting();
    EXPECT_TRUE(s.ReadUntilClosed(5000));
    EXPECT_TRUE(server.Output().contains(QString::fromLatin1(c.logged))) << server.Output().toStdString();
  }
  TestClient fine[3];
  for (TestClient& c : fine) {
    c.Connect(server.Port());
    EXPECT_EQ(c.Call("QNJ IM HERE"), "1");
  }
}

// A client's procedure name goes into the --verbose log; whatever it holds is
// shown there, never let loose on the terminal the log is read on.
TEST(DevServerBadInput, TheLogShowsWhatClientsSendWithoutActingOnIt) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig(), {"--verbose"}));
  TestClient client;
  client.Connect(server.Port());
  try {
    client.Call(QStringLiteral("ZZ\x1b]0;owned\x07\x1b[2J\nfake line\x81"));
  } catch (const EBrokerError&) {
    // refused: it is no procedure
  }
  client.Disconnect();
  const QString log = server.Output();
  EXPECT_TRUE(log.contains(QLatin1String("call ZZ\\x1b]0;owned\\x07\\x1b[2J\\x0afake line\\x81")))
      << log.toStdString();
  for (QChar c : log) {
    const char16_t u = c.unicode();
    EXPECT_FALSE((u < 0x20 && u != u'\n') || u == 0x7F || (u >= 0x80 && u < 0xA0)) << int(u) << "\n" << log.toStdString();
  }
}

// Mangled copies of real requests: whatever they turn into, the server stays
// up and keeps answering well-formed clients.
TEST(DevServerBadInput, SurvivesMangledRequests) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TParams params;
  params[0]->SetValue("ZZUTDEMO");
  params[0]->SetPType(TParamType::literal);
  params[1]->SetPType(TParamType::list);
  (*params[1]->Mult())["1"] = "a";
  (*params[1]->Mult())["2"] = "b";
  const QList<QByteArray> seeds{ToAnsi(BuildSingleRequest("utQUILLET-TEST LOAD", "0", params, false)),
                                ToAnsi(BuildCallbackRequest("{QNJ}", "utQUILLET-TEST LOAD", "0", params)),
                                ToAnsi(CallbackConnectMessage("127.0.0.1", 1, "h"))};
  QRandomGenerator rng(20261220);
  for (int round = 0; round < 150; ++round) {
    QByteArray bytes = seeds[round % seeds.size()];
    const int edits = 1 + int(rng.bounded(4));
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
      const int at = int(rng.bounded(int(bytes.size())));
      switch (rng.bounded(3)) {
        case 0: bytes[at] = char(rng.bounded(256)); break;
        case 1: bytes.truncate(at); break;
        default: bytes.insert(at, char(rng.bounded(256))); break;
      }
    }
    RawSocket s(server.Port());
    ASSERT_TRUE(s.ok()) << "round " << round;
    if (round % 2 == 0) {
      s.Send(Connect());
    }
    s.Send(bytes);
    s.EndWriting();
    EXPECT_TRUE(s.ReadUntilClosed(5000)) << "round " << round;
    ASSERT_TRUE(server.Running()) << "round " << round << "\n" << server.Output().toStdString();
  }
  TestClient fine;
  fine.Connect(server.Port());
  EXPECT_EQ(fine.SignOn().value(0), "1");
}

TEST(DevServerBadInput, CallbackGoesOnlyToTheConnectionsOwnAddress) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  RawSocket s(server.Port());
  s.Send(ToAnsi(CallbackConnectMessage("127.0.0.2", 9, "elsewhere")));
  QByteArray reply;
  EXPECT_TRUE(s.ReadUntilClosed(5000, &reply));
  EXPECT_FALSE(reply.contains("accept"));
  EXPECT_TRUE(server.Output().contains("callback address is not the connection's own address"));
}

TEST(DevServerBadInput, ConnectionCountIsBounded) {
  QJsonObject config = MinimalConfig();
  // Both may stay unsigned: this is about the total.
  config["listener"] = QJsonObject{{"maxConnections", 2}, {"maxNotSignedOn", 2}, {"maxNotSignedOnPerAddress", 2}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  auto first = std::make_unique<TestClient>();
  first->Connect(server.Port());
  TestClient second;
  second.Connect(server.Port());
  {
    RawSocket third(server.Port());
    third.Send(Connect());
    QByteArray got;
    EXPECT_TRUE(third.ReadUntilClosed(5000, &got));
    EXPECT_EQ(got, kBusy);
  }
  EXPECT_TRUE(server.Output().contains("refused, 2 connections already open; told the server is busy"));
  first.reset();  // says goodbye; its worker ends and frees the place
  for (int i = 0; i < 50; ++i) {
    RawSocket again(server.Port());
    again.Send(Connect());
    QByteArray got;
    again.ReadUntilClosed(200, &got);
    if (got == kAccept) return;
    QThread::msleep(50);
  }
  ADD_FAILURE() << "the freed place was not given to a new connection";
}

// Connections that make the handshake and never sign on, or never finish
// it, hold their places only a short while and never all of them.
TEST(DevServerBadInput, ConnectionsThatNeverSignOnCannotLockOthersOut) {
  QJsonObject config = MinimalConfig();
  config["listener"] = QJsonObject{{"maxConnections", 8}, {"maxNotSignedOn", 4}, {"maxNotSignedOnPerAddress", 2},
                                   {"handshakeTimeoutSeconds", 1}, {"signOnTimeoutSeconds", 2}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  const QByteArray keepAlive = ToAnsi(KeepAliveMessage("[QNJ]"));
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<RawSocket>(server.Port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()->ok());
    idle.back()->Send(Connect());
  }
  {
    RawSocket third(server.Port(), "127.0.0.2");
    third.Send(Connect());
    QByteArray got;
    EXPECT_TRUE(third.ReadUntilClosed(2000, &got));
    EXPECT_EQ(got, kBusy);  // the two are within their grace time
  }
  EXPECT_TRUE(server.Output().contains("refused, 2 connections from 127.0.0.2 not yet signed on"))
      << server.Output().toStdString();
  // Another client still gets in and signs on.
  TestClient fine;
  fine.Connect(server.Port());
  EXPECT_EQ(fine.SignOn().value(0), "1");

  // Keep-alive calls do not stretch the time to sign on.
  QElapsedTimer clock;
  clock.start();
  bool closed = false;
  while (!closed && clock.elapsed() < 6000) {
    idle[0]->Send(keepAlive);
    closed = idle[0]->ReadUntilClosed(300);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.Output().contains("not signed on within 2 s of the handshake; closing"))
      << server.Output().toStdString();
  // A connection that never sends its connect message goes sooner.
  RawSocket silent(server.Port(), "127.0.0.3");
  EXPECT_TRUE(silent.ReadUntilClosed(4000));
  EXPECT_TRUE(server.Output().contains("handshake not finished within 1 s; closing")) << server.Output().toStdString();
  EXPECT_EQ(fine.Call("QNJ IM HERE"), "1");
}

// One program holding every place of its address that connections not yet
// signed on may take: after their grace time its oldest is dropped for a
// newcomer from the same host, who gets in.
TEST(DevServerBadInput, TheOldestIdleConnectionMakesRoomForANewcomer) {
  QJsonObject config = MinimalConfig();
  config["listener"] = QJsonObject{{"maxConnections", 8}, {"maxNotSignedOn", 4}, {"maxNotSignedOnPerAddress", 2},
                                   {"signOnTimeoutSeconds", 60}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<RawSocket>(server.Port(), "127.0.0.2"));
    idle.back()->Send(Connect());
    QByteArray got;
    idle.back()->ReadUntilClosed(200, &got);
    ASSERT_EQ(got, kAccept);
  }
  QThread::msleep(2200);
  RawSocket colleague(server.Port(), "127.0.0.2");
  colleague.Send(Connect());
  QByteArray got;
  colleague.ReadUntilClosed(500, &got);
  EXPECT_EQ(got, kAccept) << server.Output().toStdString();
  EXPECT_TRUE(idle[0]->ReadUntilClosed(2000));
  EXPECT_FALSE(idle[1]->ReadUntilClosed(300));
  EXPECT_TRUE(server.Output().contains("conn 1: dropped for conn 3, the oldest of those not yet signed on"))
      << server.Output().toStdString();
}

TEST(DevServerBadInput, StopsCleanlyWithOpenConnections) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TestClient a, b;
  a.Connect(server.Port());
  b.Connect(server.Port());
  RawSocket halfMessage(server.Port());
  halfMessage.Send(Connect() + ToAnsi(KeepAliveMessage("[QNJ]")).left(9));
  server.Stop();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output().toStdString();
  EXPECT_TRUE(server.Output().contains("stopped"));
}

TEST(DevServerBadInput, BrokenConfigIsRefusedAtStart) {
  QJsonObject config = MinimalConfig();
  QJsonObject user = config["users"].toArray()[0].toObject();
  user["duz"] = "abc";
  config["users"] = QJsonArray{user};
  QTemporaryDir dir;
  const QString path = dir.filePath("broken.json");
  ASSERT_TRUE(quillet::testsupport::WriteTestFile(path, QJsonDocument(config).toJson()));
  QProcess p;
  p.start(DevServerProgram(), {"--config", path, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 2);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains(path + ": users[0].duz: must be a positive whole number")) << err.toStdString();
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

}  // namespace
}  // namespace quillet::devserver::testing
