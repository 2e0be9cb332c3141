#include "cli/cli_app.h"

#include <QDateTime>
#include <QFile>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "broker/rpc_broker.h"
#include "cli/internal/call_trace.h"
#include "cli/internal/console_report.h"
#include "cli/internal/terminal.h"
#include "cli/internal/terminal_broker_ui.h"
#include "runner/junit_report.h"
#include "runner/tap_report.h"
#include "runner/test_lister.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet::cli {

namespace {

// The broker's own message when it has one (it adds the sign-on's reason),
// else the exception's.
QString FailureText(const TRPCBroker& broker, const std::exception& e) {
  if (!broker.RPCBError().isEmpty()) return broker.RPCBError();
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->message();
  return QString::fromLocal8Bit(e.what());
}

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
  if (!broker.LogIn().ErrorText().isEmpty() || !message.contains(QLatin1String("Sign-on was not completed."))) return {};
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

// One signed-on connection with the settings of the window's broker.
class Session {
 public:
  explicit Session(const ConnectionOptions& options) : options_(options) {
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
    broker_.SetUseSecureConnection(secureNone);
    broker_.SetSSHHide(false);
    if (options.timeoutSeconds) broker_.SetRPCTimeLimit(*options.timeoutSeconds);
    if (!options.division.isEmpty()) broker_.LogIn().SetDivision(options.division);
    else if (StdinIsTerminal()) broker_.LogIn().SetPromptDivision(true);
  }

  ~Session() {
    Disconnect();
    SetBrokerUi(previousUi_);
  }

  TRPCBroker& broker() { return broker_; }
  CallTrace& trace() { return trace_; }

  // Opens the trace. Returns 0 or an exit status.
  int Prepare() {
    if (options_.tracePath.isEmpty()) return kExitPassed;
    QString error;
    if (!trace_.Open(options_.tracePath, &error)) {
      Err(error);
      return kExitUsage;
    }
    trace_.Attach(broker_);
    return kExitPassed;
  }

  // Codes, then connect and sign on. Returns 0 or an exit status.
  int Connect() {
    QString access = qEnvironmentVariable("QUILLET_ACCESS");
    QString verify = qEnvironmentVariable("QUILLET_VERIFY");
    // The environment block the process started with stays readable (ps e,
    // /proc/PID/environ) for its whole life: blank the codes in it. Programs
    // this one starts have no business with them either.
    for (const char* name : {"QUILLET_ACCESS", "QUILLET_VERIFY"}) {
      if (char* value = std::getenv(name)) std::memset(value, 0, std::strlen(value));
      qunsetenv(name);
    }
    if (access.isEmpty() || verify.isEmpty()) {
      if (!StdinIsTerminal()) {
        Err(QStringLiteral("Set QUILLET_ACCESS and QUILLET_VERIFY: standard input is not a terminal to ask on."));
        return kExitUsage;
      }
      // End of input at the first prompt ends the asking there.
      if (access.isEmpty()) access = ReadLine(QStringLiteral("Access code: "), true).value_or(QString());
      if (verify.isEmpty() && !access.isEmpty())
        verify = ReadLine(QStringLiteral("Verify code: "), true).value_or(QString());
      if (access.isEmpty() || verify.isEmpty()) {
        Err(QStringLiteral("No access or verify code given."));
        return kExitUsage;
      }
    }
    trace_.AddSecret(access);
    trace_.AddSecret(verify);
    broker_.SetAccessVerifyCodes(access + u';' + verify);
    access.fill(u'\0');
    verify.fill(u'\0');

    broker_.SetServer(options_.server.left(255));
    broker_.SetListenerPort(options_.port);
    trace_.Note(QStringLiteral("connect %1 port %2").arg(CallTrace::Readable(options_.server)).arg(options_.port));
    try {
      broker_.SetConnected(true);
    } catch (const std::exception& e) {
      const QString text = FailureText(broker_, e);
      trace_.Failure(QStringLiteral("connect"), text);
      ReportConnectFailure(broker_, text, options_);
      return kExitBroken;
    }
    if (!broker_.Connected()) {
      QString text = QStringLiteral("Couldn't Connect Successfully");
      if (!broker_.RPCBError().isEmpty()) text += u'\n' + broker_.RPCBError();
      trace_.Failure(QStringLiteral("connect"), text);
      ReportConnectFailure(broker_, text, options_);
      return kExitBroken;
    }
    trace_.Note(QStringLiteral("signed on, DUZ %1").arg(CallTrace::Readable(broker_.User().DUZ)));
    return kExitPassed;
  }

  void Disconnect() {
    if (!broker_.Connected()) return;
    try {
      broker_.SetConnected(false);
      trace_.Note(QStringLiteral("disconnected"));
    } catch (const std::exception& e) {
      trace_.Failure(QStringLiteral("disconnect"), FailureText(broker_, e));
    }
  }

 private:
  ConnectionOptions options_;
  TerminalBrokerUi ui_;
  BrokerUi* previousUi_ = nullptr;
  TRPCBroker broker_;
  CallTrace trace_;
};

// Standard output as a device for the TAP stream.
class StdoutDevice {
 public:
  StdoutDevice() { file_.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered); }
  QIODevice* device() { return &file_; }

 private:
  QFile file_;
};

}  // namespace

