/*
 * Entry point of quillet-cli: CliMain parses the arguments and passes them to the command they
 * name, whose exit status it returns. The call command is carried out here: connection defaults
 * are filled in, a Session is opened, and SignedOnCall signs on, creates the context if one is
 * given, sends the parameters and prints the reply. The status then goes through Session::End. The
 * hidden docs command is handled here too, ahead of the parser.
 */
#include "cli/cli_app.h"

#include <QFile>

#include "cli/internal/connection_defaults.h"
#include "cli/internal/job_pool.h"
#include "cli/internal/option_list.h"
#include "cli/internal/report_merge.h"
#include "cli/internal/session.h"
#include "cli/internal/terminal.h"
#include "platform/file_replace.h"
#include "wire/params.h"

namespace quillet::cli {

namespace {

// Signs on and makes the call. Returns the exit status.
int SignedOnCall(const CallOptions& options, Session& session) {
  Codes codes;
  // A nonzero result is already the exit status, and nothing is sent to the server after it.
  if (int rc = session.SignOn(codes)) return rc;
  TRPCBroker& broker = session.broker();
  // Reply lines are made printable only for a terminal, where control characters could act on the
  // screen. A pipe or file receives them unchanged.
  const bool terminal = StdoutIsTerminal();
  try {
    if (!options.context.isEmpty()) {
      const bool created = broker.CreateContext(options.context);
      // Recorded before the result is examined, so that a refused context is in the trace too.
      session.trace().Context(options.context, created);
      if (!created) {
        QString text = QStringLiteral("quillet-cli: the context %1 was not created on %2, port %3")
                           .arg(Printable(options.context), Printable(options.connection.server))
                           .arg(options.connection.port);
        // The broker may refuse without giving a reason, and then the message offers a hint
        // instead of ending in an empty one.
        text += broker.RPCBError().isEmpty() ? QStringLiteral("; check that the user may use it")
                                             : QStringLiteral(": ") + OneLine(broker.RPCBError());
        Err(text);
        return kExitBroken;
      }
    }
    broker.SetRemoteProcedure(options.procedure);
    // Without a version option the broker keeps the version it already has.
    if (!options.rpcVersion.isEmpty()) broker.SetRpcVersion(options.rpcVersion);
    for (int i = 0; i < options.parameters.size(); ++i) {
      const CallParameter& given = options.parameters[i];
      // The position on the command line is the parameter's number, counted from 0.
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
    // Failures of the context, the parameters and the call all arrive here. The trace gets the
    // failure text and the user a description naming the procedure.
    session.trace().Failure(QStringLiteral("the call"), FailureText(broker, e));
    session.Report(session.Describe(e, QStringLiteral("the call ") + Printable(options.procedure)));
    return kExitBroken;
  }
  for (const QString& line : broker.Results()) Out(terminal ? Printable(line) : line);
  return kExitPassed;
}

}  // namespace

// Works on a copy, because the defaults are written into the connection options. If they cannot be
// filled in, it ends with a usage error before any session exists.
int CallCommand(const CallOptions& given) {
  CallOptions options = given;
  if (const QString error = FillConnectionDefaults(options.connection); !error.isEmpty()) {
    Err(QStringLiteral("quillet-cli: ") + error);
    return kExitUsage;
  }
  Session session(options.connection);
  // However the call ends, its trace reaches the disk before the exit.
  return session.End(SignedOnCall(options, session));
}

// The build's hidden command that writes the manual page and the completion
// from the list of options:
//   docs manual TEMPLATE OUT | docs completion OUT | docs options COMMAND
int DocsCommand(const QStringList& args) {
  // Shared ending of the two commands that produce a file: it turns the result of ReplaceFile into
  // an exit status and reports why a write failed.
  auto write = [](const QString& path, const QString& text) {
    QString error;
    if (ReplaceFile(path, text.toUtf8(), &error)) return kExitPassed;
    Err(QStringLiteral("quillet-cli: ") + error);
    return kExitUsage;
  };
  // value(0) gives an empty string when there are no arguments, so a bare "docs" falls through to
  // the usage line.
  const QString what = args.value(0);
  // The sizes count the word itself: "manual TEMPLATE OUT" is three. A wrong number of arguments
  // also ends at the usage line.
  if (what == QLatin1String("manual") && args.size() == 3) {
    QFile page(args.at(1));
    if (!page.open(QIODevice::ReadOnly)) {
      Err(QStringLiteral("quillet-cli: cannot read %1: %2").arg(args.at(1), page.errorString()));
      return kExitUsage;
    }
    return write(args.at(2), FillManual(QString::fromUtf8(page.readAll())));
  }
  if (what == QLatin1String("completion") && args.size() == 2) return write(args.at(1), BashCompletion());
  if (what == QLatin1String("options") && args.size() == 2) {
    for (const QString& name : OptionNames(args.at(1))) Out(name);
    return kExitPassed;
  }
  Err(QStringLiteral("quillet-cli: docs manual TEMPLATE OUT | docs completion OUT | docs options COMMAND"));
  return kExitUsage;
}

int CliMain(const QStringList& arguments) {
  // Taken out before parsing, so ParseCommandLine never sees this command.
  if (arguments.value(0) == QLatin1String("docs")) return DocsCommand(arguments.mid(1));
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
    case ParsedCommand::Job:
      // A job receives its arguments as they were typed, minus the command word, and not in parsed
      // form like the other commands.
      return JobCommand(arguments.mid(1));
    case ParsedCommand::MergeReports:
      return MergeReportsCommand(parsed.merge.out, parsed.merge.inputs, parsed.merge.mixedRuns);
  }
  // Reached only if the parser returns a kind without a case above; it then counts as a usage
  // error.
  return kExitUsage;
}

}  // namespace quillet::cli
