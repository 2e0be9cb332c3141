#include "devserver/request_reader.h"

#include "wire/ansi_text.h"
#include "wire/message_encoding.h"
#include "wire/params.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using Kind = WireMessage::Kind;
using Status = RequestReader::Status;

QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

WireMessage ReadOne(const QByteArray& bytes, qsizetype max = 1 << 20) {
  RequestReader reader(max);
  reader.Feed(bytes);
  WireMessage m;
  EXPECT_EQ(reader.Next(&m), Status::Complete) << reader.error().toStdString();
  EXPECT_EQ(reader.pending(), 0);
  return m;
}

// The worked examples of the message layout, byte for byte.
TEST(RequestReader, ReadsTheWorkedExamples) {
  const QByteArray name = "13 75 74 51 55 49 4c 4c 45 54 2d 54 45 53 54 20 4c 4f 41 44";
  const WireMessage literal = ReadOne(Hex("5b514e4a5d 3131333032 0130 " + name + " 35 3030303361626366 04"));
  ASSERT_EQ(literal.kind, Kind::Call);
  EXPECT_FALSE(literal.callbackFormat);
  EXPECT_EQ(literal.request.name, "utQUILLET-TEST LOAD");
  EXPECT_EQ(literal.request.rpcVersion, "0");
  ASSERT_EQ(literal.request.params.size(), 1);
  EXPECT_EQ(literal.request.params[0].kind, ParamKind::Literal);
  EXPECT_EQ(literal.request.params[0].value, "abc");

  const WireMessage list = ReadOne(Hex("5b514e4a5d 3131333032 0130 " + name +
                                       " 35 32 303031 31 303033 616263 74 303031 32 303031 01 66 04"));
  ASSERT_EQ(list.request.params.size(), 1);
  EXPECT_EQ(list.request.params[0].kind, ParamKind::List);
  const QList<QPair<QString, QString>> entries{{"1", "abc"}, {"2", ""}};
  EXPECT_EQ(list.request.params[0].entries, entries);

  const WireMessage callback = ReadOne(
      QByteArray("{QNJ}00056") + Hex("7c0130") + "00048007QNJ;;;;000330utQUILLET-TEST LOAD^000070040abc");
  ASSERT_EQ(callback.kind, Kind::Call);
  EXPECT_TRUE(callback.callbackFormat);
  EXPECT_EQ(callback.request.name, "utQUILLET-TEST LOAD");
  ASSERT_EQ(callback.request.params.size(), 1);
  EXPECT_EQ(callback.request.params[0].value, "abc");

  const WireMessage keepAlive =
      ReadOne(Hex("5b514e4a5d 3131333032 05 312e313036 0b") + "QNJ IM HERE" + Hex("353466 04"));
  EXPECT_EQ(keepAlive.request.name, "QNJ IM HERE");
  EXPECT_EQ(keepAlive.request.rpcVersion, "1.106");
  EXPECT_TRUE(keepAlive.request.params.isEmpty());
}

