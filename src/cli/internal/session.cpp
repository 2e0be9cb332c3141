#include "cli/internal/session.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "broker/broker_command_line.h"
#include "cli/internal/failure_line.h"
#include "cli/internal/terminal.h"
#include "platform/exception.h"
#include "wire/broker_error.h"
#include "wire/message_format.h"

namespace quillet::cli {

namespace {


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
    QStringList missing;
    if (codes.access.isEmpty()) missing << QStringLiteral("QUILLET_ACCESS (or QUILLET_ACCESS_FILE)");
    if (codes.verify.isEmpty()) missing << QStringLiteral("QUILLET_VERIFY (or QUILLET_VERIFY_FILE)");
    Err(QStringLiteral("quillet-cli: set %1: there is no terminal to ask on").arg(missing.join(QStringLiteral(" and "))));
    return kExitUsage;
  }
  // End of input at the first prompt ends the asking there.
  if (codes.access.isEmpty()) codes.access = ReadLine(QStringLiteral("Access code: "), true).value_or(QString());
  if (codes.verify.isEmpty() && !codes.access.isEmpty())
    codes.verify = ReadLine(QStringLiteral("Verify code: "), true).value_or(QString());
  if (codes.access.isEmpty() || codes.verify.isEmpty()) {
    Err(QStringLiteral("quillet-cli: no %1 code given").arg(codes.access.isEmpty() ? QStringLiteral("access")
                                                                                    : QStringLiteral("verify")));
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
  // The division list always comes to ui_, which takes the one named, asks on
  // a terminal, or takes the server's default.
  broker_.LogIn().SetPromptDivision(true);
  if (!options.division.isEmpty()) ui_.SetWantedDivision(options.division, QStringLiteral("--division"));
  else if (qEnvironmentVariableIsSet("QUILLET_DIVISION"))
    ui_.SetWantedDivision(qEnvironmentVariable("QUILLET_DIVISION"), QStringLiteral("QUILLET_DIVISION"));
}

FailureLine Session::Describe(const std::exception& e, const QString& during) const {
  return DescribeFailure(e, broker_, options_.server, options_.port, during);
}

void Session::Report(const FailureLine& failure) const {
  QString line = QStringLiteral("quillet-cli: ") + failure.text;
  if (options_.showCodes && !failure.codes.isEmpty()) line += QStringLiteral(" (") + failure.codes + u')';
  Err(line);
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
  // A busy server turns the connection away at once: try again after a short
  // wait that grows, with some jitter so that clients turned away together
  // do not all come back together (about 8 s in all).
  constexpr int kBusyTries = 7;
  std::exception_ptr failed;
  for (int attempt = 1;; ++attempt) {
    failed = nullptr;
    try {
      broker_.SetConnected(true);
    } catch (const EBrokerError& e) {
      failed = std::current_exception();
      if (e.Code == message_format::kStartRefused && attempt < kBusyTries) {
        trace_.Note(QStringLiteral("the server is busy; trying again (%1 of %2)").arg(attempt + 1).arg(kBusyTries));
        const int pause = std::min(100 << (attempt - 1), 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause + QRandomGenerator::global()->bounded(pause / 2 + 1)));
        continue;
      }
    } catch (const std::exception&) {
      failed = std::current_exception();
    }
    break;
  }
  if (failed) {
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      trace_.Failure(QStringLiteral("connect"), FailureText(broker_, e));
      if (!ui_.divisionProblem().isEmpty()) return ReportDivisionProblem();
      const FailureLine failure = Describe(e, {});
      Report(failure);
      failure_ = failure.text;
      return kExitBroken;
    }
  }
  if (!broker_.Connected()) {
    trace_.Failure(QStringLiteral("connect"), QStringLiteral("Couldn't Connect Successfully\n") + broker_.RPCBError());
    if (!ui_.divisionProblem().isEmpty()) return ReportDivisionProblem();
    const FailureLine failure = DescribeUnfinishedSignOn(broker_, options_.server, options_.port);
    Report(failure);
    failure_ = failure.text;
    return kExitBroken;
  }
  trace_.Note(QStringLiteral("signed on, DUZ %1").arg(CallTrace::Readable(broker_.User().DUZ)));
  return kExitPassed;
}

// A division named that the user does not have, or none to take: the
// command line (or QUILLET_DIVISION) is to change.
int Session::ReportDivisionProblem() {
  failure_ = ui_.divisionProblem() +
             QStringLiteral(" (on %1, port %2)").arg(Printable(options_.server)).arg(options_.port);
  Err(QStringLiteral("quillet-cli: ") + failure_);
  return kExitUsage;
}

int Session::End(int status) {
  Disconnect();
  QString error;
  if (trace_.Sync(&error)) return status;
  Err(QStringLiteral("quillet-cli: ") + error);
  return status == kExitBroken ? status : kExitUsage;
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
