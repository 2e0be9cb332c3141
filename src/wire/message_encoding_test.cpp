/*
 * Pins the wire text of requests, connect, disconnect and keep-alive messages to literal expected
 * bytes, so a change in layout shows up as a failed comparison. Some requests are built through
 * TQNJWinsock and others by calling the encoder directly. Where a message may hold bytes above 127
 * it goes through ToAnsi first, and both sides of most comparisons go through Shown. Besides the
 * text, the tests check what building does to the parameters and which limits raise.
 */
#include "wire/message_encoding.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "wire/ansi_text.h"
#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/shown_text_testing.h"

namespace quillet {
namespace {

const QString kLoad = QStringLiteral("utQUILLET-TEST LOAD");

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

QString Repeat(int n) { return QString(n, QLatin1Char('x')); }

TEST(MessageEncoding, WorkedExamplesByteForByte) {
  TQNJWinsock w;

  TParams literal;
  literal[0]->SetPType(TParamType::literal);
  literal[0]->SetValue(QStringLiteral("abc"));
  // The bytes are the tag, "11302", version "0" behind its length byte, the name behind length
  // byte 0x13 (19), then "5", "0003abcf" and the end byte: 5+5+2+20+1+8+1 = 42.
  const QByteArray ex1 = ToAnsi(w.BuildPar(0, kLoad, QStringLiteral("0"), literal));
  EXPECT_EQ(Shown(ex1), Shown(Hex("5b514e4a5d" "3131333032" "0130" "13" "7574515549 4c4c45542d54455354204c4f4144"
                     "35" "3030303361626366" "04")));
  EXPECT_EQ(ex1.size(), 42);

  TParams list;
  list[0]->SetPType(TParamType::list);
  list[0]->Mult()->SetMultArray(QStringLiteral("1"), QStringLiteral("abc"));
  list[0]->Mult()->SetMultArray(QStringLiteral("2"), QString());
  const QByteArray ex2 = ToAnsi(w.BuildPar(0, kLoad, QStringLiteral("0"), list));
  // The first 32 bytes, through the routine name, are the same as in the example above, so the
  // comparison starts at the chunk marker "5".
  EXPECT_EQ(Shown(ex2.mid(32)), Shown(Hex("3532303031313030336162637430303132303031016604")));
  EXPECT_EQ(ex2.size(), 55);
  // Read after the build, since the walk over the entries writes the character 1 into the stored
  // value.
  EXPECT_EQ(Shown(list[0]->Mult()->MultArray(QStringLiteral("2"))), "\\u{1}")
      << "the empty value is replaced in the list itself";

  TQNJWinsock callback;
  callback.Prefix = QStringLiteral("{QNJ}");
  // The list of the first example is used again; building a literal leaves its value and kind as
  // they were.
  const QByteArray ex3 = ToAnsi(callback.BuildPar1(0, kLoad, QStringLiteral("0"), literal));
  // The count 56 is 3 for the version and 53 for the routine block. The string is split after \x01
  // because a hex escape would otherwise take the digits behind it as its own.
  EXPECT_EQ(Shown(ex3), Shown(QByteArray("{QNJ}00056\x7c\x01" "0" "00048007QNJ;;;;00033" "0utQUILLET-TEST LOAD^000070040abc")));
  EXPECT_EQ(ex3.size(), 66);

  const QByteArray ex4 = ToAnsi(KeepAliveMessage(QStringLiteral("[QNJ]")));
  // Ten header bytes, 6 for the version, 12 for the name, "54f" for no parameters and the end byte
  // make 32.
  EXPECT_EQ(Shown(ex4), Shown(Hex("5b514e4a5d313133303205312e3130360b") + QByteArray("QNJ IM HERE") + Hex("35346604")));
  EXPECT_EQ(ex4.size(), 32);
}

TEST(MessageEncoding, PackingLimits) {
  struct Case {
    const char* what;
    std::function<QString()> pack;
    QString expectPrefix;  // empty: must fail with expectError
    QString expectError;
  };
  const QString spack256 = QStringLiteral(
      "In generation of message to server, call to SPack with Length of string of 256 chars "
      "which exceeds max of 255 chars");
  const QString lpack1000 = QStringLiteral(
      "In generation of message to server, call to LPack where Length of string of 4 chars "
      "exceeds number of chars for output length (3)");
  // Length 150 is the telling case: Windows-1252 maps that byte to a character whose code is not
  // 150, so the expected prefix comes from AnsiCharFromByte, while 255 has the same code in both.
  const Case cases[] = {
      {"SPack 255", [] { return SPack(Repeat(255)); }, QString(QChar(0xFF)), {}},
      {"SPack 256", [] { return SPack(Repeat(256)); }, {}, spack256},
      {"SPack 150 (a length byte in 80..9F)", [] { return SPack(Repeat(150)); }, QString(AnsiCharFromByte(150)), {}},
      {"LPack 999", [] { return LPack(Repeat(999), 3); }, QStringLiteral("999x"), {}},
      {"LPack 1000", [] { return LPack(Repeat(1000), 3); }, {}, lpack1000},
      {"LPack 0", [] { return LPack(QString(), 3); }, QStringLiteral("000"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty expectError selects the success branch, so a row gives either a prefix or an error
    // text.
    if (c.expectError.isEmpty()) {
      EXPECT_TRUE(c.pack().startsWith(c.expectPrefix));
    } else {
      // Caught by hand instead of with EXPECT_THROW because the message text is compared as well.
      try {
        c.pack();
        ADD_FAILURE() << "no error";
      } catch (const EGeneralError& e) {
        EXPECT_EQ(Shown(e.message()), Shown(c.expectError));
      }
    }
  }
  // The cast makes both sides plain char, so the result does not depend on whether char is signed.
  EXPECT_EQ(ToAnsi(SPack(Repeat(150))).at(0), char(150)) << "length byte survives the conversion";

  // The same limits reached through a request: a 256-character name, a
  // 1000-character literal.
  TQNJWinsock w;
  TParams p;
  // Offset 12 is the length byte of the name: 5 for the tag, 5 for the header, 2 for version "0".
  EXPECT_EQ(ToAnsi(w.BuildPar(0, Repeat(255), QStringLiteral("0"), p)).at(12), char(0xFF));
  EXPECT_THROW(w.BuildPar(0, Repeat(256), QStringLiteral("0"), p), EGeneralError);
  p[0]->SetPType(TParamType::literal);
  p[0]->SetValue(Repeat(999));
  // In this format the mark stands outside the counted length, so a full 999 characters fit.
  EXPECT_NO_THROW(w.BuildPar(0, kLoad, QStringLiteral("0"), p));
  p[0]->SetValue(Repeat(1000));
  EXPECT_THROW(w.BuildPar(0, kLoad, QStringLiteral("0"), p), EGeneralError);
}

// The parameter text of a single-connection request: after the name, up to the end byte.
QString ParamText(TParams& p, bool backwardsCompatible = false) {
  const QString m = BuildSingleRequest(QStringLiteral("X"), QStringLiteral("0"), p, backwardsCompatible);
  // With name "X" and version "0" the part before the parameters is 5+5+2+2 = 14 characters; 15
  // also takes off the end byte.
  return m.mid(14, m.size() - 15);
}

TEST(MessageEncoding, SingleConnectionParameterKinds) {
  struct Case {
    const char* what;
    std::function<void(TParams&)> fill;
    const char* text;
  };
  // A lone empty parameter gives the same "54f" as no parameters, since its mark and end are that
  // very text. GetParameter(2) creates one undefined record and leaves slots 0 and 1 for the
  // encoder to fill. In the last row the gap in slot 1 leaves no trace.
  const Case cases[] = {
      {"none", [](TParams&) {}, "54f"},
      {"only undefined", [](TParams& p) { p.GetParameter(2); }, "54f"},
      {"empty alone", [](TParams& p) { p[0]->SetPType(TParamType::empty); }, "54f"},
      {"reference", [](TParams& p) { p[0]->SetPType(TParamType::reference); p[0]->SetValue("DUZ"); }, "51003DUZf"},
      {"stream", [](TParams& p) { p[0]->SetPType(TParamType::stream); p[0]->SetValue("s"); }, "55001sf"},
      {"empty list", [](TParams& p) { p[0]->SetPType(TParamType::list); }, "52000f"},
      {"empty global", [](TParams& p) { p[0]->SetPType(TParamType::global); }, "53000f"},
      {"global with entries", [](TParams& p) {
         p[0]->SetPType(TParamType::global);
         p[0]->Mult()->SetMultArray("a", "1");
         p[0]->Mult()->SetMultArray("b", "22");
       }, "53001a0011t001b00222f"},
      {"undefined between literals", [](TParams& p) {
         p[0]->SetPType(TParamType::literal);
         p[0]->SetValue("a");
         p[2]->SetPType(TParamType::literal);
         p[2]->SetValue("b");
       }, "50001af0001bf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new list for each row, so that kinds and entries set by one row cannot reach the next.
    TParams p;
    c.fill(p);
    EXPECT_EQ(Shown(ParamText(p)), c.text);
  }
}

TEST(MessageEncoding, BackwardsCompatibleRefusesNewKinds) {
  for (TParamType kind : {TParamType::global, TParamType::empty, TParamType::stream}) {
    TParams p;
    p[0]->SetPType(kind);
    try {
      // The exception leaves BuildSingleRequest before ParamText cuts anything, so the result is
      // not looked at.
      ParamText(p, true);
      ADD_FAILURE() << "no error for " << ParamTypeName(kind).toStdString();
    } catch (const EBrokerError& e) {
      EXPECT_EQ(Shown(e.message()), Shown(QStringLiteral("Use of ") + ParamTypeName(kind) +
                                          QStringLiteral(" parameter type requires setting the "
                                                         "TRPCBroker IsBackwardsCompatible "
                                                         "property to FALSE")));
      // Only a message was given when the error was raised, so the other fields must still have
      // their initial values.
      EXPECT_EQ(e.Code, 0);
      EXPECT_TRUE(e.Action.isEmpty());
      EXPECT_TRUE(e.Mnemonic.isEmpty());
    }
  }
}

TEST(MessageEncoding, CallbackFormat) {
  // Two lists, a global and an empty left out, a reference kept.
  TParams p;
  p[0]->SetPType(TParamType::list);
  p[0]->Mult()->SetMultArray("a", "1");
  p[1]->SetPType(TParamType::global);
  p[1]->Mult()->SetMultArray("g", "9");
  p[2]->SetPType(TParamType::reference);
  p[2]->SetValue("X");
  p[3]->SetPType(TParamType::list);
  p[3]->Mult()->SetMultArray("b", "");
  p[4]->SetPType(TParamType::empty);
  // The empty version travels as "0". The total is 3 for the version, 47 for the routine block and
  // 11 for each list's entries, 72 in all; the flag before "RPC" is 1 because lists are present.
  const QByteArray m = ToAnsi(BuildCallbackRequest("{QNJ}", "RPC", QString(), p));
  EXPECT_EQ(Shown(m), Shown(QByteArray("{QNJ}00072|\x01"
                                       "0"
                                       "00042007QNJ;;;;000271RPC^000170032.x0021X0032.x"
                                       "001a0011000"
                                       "001b001\x01"
                                       "000")));
  // Encoding overwrites the Value of a list parameter with its name on the wire, and this stays
  // after the call.
  EXPECT_EQ(p[0]->Value(), ".x");
  EXPECT_EQ(p[3]->Value(), ".x");

  // The same global on a single connection that is not backwards compatible.
  TParams g;
  g[0]->SetPType(TParamType::global);
  g[0]->Mult()->SetMultArray("g", "9");
  EXPECT_EQ(Shown(ParamText(g, false)), "53001g0019f");

  // A message longer than five digits can count keeps the last five of it.
  TParams big;
  big[0]->SetPType(TParamType::list);
  // A value of 990 characters still fits a three-digit length, and 150 of them push the total past
  // five digits.
  for (int i = 0; i < 150; ++i) big[0]->Mult()->SetMultArray(QString::number(i), QString(990, 'a'));
  const QString longMessage = BuildCallbackRequest("{QNJ}", "X", "0", big);
  // Subtracting 10 leaves out the tag and the count field. The assertion makes sure the reduction
  // really happens: the total is 149780 and the field reads 49780.
  ASSERT_GT(longMessage.size() - 10, 99999);
  EXPECT_EQ(longMessage.mid(5, 5).toInt(), (longMessage.size() - 10) % 100000);
}

TEST(MessageEncoding, ConnectAndDisconnectMessages) {
  // In "0008" the first 0 is the literal mark and "008" the length of the address; "00010f" is the
  // constant literal "0".
  EXPECT_EQ(Shown(ToAnsi(SingleConnectMessage("10.1.2.3", "ws"))),
            Shown(QByteArray("[QNJ]10304\x0aTCPConnect5" "000810.1.2.3f" "00010f" "0002wsf\x04")));
  EXPECT_EQ(Shown(ToAnsi(SingleDisconnectMessage())), Shown(QByteArray("[QNJ]10304\x05#BYE#\x04")));
  EXPECT_EQ(Shown(ToAnsi(CallbackConnectMessage("10.1.2.3", 4711, "ws"))),
            Shown(QByteArray("{QNJ}00040|\x05" "1.108" "00028TCPconnect^10.1.2.3^4711^ws^")));
  EXPECT_EQ(Shown(CallbackDisconnectMessage()), "{QNJ}0001000005#BYE#");
  // The same call with the other tag changes the whole layout: the version goes behind "|", and
  // the parameters shrink to the zero length "00000".
  EXPECT_EQ(Shown(ToAnsi(KeepAliveMessage("{QNJ}"))),
            Shown(QByteArray("{QNJ}00045|\x05" "1.10600033007QNJ;;;;000180QNJ IM HERE^00000")));
}

TEST(MessageEncoding, StrPackRefusesLengthsThatDoNotFit) {
  // Only the prefix matters here: 999 is the largest length three digits can hold.
  EXPECT_EQ(Shown(StrPack(Repeat(999), 3).left(3)), "999");
  EXPECT_THROW(StrPack(Repeat(1000), 3), EGeneralError);
  TParams p;
  p[0]->SetPType(TParamType::literal);
  p[0]->SetValue(Repeat(999));  // "0" + 999 characters no longer fits three digits
  EXPECT_THROW(BuildCallbackRequest("{QNJ}", "X", "0", p), EGeneralError);
}

}  // namespace
}  // namespace quillet
