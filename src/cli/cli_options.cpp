#include "cli/cli_options.h"

#include "wire/ansi_text.h"

namespace quillet::cli {

namespace {

// Text that goes to the server must fit its character set. Checked here so the
// message can name the option; the broker could only name a position in its
// message, after connecting and signing on.
QString WireTextError(const QString& option, const QString& text) {
  for (char32_t cp : text.toUcs4()) {
    bool fits = cp <= 0xFFFF;
    if (fits) {
      try {
        ToAnsi(QString(QChar(char16_t(cp))));
      } catch (const EAnsiTextError&) {
        fits = false;
      }
    }
    if (!fits) {
      return QStringLiteral("%1 holds the character %2 (U+%3), which the server's character set, Windows-1252, "
                            "cannot carry")
          .arg(option, QString::fromUcs4(&cp, 1), QStringLiteral("%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper());
    }
  }
  return {};
}

const char kConnectionHelp[] =
    "Connection:\n"
    "  --server HOST            the M server's host name or address (required)\n"
    "  --port PORT              its listener port (required)\n"
    "  --timeout SECONDS        time limit of each call (never below 30)\n"
    "  --old-connection-only    use only the callback connection style\n"
    "  --not-backwards-compatible\n"
    "                           never fall back to the callback style\n"
    "  --division ID            the division to sign on to, for a user with several;\n"
    "                           without it a terminal is shown the list\n"
    "  --trace FILE             write every request and reply, with times, to FILE\n"
    "                           (codes, tokens and passwords as asterisks)\n"
    "\n"
    "Sign-on is by access and verify code, read from the environment variables\n"
    "QUILLET_ACCESS and QUILLET_VERIFY, or asked for without echo when standard\n"
    "input is a terminal. They are never taken from the command line.\n";

struct Cursor {
  const QStringList& args;
  int i = 0;
  QString error;

  bool atEnd() const { return i >= args.size(); }
  // For "--name VALUE" and "--name=VALUE": the value, or nullopt with error.
  std::optional<QString> value(const QString& name, const QString& arg) {
    if (arg.startsWith(name + u'=')) return arg.mid(name.size() + 1);
    if (i + 1 >= args.size()) {
      error = QStringLiteral("%1 needs a value").arg(name);
      return std::nullopt;
    }
    return args.at(++i);
  }
};

bool Matches(const QString& arg, const char* name) {
  const QString n = QString::fromLatin1(name);
  return arg == n || arg.startsWith(n + u'=');
}

std::optional<int> ReadInt(const QString& text, int low, int high) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok || text.trimmed() != text || v < low || v > high) return std::nullopt;
  return v;
}

// Takes the connection option at the cursor. Returns false when the argument
// is not one; sets cursor.error on a bad value.
bool TakeConnectionOption(Cursor& c, const QString& arg, ConnectionOptions& o) {
  if (Matches(arg, "--server")) {
    if (auto v = c.value(QStringLiteral("--server"), arg)) {
      if (v->isEmpty()) c.error = QStringLiteral("--server must not be empty");
      o.server = *v;
    }
  } else if (Matches(arg, "--port")) {
    if (auto v = c.value(QStringLiteral("--port"), arg)) {
      if (auto p = ReadInt(*v, 1, 65535)) o.port = *p;
      else c.error = QStringLiteral("--port must be a number from 1 to 65535, not '%1'").arg(*v);
    }
  } else if (Matches(arg, "--timeout")) {
    if (auto v = c.value(QStringLiteral("--timeout"), arg)) {
      if (auto t = ReadInt(*v, 1, 86400)) o.timeoutSeconds = *t;
      else c.error = QStringLiteral("--timeout must be a number of seconds from 1 to 86400, not '%1'").arg(*v);
    }
  } else if (arg == QLatin1String("--old-connection-only")) {
    o.oldConnectionOnly = true;
  } else if (arg == QLatin1String("--not-backwards-compatible")) {
    o.notBackwardsCompatible = true;
  } else if (Matches(arg, "--division")) {
    if (auto v = c.value(QStringLiteral("--division"), arg)) {
      if (v->isEmpty()) c.error = QStringLiteral("--division must not be empty");
      else c.error = WireTextError(QStringLiteral("--division"), *v);
      o.division = *v;
    }
  } else if (Matches(arg, "--trace")) {
    if (auto v = c.value(QStringLiteral("--trace"), arg)) {
      if (v->isEmpty()) c.error = QStringLiteral("--trace needs a file name");
      o.tracePath = *v;
    }
  } else {
    return false;
  }
  return true;
}

QString CheckConnection(const ConnectionOptions& o) {
  if (o.server.isEmpty() || o.port == 0) return QStringLiteral("--server and --port are required");
  return {};
}

ParsedCommand Fail(const QString& message, const QString& command) {
  ParsedCommand p;
  p.kind = ParsedCommand::Error;
  p.text = message + QStringLiteral("\nTry 'quillet-cli %1--help'.").arg(command.isEmpty() ? QString() : command + u' ');
  return p;
}

ParsedCommand Help(const QString& text) {
  ParsedCommand p;
  p.kind = ParsedCommand::Help;
  p.text = text;
  return p;
}

ParsedCommand ParseRun(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::Run;
  RunOptions& o = p.run;
  Cursor c{args, 1, {}};
  for (; !c.atEnd(); ++c.i) {
    const QString arg = args.at(c.i);
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return Help(RunHelp());
    if (TakeConnectionOption(c, arg, o.connection)) {
    } else if (Matches(arg, "--routine")) {
      if (auto v = c.value(QStringLiteral("--routine"), arg)) {
        c.error = v->isEmpty() ? QStringLiteral("--routine needs a routine name")
                               : WireTextError(QStringLiteral("--routine"), *v);
        o.routine = *v;
      }
    } else if (Matches(arg, "--group")) {
      if (auto v = c.value(QStringLiteral("--group"), arg)) {
        c.error = v->isEmpty() ? QStringLiteral("--group needs a group's record number")
                               : WireTextError(QStringLiteral("--group"), *v);
        o.group = *v;
      }
    } else if (Matches(arg, "--junit")) {
      if (auto v = c.value(QStringLiteral("--junit"), arg)) {
        if (v->isEmpty()) c.error = QStringLiteral("--junit needs a file name");
        o.junitPath = *v;
      }
    } else if (arg == QLatin1String("--tap")) {
      o.tap = true;
    } else if (Matches(arg, "--tap-version")) {
      if (auto v = c.value(QStringLiteral("--tap-version"), arg)) {
        if (auto n = ReadInt(*v, 13, 14)) o.tapVersion = *n;
        else c.error = QStringLiteral("--tap-version must be 13 or 14, not '%1'").arg(*v);
        o.tap = true;
      }
    } else {
      c.error = QStringLiteral("unknown argument '%1'").arg(arg);
    }
    if (!c.error.isEmpty()) return Fail(c.error, QStringLiteral("run"));
  }
  QString error = CheckConnection(o.connection);
  if (error.isEmpty() && o.routine.isEmpty() == o.group.isEmpty())
    error = QStringLiteral("give one of --routine NAME and --group IEN");
  if (!error.isEmpty()) return Fail(error, QStringLiteral("run"));
  return p;
}

ParsedCommand ParseCall(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::Call;
  CallOptions& o = p.call;
  Cursor c{args, 1, {}};
  bool lastWasList = false;
  bool haveProcedure = false;
  for (; !c.atEnd(); ++c.i) {
    const QString arg = args.at(c.i);
    bool isList = false;
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return Help(CallHelp());
    if (TakeConnectionOption(c, arg, o.connection)) {
    } else if (Matches(arg, "--context")) {
      if (auto v = c.value(QStringLiteral("--context"), arg)) {
        c.error = WireTextError(QStringLiteral("--context"), *v);
        o.context = *v;
      }
    } else if (Matches(arg, "--rpc-version")) {
      if (auto v = c.value(QStringLiteral("--rpc-version"), arg)) {
        c.error = WireTextError(QStringLiteral("--rpc-version"), *v);
        o.rpcVersion = *v;
      }
    } else if (Matches(arg, "--literal")) {
      if (auto v = c.value(QStringLiteral("--literal"), arg)) {
        c.error = WireTextError(QStringLiteral("--literal"), *v);
        CallParameter param;
        param.value = *v;
        o.parameters.append(param);
      }
    } else if (Matches(arg, "--list")) {
      if (auto v = c.value(QStringLiteral("--list"), arg)) {
        const qsizetype eq = v->indexOf(u'=');
        if (eq <= 0) {
          c.error = QStringLiteral("--list takes SUBSCRIPT=VALUE, not '%1'").arg(*v);
        } else if (QString e = WireTextError(QStringLiteral("--list"), *v); !e.isEmpty()) {
          c.error = e;
        } else {
          if (!lastWasList) {
            CallParameter param;
            param.kind = CallParameter::List;
            o.parameters.append(param);
          }
          o.parameters.last().entries.append({v->left(eq), v->mid(eq + 1)});
          isList = true;
        }
      }
    } else if (arg.startsWith(QLatin1String("--"))) {
      c.error = QStringLiteral("unknown option '%1'").arg(arg);
    } else if (!haveProcedure) {
      c.error = WireTextError(QStringLiteral("PROCEDURE"), arg);
      o.procedure = arg;
      haveProcedure = true;
    } else {
      c.error = QStringLiteral("one procedure only; '%1' is one too many (quote names with blanks)").arg(arg);
    }
    lastWasList = isList;
    if (!c.error.isEmpty()) return Fail(c.error, QStringLiteral("call"));
  }
  QString error = CheckConnection(o.connection);
  if (error.isEmpty() && o.procedure.isEmpty()) error = QStringLiteral("name the PROCEDURE to call");
  if (!error.isEmpty()) return Fail(error, QStringLiteral("call"));
  return p;
}

}  // namespace

QString MainHelp() {
  return QStringLiteral(
      "Usage: quillet-cli COMMAND [OPTIONS]\n"
      "\n"
      "Lists and runs M unit tests on a remote M server without a window.\n"
      "\n"
      "Commands:\n"
      "  run     list the tags of a routine or a test group and run them\n"
      "  call    make one remote procedure call and print its reply\n"
      "\n"
      "'quillet-cli COMMAND --help' tells more about a command.\n");
}

QString RunHelp() {
  return QStringLiteral(
             "Usage: quillet-cli run --server HOST --port PORT (--routine NAME | --group IEN)\n"
             "                       [--junit FILE] [--tap | --tap-version 13] [OPTIONS]\n"
             "\n"
             "Lists the tags of a test routine (or of a stored test group, by its record\n"
             "number) and runs them one by one, printing each tag's outcome as it comes,\n"
             "then the totals.\n"
             "\n"
             "Tests:\n"
             "  --routine NAME           the primary test routine, exactly as written\n"
             "  --group IEN              a stored test group's record number\n"
             "\n"
             "Reports:\n"
             "  --junit FILE             write a JUnit XML report to FILE (replaced whole)\n"
             "  --tap                    print TAP version 14 on standard output instead of text\n"
             "  --tap-version 13         the same, headed version 13, for harnesses that refuse 14\n"
             "                           (such as prove of Perl's TAP::Harness 3)\n"
             "\n") +
         QString::fromLatin1(kConnectionHelp) +
         QStringLiteral(
             "\n"
             "Exit status: 0 every tag passed; 1 a failure or an error was reported, or\n"
             "there were no tags; 2 the command line was wrong, or the report or trace\n"
             "file cannot be created; 3 the connection, the sign-on or a call failed,\n"
             "or the report could not be finished (the reason on standard error). Rows\n"
             "of the tags run before a failed call are still printed and reported.\n");
}

QString CallHelp() {
  return QStringLiteral(
             "Usage: quillet-cli call --server HOST --port PORT [--context NAME]\n"
             "                        [--rpc-version V] PROCEDURE\n"
             "                        [--literal TEXT]... [--list SUBSCRIPT=VALUE]...\n"
             "\n"
             "Signs on, makes one remote procedure call and prints each reply line as it\n"
             "came. Parameters are numbered in the order given; consecutive --list options\n"
             "make one list parameter.\n"
             "\n"
             "Call:\n"
             "  --context NAME           create this context (application option) first\n"
             "  --rpc-version V          the version text sent with the call\n"
             "  --literal TEXT           a literal parameter\n"
             "  --list SUBSCRIPT=VALUE   an entry of a list parameter\n"
             "\n") +
         QString::fromLatin1(kConnectionHelp) +
         QStringLiteral(
             "\n"
             "Exit status: 0 the call was answered; 2 the command line was wrong; 3 the\n"
             "connection, the sign-on, the context or the call failed.\n");
}

ParsedCommand ParseCommandLine(const QStringList& arguments) {
  if (arguments.isEmpty()) return Fail(QStringLiteral("no command given"), {});
  const QString command = arguments.first();
  if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help"))
    return Help(MainHelp());
  if (command == QLatin1String("run")) return ParseRun(arguments);
  if (command == QLatin1String("call")) return ParseCall(arguments);
  return Fail(QStringLiteral("unknown command '%1'").arg(command), {});
}

}  // namespace quillet::cli