// What the client's own encoder sends comes out as it went in, in both formats.
TEST(RequestReader, ReadsWhatTheEncoderBuilds) {
  TParams params;
  params[0]->SetValue("lit^eral");
  params[0]->SetPType(TParamType::literal);
  params[1]->SetValue("ref");
  params[1]->SetPType(TParamType::reference);
  params[2]->SetPType(TParamType::list);
  (*params[2]->Mult())["A"] = "one";
  (*params[2]->Mult())["B"] = "";
  params[3]->SetPType(TParamType::list);
  (*params[3]->Mult())["\"x\",1"] = QString(999, u'v');
  params[4]->SetPType(TParamType::global);
  params[5]->SetPType(TParamType::empty);
  params[6]->SetPType(TParamType::stream);
  params[6]->SetValue(QStringLiteral("caf\u00e9"));

  const WireMessage single =
      ReadOne(ToAnsi(BuildSingleRequest("QPL LISTER", "1", params, false)));
  const auto& p = single.request.params;
  ASSERT_EQ(p.size(), 7);
  EXPECT_EQ(single.request.rpcVersion, "1");
  EXPECT_EQ(p[0].value, "lit^eral");
  EXPECT_EQ(p[1].kind, ParamKind::Reference);
  EXPECT_EQ(p[2].Entry("A"), "one");
  EXPECT_EQ(p[2].entries.value(1), (QPair<QString, QString>{"B", ""}));
  EXPECT_EQ(p[3].Entry("\"x\",1"), QString(999, u'v'));
  EXPECT_EQ(p[4].kind, ParamKind::Global);
  EXPECT_TRUE(p[4].entries.isEmpty());
  EXPECT_EQ(p[5].kind, ParamKind::Empty);
  EXPECT_EQ(p[6].kind, ParamKind::Stream);
  EXPECT_EQ(p[6].value, QStringLiteral("caf\u00e9"));

  // The callback format carries literals, references and lists only; both
  // lists' entries follow in parameter order.
  const WireMessage callback =
      ReadOne(ToAnsi(BuildCallbackRequest("{QNJ}", "QPL LISTER", "1", params)));
  const auto& q = callback.request.params;
  ASSERT_EQ(q.size(), 4);
  EXPECT_EQ(q[0].value, "lit^eral");
  EXPECT_EQ(q[1].value, "ref");
  EXPECT_EQ(q[2].Entry("A"), "one");
  EXPECT_EQ(q[2].entries.size(), 2);
  EXPECT_EQ(q[3].Entry("\"x\",1"), QString(999, u'v'));
}

TEST(RequestReader, ReadsConnectAndGoodbyeOfBothStyles) {
  const WireMessage single = ReadOne(ToAnsi(SingleConnectMessage("127.0.0.1", "host.example")));
  EXPECT_EQ(single.kind, Kind::Connect);
  EXPECT_EQ(single.address, "127.0.0.1");
  EXPECT_EQ(single.hostName, "host.example");

  const WireMessage callback = ReadOne(ToAnsi(CallbackConnectMessage("127.0.0.1", 40123, "h")));
  EXPECT_EQ(callback.kind, Kind::Connect);
  EXPECT_TRUE(callback.callbackFormat);
  EXPECT_EQ(callback.address, "127.0.0.1");
  EXPECT_EQ(callback.callbackPort, 40123);

  EXPECT_EQ(ReadOne(ToAnsi(SingleDisconnectMessage())).kind, Kind::Disconnect);
  const WireMessage bye = ReadOne(ToAnsi(CallbackDisconnectMessage()));
  EXPECT_EQ(bye.kind, Kind::Disconnect);
  EXPECT_TRUE(bye.callbackFormat);
}

// Chunk boundaries must not matter, an end byte inside a value is data, and
// messages sent back to back come out one by one.
TEST(RequestReader, FeedsInAnyPiecesAndKeepsMessagesApart) {
  TParams params;
  params[0]->SetValue(QStringLiteral("a\x04z"));
  params[0]->SetPType(TParamType::literal);
  const QByteArray first = ToAnsi(BuildSingleRequest("X", "0", params, false));
  const QByteArray second = ToAnsi(KeepAliveMessage("[QNJ]"));
  for (const QByteArray& bytes : {first + second, ToAnsi(BuildCallbackRequest("{QNJ}", "X", "0", params))}) {
    RequestReader reader(1 << 20);
    QList<WireMessage> got;
    for (char b : bytes) {
      reader.Feed(&b, 1);
      WireMessage m;
      Status s;
      while ((s = reader.Next(&m)) == Status::Complete) got << m;
      ASSERT_NE(s, Status::Bad) << reader.error().toStdString();
    }
    ASSERT_GE(got.size(), 1);
    EXPECT_EQ(got[0].request.name, "X");
    EXPECT_EQ(got[0].request.Value(0), QStringLiteral("a\x04z"));
    if (bytes.startsWith("[QNJ]")) {
      ASSERT_EQ(got.size(), 2);
      EXPECT_EQ(got[1].request.name, "QNJ IM HERE");
    }
  }
}

