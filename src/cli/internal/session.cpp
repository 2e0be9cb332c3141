#include "cli/internal/session.h"

#include <QFile>
#include <cstdlib>
#include <cstring>

#include "broker/broker_command_line.h"
#include "cli/internal/terminal.h"
#include "platform/exception.h"
#include "wire/broker_error.h"

namespace quillet::cli {

namespace {


// A plainer word for the socket errors and handshake failures in the broker's
// messages that a user at a terminal meets, with what to check.
QString SocketErrorHint(const QString& message, const ConnectionOptions& o) {
  struct Hint {
    const char* name;
    const char* text;
  };
  static const Hint kHints[] = {
      {"WSAECONNREFUSED", "nothing is listening on %1 port %2; check --server and --port"},
      {"WSAHOST_NOT_FOUND", "the host name %1 is not known; check --server"},
      {"WSANO_DATA", "the host name %1 has no address; check --server"},
      {"WSATRY_AGAIN", "the host name %1 could not be looked up now; try again"},
      {"WSAETIMEDOUT", "%1 port %2 did not answer in time"},
      {"WSAEHOSTUNREACH", "%1 cannot be reached from here"},
      {"WSAENETUNREACH", "%1 cannot be reached from here"},
      {"WSAECONNRESET", "%1 port %2 closed the connection"},
      {"Function was: connection lost", "%1 port %2 closed the connection; check that it is an M broker listener"},
      {"Error was: 10002", "%1 port %2 refused the connection (\"(connection lost)\")"},
      {"Function was: NetCall", "%1 port %2 did not accept the connect message; check that it is an M broker listener"},
  };
  for (const Hint& h : kHints) {
    if (message.contains(QLatin1String(h.name))) {
      QString text = QString::fromLatin1(h.text);
      text.replace(QLatin1String("%2"), QString::number(o.port)).replace(QLatin1String("%1"), Printable(o.server));
      return QStringLiteral("quillet-cli: ") + text + u'.';
    }
  }
  return {};
}

// For a user with several divisions whose sign-on did not get one: the
// divisions the server offered and how to name one.
QString DivisionHint(const TRPCBroker& broker) {
  const TTamselLogin& login = broker.LogIn();
  if (!login.MultiDivision()) return {};
  const QVector<DivisionChoice> choices = ReadDivisionChoices(login.DivList());
  if (choices.isEmpty()) return {};
  QString text = QStringLiteral("quillet-cli: this user has several divisions; name one with --division ID:");
  for (const DivisionChoice& c : choices) {
    text += QStringLiteral("\n  %1  %2%3").arg(Printable(c.id), Printable(c.name),
                                                c.isDefault ? QStringLiteral(" (default)") : QString());
  }
  return text;
}

// A quiet sign-on cannot change a verify code; say where it can be done.
QString ExpiredVerifyHint(const TRPCBroker& broker) {
  if (broker.LogIn().ErrorText() != QLatin1String("Expired Verify Code")) return {};
  return QStringLiteral("quillet-cli: the verify code has expired; change it by signing on once in the Quillet "
                        "window, then set QUILLET_VERIFY to the new code.");
}

// A sign-on that ended without a reason (the connection went during it, say).
QString NoReasonHint(const TRPCBroker& broker, const QString& message) {
  if (!broker.LogIn().ErrorText().isEmpty() || !message.contains(QLatin1String("Sign-on was not completed.")) ||
      message.contains(QLatin1String("The sign-on's call failed:")))
    return {};
  return QStringLiteral("quillet-cli: the sign-on ended without a reason from the server; --trace FILE shows its calls.");
}

// Prints the reason a connection or sign-on failed, with a hint where one helps.
void ReportConnectFailure(const TRPCBroker& broker, const QString& text, const ConnectionOptions& o) {
  Err(PrintableLines(text));
  const QString hints[] = {SocketErrorHint(text, o), DivisionHint(broker), ExpiredVerifyHint(broker),
                           NoReasonHint(broker, text)};
  for (const QString& hint : hints)
    if (!hint.isEmpty()) Err(hint);
}

// Blanks a variable in the environment block the process started with (it
// stays readable, ps e or /proc/PID/environ, for the process's whole life),
// and removes it: programs this one starts have no business with it either.
void Blank(const char* name) {
  if (char* value = std::getenv(name)) std::memset(value, 0, std::strlen(value));
  qunsetenv(name);
}

// The first line of the file `variable` names; nullopt with the reason on
// standard error when it cannot be read, empty when the variable is unset.
std::optional<QString> CodeFromFile(const char* variable) {
  const QString path = qEnvironmentVariable(variable);
  if (path.isEmpty()) return QString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Err(QStringLiteral("quillet-cli: cannot read %1 (%2): %3").arg(QLatin1String(variable), path, file.errorString()));
    return std::nullopt;
  }
  QByteArray bytes = file.readLine(4096);
  while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
  QString code = QString::fromUtf8(bytes);
  bytes.fill('\0');
  return code;
}

}  // namespace

QString FailureText(const TRPCBroker& broker, const std::exception& e) {
  if (!broker.RPCBError().isEmpty()) return broker.RPCBError();
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->message();
  return QString::fromLocal8Bit(e.what());
}

Codes::~Codes() {
  access.fill(u'\0');
  verify.fill(u'\0');
}