int RunCommand(const RunOptions& options) {
  std::unique_ptr<JUnitReportWriter> junit;
  if (!options.junitPath.isEmpty()) {
    junit = std::make_unique<JUnitReportWriter>(options.junitPath, options.connection.server);
    if (!junit->Open()) {
      Err(junit->errorString());
      return kExitUsage;
    }
  }

  Session session(options.connection);
  if (int rc = session.Prepare()) return rc;
  if (int rc = session.Connect()) return rc;
  TRPCBroker& broker = session.broker();

  TestLister lister(broker);
  lister.onContextCreated = [&session](const QString& context, bool created) {
    session.trace().Context(context, created);
  };
  TestListing listing;
  try {
    listing = lister.List(MakeListingRequest(options.routine, options.group));
  } catch (const std::exception& e) {
    const QString text = FailureText(broker, e);
    session.trace().Failure(QStringLiteral("the test list"), text);
    Err(PrintableLines(text));
    return kExitBroken;
  }

  if (options.tap) {
    // The TAP stream has test points for tags only; say which routines gave none.
    for (const RoutineNode& routine : listing.routines)
      if (routine.tags.isEmpty()) Err(QStringLiteral("quillet-cli: no tags: ") + Printable(routine.text));
  }

  StdoutDevice stdoutDevice;
  std::vector<std::unique_ptr<ReportWriter>> owned;
  std::vector<ReportWriter*> writers;
  if (options.tap) {
    owned.push_back(std::make_unique<TapReportWriter>(stdoutDevice.device(), options.tapVersion));
  } else {
    owned.push_back(std::make_unique<ConsoleReportWriter>(StdoutIsTerminal()));
  }
  for (auto& w : owned) writers.push_back(w.get());
  if (junit) writers.push_back(junit.get());

  const QDateTime startedAt = QDateTime::currentDateTime();
  for (ReportWriter* w : writers) w->RunStarted(listing, startedAt);

  TestRun run(listing, lister.resultDelimiter());
  BrokerTagCaller caller(broker);
  RunEnd end;
  if (!run.Start()) {
    end.noTags = true;
    Err(kNoTagsMessage);
  } else {
    while (!run.AtEnd()) {
      try {
        const TagOutcome& outcome = run.Step(caller);
        for (ReportWriter* w : writers) w->CallDone(run, outcome);
      } catch (const std::exception& e) {
        end.error = FailureText(broker, e);
        session.trace().Failure(QStringLiteral("the run"), end.error);
      }
    }
  }

  int status = kExitPassed;
  for (ReportWriter* w : writers) {
    try {
      w->RunEnded(run, end);
    } catch (const std::exception& e) {
      Err(QString::fromUtf8(e.what()));
      status = kExitBroken;
    }
  }
  session.Disconnect();
  if (!end.error.isEmpty()) {
    Err(PrintableLines(end.error));
    return kExitBroken;
  }
  if (status != kExitPassed) return status;
  if (end.noTags || run.outcomes().size() <= 1) return kExitFailed;  // nothing but the closing call
  const RunTotals& totals = run.totals();
  return (totals.failures > 0 || totals.errors > 0) ? kExitFailed : kExitPassed;
}

int CallCommand(const CallOptions& options) {
  Session session(options.connection);
  if (int rc = session.Prepare()) return rc;
  if (int rc = session.Connect()) return rc;
  TRPCBroker& broker = session.broker();
  const bool terminal = StdoutIsTerminal();
  try {
    if (!options.context.isEmpty()) {
      const bool created = broker.CreateContext(options.context);
      session.trace().Context(options.context, created);
      if (!created) {
        QString text = QStringLiteral("The context %1 was not created.").arg(options.context);
        if (!broker.RPCBError().isEmpty()) text += u'\n' + broker.RPCBError();
        Err(PrintableLines(text));
        return kExitBroken;
      }
    }
    broker.SetRemoteProcedure(options.procedure);
    if (!options.rpcVersion.isEmpty()) broker.SetRpcVersion(options.rpcVersion);
    for (int i = 0; i < options.parameters.size(); ++i) {
      const CallParameter& given = options.parameters[i];
      TParamRecord* p = broker.Param()[i];
      if (given.kind == CallParameter::Literal) {
        p->SetPType(TParamType::literal);
        p->SetValue(given.value);
      } else {
        p->SetPType(TParamType::list);
        for (const auto& [subscript, value] : given.entries) p->Mult()->SetMultArray(subscript, value);
      }
    }
    broker.Call();
  } catch (const std::exception& e) {
    const QString text = FailureText(broker, e);
    session.trace().Failure(QStringLiteral("the call"), text);
    Err(PrintableLines(text));
    return kExitBroken;
  }
  for (const QString& line : broker.Results()) Out(terminal ? Printable(line) : line);
  return kExitPassed;
}

int CliMain(const QStringList& arguments) {
  const ParsedCommand parsed = ParseCommandLine(arguments);
  switch (parsed.kind) {
    case ParsedCommand::Help:
      Out(parsed.text.trimmed());
      return kExitPassed;
    case ParsedCommand::Error:
      Err(QStringLiteral("quillet-cli: ") + parsed.text);
      return kExitUsage;
    case ParsedCommand::Run:
      return RunCommand(parsed.run);
    case ParsedCommand::Call:
      return CallCommand(parsed.call);
  }
  return kExitUsage;
}

}  // namespace quillet::cli