QByteArray Pad5(qsizetype n) { return QByteArray::number(n).rightJustified(5, '0'); }

// A callback request around the given api block (flag, name, "^", parameters).
QByteArray CallbackCall(const QByteArray& api) {
  const QByteArray block = "007QNJ;;;;" + Pad5(api.size()) + api;
  const QByteArray body = QByteArray("|\x01" "0") + Pad5(block.size()) + block;
  return "{QNJ}" + Pad5(body.size()) + body;
}

// The callback format's length field keeps only its last five digits, so an
// old client's long list makes it wrap; the message is still read whole.
TEST(RequestReader, ReadsCallbackMessagesLongerThanTheirLengthField) {
  QString entries;
  for (int i = 0; i < 150; ++i)
    entries += StrPack(QString::number(i), 3) + StrPack(QString(990, QChar(u'a' + i % 26)), 3);
  const QString body = VarPack("0") +
                       StrPack(BuildHdr("QNJ", "", "", "") + BuildApi("QPL FILER", StrPack("2.x", 3), 1), 5) +
                       entries + "000";
  const QByteArray bytes = ToAnsi("{QNJ}" + QString::number(body.size() % 100000).rightJustified(5, u'0') + body);
  ASSERT_GT(bytes.size(), 100000);
  RequestReader reader(1 << 20);
  WireMessage m;
  Status s = Status::NeedMore;
  for (qsizetype at = 0; at < bytes.size() && s == Status::NeedMore; at += 32767) {
    reader.Feed(bytes.mid(at, 32767));
    s = reader.Next(&m);
  }
  ASSERT_EQ(s, Status::Complete) << reader.error().toStdString();
  ASSERT_EQ(m.request.params.value(0).entries.size(), 150);
  EXPECT_EQ(m.request.params[0].Entry("149"), QString(990, QChar(u'a' + 149 % 26)));
}

TEST(RequestReader, RefusesBrokenInput) {
  const QByteArray call = ToAnsi(KeepAliveMessage("[QNJ]"));
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"another protocol", "GET / HTTP/1.1\r\n\r\n"},
      {"bad first digit", "[QNJ]91302" + call.mid(10)},
      {"unknown kind", "[QNJ]17302" + call.mid(10)},
      {"command with an rpc chunk", "[QNJ]10302" + call.mid(10)},
      {"unknown parameter mark", call.left(call.size() - 4) + "59f\x04"},
      {"literal without its end", call.left(call.size() - 4) + "5000x\x04"},
      {"bad list separator", call.left(call.size() - 4) + "5200110011x\x04"},
      {"unknown command", "[QNJ]10304\x05HELLO\x04"},
      {"connect without parameters", "[QNJ]10304\x0aTCPConnect\x04"},
      {"callback length mismatch", "{QNJ}00099" + ToAnsi(CallbackDisconnectMessage()).mid(10) +
                                       QByteArray(89, '0')},
      {"callback unknown command", "{QNJ}0001000005#HEY#"},
      {"callback bad parameter kind", CallbackCall("0X^00005" "0029a")},
      {"callback call block without its length", CallbackCall("0X^")},
  };
  for (const auto& c : cases) {
    RequestReader reader(1 << 20);
    reader.Feed(c.bytes);
    WireMessage m;
    EXPECT_EQ(reader.Next(&m), Status::Bad) << c.what;
    EXPECT_FALSE(reader.error().isEmpty()) << c.what;
    // Once bad, always bad: the connection is ended.
    reader.Feed(call);
    EXPECT_EQ(reader.Next(&m), Status::Bad) << c.what;
  }
}