int ReadCodes(Codes& codes) {
  codes.access = qEnvironmentVariable("QUILLET_ACCESS");
  codes.verify = qEnvironmentVariable("QUILLET_VERIFY");
  Blank("QUILLET_ACCESS");
  Blank("QUILLET_VERIFY");
  const std::optional<QString> accessFile = CodeFromFile("QUILLET_ACCESS_FILE");
  const std::optional<QString> verifyFile = CodeFromFile("QUILLET_VERIFY_FILE");
  if (!accessFile || !verifyFile) return kExitUsage;
  if (codes.access.isEmpty()) codes.access = *accessFile;
  if (codes.verify.isEmpty()) codes.verify = *verifyFile;
  if (!codes.access.isEmpty() && !codes.verify.isEmpty()) return kExitPassed;
  if (!StdinIsTerminal()) {
    Err(QStringLiteral("Set QUILLET_ACCESS and QUILLET_VERIFY (or QUILLET_ACCESS_FILE and QUILLET_VERIFY_FILE): "
                       "standard input is not a terminal to ask on."));
    return kExitUsage;
  }
  // End of input at the first prompt ends the asking there.
  if (codes.access.isEmpty()) codes.access = ReadLine(QStringLiteral("Access code: "), true).value_or(QString());
  if (codes.verify.isEmpty() && !codes.access.isEmpty())
    codes.verify = ReadLine(QStringLiteral("Verify code: "), true).value_or(QString());
  if (codes.access.isEmpty() || codes.verify.isEmpty()) {
    Err(QStringLiteral("No access or verify code given."));
    return kExitUsage;
  }
  return kExitPassed;
}

Session::Session(const ConnectionOptions& options) : options_(options) {
  previousUi_ = SetBrokerUi(&ui_);
  broker_.setObjectName(QStringLiteral("RPCBroker1"));
  broker_.SetClearParameters(true);
  broker_.SetClearResults(true);
  broker_.SetListenerPort(0);
  broker_.SetRpcVersion(QStringLiteral("0"));
  broker_.SetKernelLogIn(true);
  broker_.LogIn().SetMode(lmAVCodes);
  broker_.LogIn().SetPromptDivision(false);
  broker_.SetOldConnectionOnly(options.oldConnectionOnly);
  broker_.SetIsBackwardCompatibleConnection(!options.notBackwardsCompatible);
  // The tunnel comes from our own options, never from the command line's
  // words (a routine may well be called SSH).
  SetBrokerCommandLine({});
  broker_.SetUseSecureConnection(options.tunnel == 1   ? secureAttachmate
                                 : options.tunnel == 2 ? securePlink
                                                       : secureNone);
  broker_.SetSSHHide(false);
  if (options.timeoutSeconds) broker_.SetRPCTimeLimit(*options.timeoutSeconds);
  if (options.maxReplyBytes) broker_.SetMaxReplyBytes(*options.maxReplyBytes);
  if (!options.division.isEmpty()) broker_.LogIn().SetDivision(options.division);
  else if (StdinIsTerminal()) broker_.LogIn().SetPromptDivision(true);
}

Session::~Session() {
  Disconnect();
  SetBrokerUi(previousUi_);
}

int Session::Prepare() {
  if (options_.tracePath.isEmpty()) return kExitPassed;
  QString error;
  if (!trace_.Open(options_.tracePath, &error)) {
    failure_ = error;
    Err(QStringLiteral("quillet-cli: ") + error);
    return kExitUsage;
  }
  trace_.Attach(broker_);
  return kExitPassed;
}

int Session::SignOn(Codes& codes) {
  if (int rc = Prepare()) return rc;
  if (int rc = ReadCodes(codes)) {
    failure_ = QStringLiteral("no access and verify codes to sign on with");
    return rc;
  }
  return Connect(codes);
}

int Session::Connect(const Codes& codes) {
  trace_.AddSecret(codes.access);
  trace_.AddSecret(codes.verify);
  QString both = codes.access + u';' + codes.verify;
  broker_.SetAccessVerifyCodes(both);
  both.fill(u'\0');

  // The plink password: from the environment (blanked there like the
  // codes), else asked for without echo by the broker when it is needed.
  QString sshPassword = qEnvironmentVariable("QUILLET_SSH_PASSWORD");
  Blank("QUILLET_SSH_PASSWORD");
  if (options_.tunnel == 2 && !sshPassword.isEmpty()) {
    trace_.AddSecret(sshPassword);
    broker_.SetSSHpw(sshPassword);
  }
  sshPassword.fill(u'\0');

  broker_.SetServer(options_.server.left(255));
  broker_.SetListenerPort(options_.port);
  broker_.SetSSHUser(options_.sshUser);
  broker_.SetSSHport(options_.sshPort);
  trace_.Note(QStringLiteral("connect %1 port %2").arg(CallTrace::Readable(options_.server)).arg(options_.port));
  try {
    broker_.SetConnected(true);
  } catch (const std::exception& e) {
    const QString text = FailureText(broker_, e);
    trace_.Failure(QStringLiteral("connect"), text);
    ReportConnectFailure(broker_, text, options_);
    failure_ = text;
    return kExitBroken;
  }
  if (!broker_.Connected()) {
    QString text = QStringLiteral("Couldn't Connect Successfully");
    if (!broker_.RPCBError().isEmpty()) text += u'\n' + broker_.RPCBError();
    trace_.Failure(QStringLiteral("connect"), text);
    ReportConnectFailure(broker_, text, options_);
    failure_ = text;
    return kExitBroken;
  }
  trace_.Note(QStringLiteral("signed on, DUZ %1").arg(CallTrace::Readable(broker_.User().DUZ)));
  return kExitPassed;
}

void Session::Disconnect() {
  if (!broker_.Connected()) return;
  try {
    broker_.SetConnected(false);
    trace_.Note(QStringLiteral("disconnected"));
  } catch (const std::exception& e) {
    trace_.Failure(QStringLiteral("disconnect"), FailureText(broker_, e));
  }
}

}  // namespace quillet::cli
