/*
 * Turns an exception, or a sign-on that merely stopped, into one line for the user and the codes
 * behind it. DescribeFailure first takes the exception apart: a socket code, whether the
 * connection was lost, and the causes quoted inside its message. It then picks the sentence by
 * phase: during a call, at sign-on, or while connecting. Several tests can hold for one failure,
 * so their order decides what the user reads.
 */
#include "cli/internal/failure_line.h"

#include <QRegularExpression>
#include <QStringList>

#include "cli/internal/terminal.h"
#include "platform/exception.h"
#include "wire/broker_error.h"

namespace quillet::cli {

namespace {

constexpr int kSignOnNotCompleted = 20004;
constexpr int kNotAccepted = 20002;  // the listener did not answer the connect message as a broker
constexpr int kRefusedAtHandshake = 10002;  // the listener answered the handshake "(connection lost)": busy

// The socket failure a message names ("Error was: WSAECONNRESET"), for the
// failures that reach us inside another's text (the sign-on's failed call).
int SocketCodeIn(const QString& message) {
  // Only the first name in the text counts, and the result is 0 when there is none, which callers
  // test as false.
  static const QRegularExpression name(QStringLiteral("Error was: (WSA[A-Z_]+)"));
  const QRegularExpressionMatch m = name.match(message);
  return m.hasMatch() ? SocketCodeNamed(m.captured(1)) : 0;
}

// The broker's message without its frame: "Error encountered. / Function
// was: A / Error was: B" reads "A: B"; the other lines as they are, on one.
QString Plain(const QString& message) {
  static const QRegularExpression frame(
      QStringLiteral("Error encountered\\.\\s*Function was: ?([^\\r\\n]*)\\s*Error was: ?([^\\r\\n]*)"));
  QString text = message;
  // A message can hold several frames. Each pass rewrites the first one left and matches afresh,
  // because the replacement shifts the positions the old match knew. A frame with function
  // "connect" and error "WSAECONNREFUSED" becomes "connect: WSAECONNREFUSED"; without a function
  // only the error stays.
  for (QRegularExpressionMatch m = frame.match(text); m.hasMatch(); m = frame.match(text)) {
    const QString action = m.captured(1).trimmed(), error = m.captured(2).trimmed();
    text.replace(m.capturedStart(), m.capturedLength(), action.isEmpty() ? error : action + QStringLiteral(": ") + error);
  }
  return OneLine(text);
}

// The part of a message after `marker` (one line), or nothing.
QString After(const QString& message, const QString& marker) {
  // A marker at the very end gives an empty text too, so callers cannot tell that from a missing
  // marker.
  const qsizetype at = message.indexOf(marker);
  return at < 0 ? QString() : message.mid(at + marker.size());
}

bool SaysLost(const QString& message) { return message.contains(QLatin1String("Function was: connection lost")); }

// What a socket code means for a connection that was open.
QString LostWords(int code) {
  // Code 0 takes the default as well: a loss can be known from the exception's action or text
  // alone, without a socket code.
  switch (code) {
    case 10053: return QStringLiteral("the connection was aborted on this computer");
    case 10057:
    case 10058: return QStringLiteral("the connection is no longer open");
    default: return QStringLiteral("the server closed the connection");
  }
}

// 10060 is not among these, so a timeout during a call reaches its own sentence in DescribeFailure
// instead of being told as a lost connection.
bool IsLostCode(int code) { return code == 10053 || code == 10054 || code == 10057 || code == 10058 || code == 10052; }

// Why a new connection could not be made, and what to check.
QString ConnectWords(int code, const QString& mnemonic) {
  switch (code) {
    case 10061: return QStringLiteral("nothing is listening there; check --server and --port");
    case 11001: return QStringLiteral("the host name is not known; check --server");
    case 11004: return QStringLiteral("the host name has no address; check --server");
    case 11002: return QStringLiteral("the host name could not be looked up just now; try again");
    case 11003: return QStringLiteral("the name server failed; try again, or give --server an address");
    case 10060: return QStringLiteral("no answer in time; check --server, --port and the firewalls between");
    case 10050:
    case 10051:
    case 10064:
    case 10065: return QStringLiteral("it cannot be reached from here; check --server and the network");
    default: return QStringLiteral("the connection failed (%1)").arg(mnemonic);
  }
}

QString SignOnRefusal(const QString& reason) {
  // Both comparisons are exact; a reason worded differently is shown in the server's own words.
  if (reason == QLatin1String("Expired Verify Code"))
    return QStringLiteral("the verify code has expired; change it by signing on once in the Quillet window, then set "
                          "QUILLET_VERIFY to the new code");
  if (reason == QLatin1String("Invalid Access/Verify Codes"))
    return QStringLiteral("the access or verify code is not right; check QUILLET_ACCESS and QUILLET_VERIFY");
  return OneLine(reason);
}

QString Codes(const EBrokerError* be, int code) {
  if (!be) return {};
  QStringList parts;
  // A socket code found inside the message outranks the exception's own number: a 20004 whose
  // cause names WSAECONNRESET is shown as 10054.
  const int shown = code ? code : be->Code;
  const QString mnemonic = BrokerErrorMnemonic(shown);
  // A code without a name comes back as its digits; this test keeps the number from being listed
  // twice.
  if (mnemonic != QString::number(shown)) parts << mnemonic;
  parts << QString::number(shown);
  if (!be->Action.isEmpty()) parts << QStringLiteral("at ") + be->Action;
  return parts.join(QStringLiteral(", "));
}

}  // namespace

QString OneLine(const QString& text) {
  QStringList lines;
  // CR LF turns into two breaks, and the empty line between them is dropped below, so "a\r\n b"
  // ends as "a b".
  for (const QString& line : QString(text).replace(u'\r', u'\n').split(u'\n')) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines << trimmed;
  }
  // The breaks must be gone before Printable sees the text, or they would be treated as control
  // characters.
  return Printable(lines.join(u' '));
}