// What reading `bytes` in pieces of `piece` bytes gives: the names of the
// messages, then the last status (and the reason when bad).
QStringList Verdict(const QByteArray& bytes, qsizetype piece, qsizetype max = 1 << 20) {
  RequestReader reader(max);
  QStringList seen;
  Status s = Status::NeedMore;
  for (qsizetype at = 0; at < bytes.size() && s != Status::Bad; at += piece) {
    reader.Feed(bytes.mid(at, piece));
    WireMessage m;
    while ((s = reader.Next(&m)) == Status::Complete) seen << m.request.name + QString::number(int(m.kind));
  }
  seen << (s == Status::Bad ? QStringLiteral("bad: ") + reader.error() : QStringLiteral("need more"));
  return seen;
}

// The same bytes give the same verdict however they are split: a length
// byte that equals the end byte must not make a split message wait where
// the whole one is refused.
TEST(RequestReader, TheVerdictDoesNotDependOnHowTheBytesAreSplit) {
  const QByteArray call = ToAnsi(KeepAliveMessage("[QNJ]"));
  TParams list;
  list[0]->SetPType(TParamType::list);
  for (int i = 0; i < 20; ++i) list[0]->Mult()->SetMultArray(QString::number(i), QString(i, u'v'));
  const QByteArray listCall = ToAnsi(BuildSingleRequest("L", "0", list, false));
  const struct {
    const char* what;
    QByteArray bytes;
    qsizetype max;
  } cases[] = {
      {"a version whose length byte is the end byte, then a bad mark",
       QByteArray("[QNJ]11302\x04" "1.10\x01X5Z"), 1 << 20},
      {"the same, then a well-formed call after it", QByteArray("[QNJ]11302\x04" "1.10\x01X5Z") + call, 1 << 20},
      {"a literal holding end bytes, then a call", call.left(call.size() - 4) + "5004" "f" + call,
       1 << 20},
      {"a list call between two calls", call + listCall + call, 1 << 20},
      {"a list call cut short", call + listCall.left(listCall.size() / 2), 1 << 20},
      {"two calls, each within the limit, the two together past it", call + call, call.size() + 1},
      {"a call past the limit", listCall, listCall.size() - 1},
      {"a callback call", ToAnsi(BuildCallbackRequest("{QNJ}", "X", "0", list)), 1 << 20},
      {"a callback goodbye with a wrong length", QByteArray("{QNJ}00012") + ToAnsi(CallbackDisconnectMessage()).mid(10),
       1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList whole = Verdict(c.bytes, c.bytes.size(), c.max);
    for (qsizetype piece : {1, 2, 3, 7, 64}) EXPECT_EQ(Verdict(c.bytes, piece, c.max), whole) << "pieces of " << piece;
  }
  // The first case is refused, not left waiting.
  EXPECT_TRUE(Verdict(cases[0].bytes, 3).last().startsWith("bad: ")) << Verdict(cases[0].bytes, 3).join(", ").toStdString();
}

TEST(RequestReader, WaitsForTruncatedAndRefusesOversizedMessages) {
  const QByteArray call = ToAnsi(KeepAliveMessage("[QNJ]"));
  for (qsizetype cut : {qsizetype(1), qsizetype(5), qsizetype(12), call.size() - 1}) {
    RequestReader reader(1 << 20);
    reader.Feed(call.left(cut));
    WireMessage m;
    EXPECT_EQ(reader.Next(&m), Status::NeedMore) << cut;
    EXPECT_EQ(reader.pending(), cut);
  }
  RequestReader small(64);
  TParams params;
  params[0]->SetValue(QString(100, u'x'));
  params[0]->SetPType(TParamType::literal);
  small.Feed(ToAnsi(BuildSingleRequest("X", "0", params, false)));
  WireMessage m;
  EXPECT_EQ(small.Next(&m), Status::Bad);
  EXPECT_TRUE(small.error().contains("larger than 64")) << small.error().toStdString();
}

}  // namespace
}  // namespace quillet::devserver