FailureLine DescribeFailure(const std::exception& e, const TRPCBroker& broker, const QString& server, int port,
                            const QString& during) {
  // This test comes first because the message is already a finished sentence; going on would wrap
  // a second one around it.
  if (const auto* told = dynamic_cast<const EToldFailure*>(&e)) return {told->message(), {}};
  const auto* be = dynamic_cast<const EBrokerError*>(&e);
  const auto* qe = dynamic_cast<const Exception*>(&e);
  const QString message = qe ? qe->message() : QString::fromLocal8Bit(e.what());
  const QString where = QStringLiteral("%1, port %2").arg(Printable(server)).arg(port);
  // What the exception itself says, apart from what failed before it.
  const QString firstTry = After(message, QStringLiteral("The single-connection start failed first: "));
  const QString signOnCause = After(message, QStringLiteral("The sign-on's call failed: "));
  // The exception's own socket code wins. Only without one is the quoted sign-on cause searched,
  // and 0 remains when neither names a socket failure.
  int code = be && IsSocketErrorCode(be->Code) ? be->Code : 0;
  if (!code) code = SocketCodeIn(signOnCause);
  // The action, the code or the quoted cause can each show a loss. The text in firstTry is not
  // asked, since it tells of an earlier attempt.
  const bool lost = (be && be->Action == QLatin1String("connection lost")) || IsLostCode(code) || SaysLost(signOnCause);
  FailureLine out;
  out.codes = Codes(be, code);

  if (!during.isEmpty()) {
    if (lost) {
      // Giving arg() all texts at once fills the places in one pass, so a "%1" inside a server
      // name or call is not taken for a place to fill.
      out.text = QStringLiteral("the connection to %1, was lost during %2: %3").arg(where, during, LostWords(code));
    } else if (code == 10060) {
      out.text = QStringLiteral("%1, did not answer %2 in time; --timeout SECONDS gives each call longer").arg(where, during);
    } else {
      out.text = QStringLiteral("%1 failed on %2: %3").arg(during, where, Plain(message));
    }
    return out;
  }

  // A reason from the server comes before the lost test, so a refusal is reported as such even
  // when the connection broke as well. After that come the loss, the socket code and the quoted
  // cause; the last branch has nothing to quote.
  if (be && be->Code == kSignOnNotCompleted) {
    const QString reason = broker.LogIn().ErrorText();
    if (!reason.isEmpty()) {
      out.text = QStringLiteral("the sign-on to %1, was refused: %2").arg(where, SignOnRefusal(reason));
    } else if (lost) {
      out.text = QStringLiteral("the connection to %1, was lost while signing on: %2; check that --port is an M broker "
                                "listener").arg(where, LostWords(code));
    } else if (code) {
      out.text = QStringLiteral("the sign-on to %1, failed: %2").arg(where, ConnectWords(code, BrokerErrorMnemonic(code)));
    } else if (!signOnCause.isEmpty()) {
      out.text = QStringLiteral("the sign-on to %1, failed: %2").arg(where, Plain(signOnCause));
    } else {
      out.text = QStringLiteral("the sign-on to %1, ended without a reason from the server; --trace FILE shows its calls")
                     .arg(where);
    }
    return out;
  }
  if (lost) {
    out.text = QStringLiteral("the connection to %1, was lost while signing on: %2; check that --port is an M broker "
                              "listener").arg(where, LostWords(code));
    // The earlier attempt is added only if it says something new; one that was itself a lost
    // connection would repeat the sentence.
    if (!firstTry.isEmpty() && !SaysLost(firstTry)) out.text += QStringLiteral(" (before that: %1)").arg(Plain(firstTry));
  } else if (be && be->Code == kRefusedAtHandshake) {
    // The devserver's answer when it has no place for a connection (and an
    // M listener's when it takes no new ones): busy, not broken.
    out.text = QStringLiteral("the server is busy: %1, turned the connection away each time it was tried; "
                              "try again later").arg(where);
  } else if (be && be->Code == kNotAccepted && be->Action == QLatin1String("NetCall")) {
    out.text = QStringLiteral("%1, did not take the connect message; check that --port is an M broker listener").arg(where);
  } else if (code) {
    out.text = QStringLiteral("cannot connect to %1: %2").arg(where, ConnectWords(code, BrokerErrorMnemonic(code)));
  } else {
    // The message is cut where the earlier attempt's text starts, so the line tells only the last
    // failure.
    const qsizetype first = message.indexOf(QLatin1String("The single-connection start failed first: "));
    out.text = QStringLiteral("cannot connect to %1: %2").arg(where, Plain(first < 0 ? message : message.left(first)));
  }
  return out;
}

FailureLine DescribeUnfinishedSignOn(const TRPCBroker& broker, const QString& server, int port) {
  const QString where = QStringLiteral("%1, port %2").arg(Printable(server)).arg(port);
  const QString reason = broker.LogIn().ErrorText();
  FailureLine out;
  // The sign-on's own error comes first, then the broker's general one, then a fixed phrase. There
  // is no exception to take codes from, so `codes` stays empty.
  out.text = reason.isEmpty() ? QStringLiteral("the sign-on to %1, did not complete: %2")
                                    .arg(where, OneLine(broker.RPCBError().isEmpty() ? QStringLiteral("no reason given")
                                                                                     : broker.RPCBError()))
                              : QStringLiteral("the sign-on to %1, was refused: %2").arg(where, SignOnRefusal(reason));
  return out;
}

}  // namespace quillet::cli
