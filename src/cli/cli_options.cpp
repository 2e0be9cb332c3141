/*
 * Turns the argument list into a ParsedCommand: a command with its options filled in, a text to
 * print, or an error message. ParseCommandLine picks a parser by the first word, and the parsers
 * for run, call and job walk the rest with a Cursor, handing connection options to one shared
 * function. A bad value leaves its message in the cursor's error, which is looked at after each
 * argument, so the first mistake is the one reported. Rules between options are checked after the
 * loop, so the order of the options does not matter to them. The help texts are put together here
 * as well.
 */
#include "cli/cli_options.h"

#include <QRegularExpression>

#include "cli/internal/option_list.h"
#include "wire/ansi_text.h"

namespace quillet::cli {

namespace {

// Text that goes to the server must fit its character set. Checked here so the
// message can name the option; the broker could only name a position in its
// message, after connecting and signing on.
QString WireTextError(const QString& option, const QString& text) {
  // Goes by code points, not QChars, so a character stored as a surrogate pair is named whole, as
  // U+1F600, and not as two halves.
  for (char32_t cp : text.toUcs4()) {
    // A code point above U+FFFF does not fit the single QChar made below, and Windows-1252 has
    // none of them, so it is refused without a try.
    bool fits = cp <= 0xFFFF;
    if (fits) {
      try {
        // Only the exception matters; the converted text is dropped. Converting one character at a
        // time is what tells which one failed.
        ToAnsi(QString(QChar(char16_t(cp))));
      } catch (const EAnsiTextError&) {
        fits = false;
      }
    }
    if (!fits) {
      // The three-argument form of arg fills all places in one pass. The number is padded to four
      // digits, so U+416 is shown as U+0416; toUpper applies to the number alone.
      return QStringLiteral("%1 holds the character %2 (U+%3), which the server's character set, Windows-1252, "
                            "cannot carry")
          .arg(option, QString::fromUcs4(&cp, 1), QStringLiteral("%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper());
    }
  }
  // Empty means that the text fits. Callers assign the result straight to their error, where empty
  // also means no error.
  return {};
}

// What the connection options leave to the environment and the settings.
const char kConnectionNotes[] =
    "Without --server and --port: QUILLET_SERVER and QUILLET_PORT, then server= and\n"
    "port= in the [cli] section of the user settings (~/.config/quillet/settings.ini),\n"
    "then the server list's default server (the window's Select Server).\n"
    "QUILLET_SERVERS (HOST:PORT entries split by commas or blanks) names several\n"
    "servers for --jobs when no --server is given.\n"
    "\n"
    "Sign-on is by access and verify code, read from the environment variables\n"
    "QUILLET_ACCESS and QUILLET_VERIFY, or from the files QUILLET_ACCESS_FILE and\n"
    "QUILLET_VERIFY_FILE name (their first line), or asked for without echo when\n"
    "standard input is a terminal. They are never taken from the command line; nor\n"
    "is the plink password: QUILLET_SSH_PASSWORD, or asked for without echo.\n";

// The place in the argument list, shared by a parser and its helpers. `i` is at the argument being
// read; value() moves it on to a separate value, and the loop's own ++ then steps past that.
// `args` is a reference, so the list must outlive the cursor.
struct Cursor {
  const QStringList& args;
  int i = 0;
  QString error;

  bool atEnd() const { return i >= args.size(); }
  // For "--name VALUE" and "--name=VALUE": the value, or nullopt with error.
  std::optional<QString> value(const QString& name, const QString& arg) {
    // "--port=80" gives "80" and "--port=" gives an empty string, which is not an error here;
    // callers that need some text check for it themselves.
    if (arg.startsWith(name + u'=')) return arg.mid(name.size() + 1);
    if (i + 1 >= args.size()) {
      error = QStringLiteral("%1 needs a value").arg(name);
      return std::nullopt;
    }
    // The next argument is taken whatever it looks like: "--tag --list" makes "--list" the
    // pattern. This lets values begin with a dash.
    return args.at(++i);
  }
};

// "--max-reply": bytes, or a number of KiB, MiB or GiB with K, M or G after it.
std::optional<qint64> ReadByteCount(const QString& text) {
  // Thirteen digits at most keep the number well within a qint64, so toLongLong cannot overflow.
  // The text is put in upper case first, so "1m" is read like "1M".
  static const QRegularExpression form(QStringLiteral("^(\\d{1,13})([KMG]?)$"));
  const QRegularExpressionMatch m = form.match(text.toUpper());
  if (!m.hasMatch()) return std::nullopt;
  const qint64 n = m.captured(1).toLongLong();
  const int shift = m.captured(2).isEmpty() ? 0 : m.captured(2) == u'K' ? 10 : m.captured(2) == u'M' ? 20 : 30;
  // Compared before shifting, so that the shift cannot overflow. The ceiling is 2^40 bytes: with G
  // the shift is 30 and the bound 2^40 >> 30 = 1024, so 1024G passes and 1025G does not.
  if (n > (qint64(1) << 40) >> shift) return std::nullopt;
  const qint64 bytes = n << shift;
  // Checked on the product, so "1K" and "1024" pass while "1000" and "0M" are refused.
  if (bytes < 1024) return std::nullopt;
  return bytes;
}

// The name must be followed by the end or by "=", so that "--routine" does not also take
// "--routines-from".
bool Matches(const QString& arg, const char* name) {
  const QString n = QString::fromLatin1(name);
  return arg == n || arg.startsWith(n + u'=');
}

// Both bounds are included. toInt by itself would accept blanks around the number, hence the
// comparison with the trimmed text: " 80" is refused. A number too large for an int fails through
// `ok`.
std::optional<int> ReadInt(const QString& text, int low, int high) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok || text.trimmed() != text || v < low || v > high) return std::nullopt;
  return v;
}

// Takes the connection option at the cursor. Returns false when the argument
// is not one; sets cursor.error on a bad value.
bool TakeConnectionOption(Cursor& c, const QString& arg, ConnectionOptions& o) {
  // A true result says that the option was recognised, not that its value was good, so callers
  // must look at c.error as well. A refused value may already be stored in `o`; that does no harm
  // because the parsers return an error instead of the options.
  if (Matches(arg, "--server")) {
    if (auto v = c.value(QStringLiteral("--server"), arg)) {
      const std::optional<ServerAddress> a = ReadServerAddress(*v);
      if (!a) {
        c.error = v->isEmpty() ? QStringLiteral("--server must not be empty")
                               : QStringLiteral("--server takes HOST or HOST:PORT (a port from 1 to 65535), not '%1'").arg(*v);
      } else if (o.server.isEmpty()) {
        // The first --server fills the main address, and later ones go to moreServers with their
        // own port, or 0. An empty o.server can mark the first because ReadServerAddress gives no
        // empty host. A port set by an earlier --port stays unless this address names one: "--port
        // 9000 --server h" keeps 9000.
        o.server = a->host;
        if (a->port) o.port = a->port;
      } else {
        o.moreServers.append(*a);
      }
    }
  } else if (Matches(arg, "--port")) {
    if (auto v = c.value(QStringLiteral("--port"), arg)) {
      // Sets the main server's port, even when it comes after several --server options. The last
      // setting wins: "--server h:9001 --port 9000" ends with 9000.
      if (auto p = ReadInt(*v, 1, 65535)) o.port = *p;
      else c.error = QStringLiteral("--port must be a number from 1 to 65535, not '%1'").arg(*v);
    }
  } else if (Matches(arg, "--timeout")) {
    if (auto v = c.value(QStringLiteral("--timeout"), arg)) {
      if (auto t = ReadInt(*v, 1, 86400)) o.timeoutSeconds = *t;
      else c.error = QStringLiteral("--timeout must be a number of seconds from 1 to 86400, not '%1'").arg(*v);
    }
  } else if (Matches(arg, "--max-reply")) {
    if (auto v = c.value(QStringLiteral("--max-reply"), arg)) {
      if (auto b = ReadByteCount(*v)) o.maxReplyBytes = *b;
      else c.error = QStringLiteral("--max-reply must be a size from 1K to 1024G (bytes, or with K, M or G), not '%1'").arg(*v);
    }
  } else if (arg == QLatin1String("--old-connection-only")) {
    // Flags are compared whole, so "--old-connection-only=yes" is not taken here and ends as an
    // unknown argument.
    o.oldConnectionOnly = true;
  } else if (arg == QLatin1String("--not-backwards-compatible")) {
    o.notBackwardsCompatible = true;
  } else if (Matches(arg, "--division")) {
    if (auto v = c.value(QStringLiteral("--division"), arg)) {
      if (v->isEmpty()) c.error = QStringLiteral("--division must not be empty");
      else c.error = WireTextError(QStringLiteral("--division"), *v);
      o.division = *v;
    }
  } else if (arg == QLatin1String("--ssh") || arg == QLatin1String("--plink")) {
    // 0 means no tunnel, 1 ssh and 2 plink. Giving the same flag twice is fine; only a mixture is
    // an error.
    const int kind = arg == QLatin1String("--ssh") ? 1 : 2;
    if (o.tunnel != 0 && o.tunnel != kind) c.error = QStringLiteral("--ssh and --plink do not go together");
    o.tunnel = kind;
  } else if (Matches(arg, "--ssh-user")) {
    if (auto v = c.value(QStringLiteral("--ssh-user"), arg)) {
      // Refusing a leading dash also catches a forgotten value: in "--ssh-user --ssh-port 22" the
      // name would otherwise be "--ssh-port".
      if (v->isEmpty() || v->startsWith(u'-')) c.error = QStringLiteral("--ssh-user needs a user name");
      o.sshUser = *v;
    }
  } else if (Matches(arg, "--ssh-port")) {
    if (auto v = c.value(QStringLiteral("--ssh-port"), arg)) {
      // ReadInt serves only as a check; the port is kept as text, and empty text means that it was
      // not given, which CheckTunnel relies on.
      if (!ReadInt(*v, 1, 65535)) c.error = QStringLiteral("--ssh-port must be a number from 1 to 65535, not '%1'").arg(*v);
      o.sshPort = *v;
    }
  } else if (Matches(arg, "--trace")) {
    if (auto v = c.value(QStringLiteral("--trace"), arg)) {
      if (v->isEmpty()) c.error = QStringLiteral("--trace needs a file name");
      o.tracePath = *v;
    }
  } else {
    // Nothing was consumed and the cursor has not moved, so the caller can try its own options on
    // the same argument.
    return false;
  }
  return true;
}

}  // namespace

// Writes the form that ReadServerAddress reads back. A host with a colon gets brackets, so that
// its last part is not taken for a port: ::1 with port 9200 becomes [::1]:9200. Port 0, meaning
// none was given, is left out.
QString ServerAddress::text() const {
  const QString h = host.contains(u':') ? u'[' + host + u']' : host;
  return port ? h + u':' + QString::number(port) : h;
}

// Reads HOST, HOST:PORT, [HOST] and [HOST]:PORT. Text with two or more colons and no brackets,
// such as ::1, is taken as a host alone, since a port could not be told from the rest of the
// address.
std::optional<ServerAddress> ReadServerAddress(const QString& text) {
  ServerAddress a{text, 0};
  QString portText;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    // After the closing bracket there may be nothing or a colon, so "[::1]x" is refused. For
    // "[::1]:9200" `close` is 4: the host is the 3 characters from index 1, and the port text
    // starts at index 6.
    if (close < 0 || (close + 1 < text.size() && text.at(close + 1) != u':')) return std::nullopt;
    a.host = text.mid(1, close - 1);
    portText = close + 1 < text.size() ? text.mid(close + 2) : QString();
    // A colon with nothing after it is an error, not a missing port; "host:" is refused in the
    // same way below.
    if (close + 1 < text.size() && portText.isEmpty()) return std::nullopt;
  } else if (text.count(u':') == 1) {
    a.host = text.section(u':', 0, 0);
    portText = text.section(u':', 1);
    if (portText.isEmpty()) return std::nullopt;
  }
  // Covers the empty text, ":9200" and "[]:9200".
  if (a.host.isEmpty()) return std::nullopt;
  if (!portText.isEmpty()) {
    // An explicit port 0 is refused here, which leaves 0 in the result free to mean that no port
    // was given.
    const std::optional<int> port = ReadInt(portText, 1, 65535);
    if (!port) return std::nullopt;
    a.port = *port;
  }
  return a;
}

namespace {

ParsedCommand Fail(const QString& message, const QString& command) {
  ParsedCommand p;
  p.kind = ParsedCommand::Error;
  // The command goes in with a blank after it: 'run' gives "quillet-cli run --help", and an empty
  // command gives "quillet-cli --help". arg works on the hint alone, so a % typed by the user and
  // quoted in `message` stays as it is.
  p.text = message + QStringLiteral("\nTry 'quillet-cli %1--help'.").arg(command.isEmpty() ? QString() : command + u' ');
  return p;
}

// Also carries the version text; the kind stands for text that was asked for, as opposed to an
// error.
ParsedCommand Help(const QString& text) {
  ParsedCommand p;
  p.kind = ParsedCommand::Help;
  p.text = text;
  return p;
}

// A report that may go to standard output: "-" or a file name.
bool TakeReportPath(Cursor& c, const QString& arg, const char* name, QString& path) {
  // True means that the argument was this option, even if its value was bad, so the caller's ||
  // chain stops there. When the option is repeated, the last path wins. An empty path is refused
  // because it stands for a report not asked for.
  if (!Matches(arg, name)) return false;
  const QString option = QString::fromLatin1(name);
  if (auto v = c.value(option, arg)) {
    if (v->isEmpty()) c.error = QStringLiteral("%1 needs a file name, or - for standard output").arg(option);
    path = *v;
  }
  return true;
}

// --tag, --exclude: a glob over TAG^ROUTINE.
bool TakePattern(Cursor& c, const QString& arg, const char* name, QStringList& patterns) {
  // Works like TakeReportPath, except that repeated options add up instead of replacing each
  // other.
  if (!Matches(arg, name)) return false;
  const QString option = QString::fromLatin1(name);
  if (auto v = c.value(option, arg)) {
    if (v->isEmpty()) c.error = QStringLiteral("%1 needs a pattern, such as 'T*^ZZUT*'").arg(option);
    patterns << *v;
  }
  return true;
}

// What goes to standard output: at most one of the machine-read formats.
QString CheckTunnel(const ConnectionOptions& o) {
  // Must run after the whole line has been read, so that "--ssh-user NAME --ssh" is accepted in
  // that order too.
  if (o.tunnel == 0 && !(o.sshUser.isEmpty() && o.sshPort.isEmpty()))
    return QStringLiteral("--ssh-user and --ssh-port go with --ssh or --plink");
  return {};
}

// --tap has no file form and so counts as standard output every time, while the other two count
// only with "-". Thus "--tap --json report.json" is fine and "--tap --json -" is not.
QString CheckOutputs(const RunOptions& o) {
  QStringList onStdout;
  if (o.tap) onStdout << QStringLiteral("--tap");
  if (o.junitPath == kStandardOutput) onStdout << QStringLiteral("--junit -");
  if (o.jsonPath == kStandardOutput) onStdout << QStringLiteral("--json -");
  if (onStdout.size() > 1) return onStdout.join(QStringLiteral(" and ")) + QStringLiteral(" both want standard output");
  // A report file named with --list would be left as it was, perhaps an
  // earlier run's; refusing it says so at once.
  if (o.listOnly && (o.tap || !o.junitPath.isEmpty() || !o.jsonPath.isEmpty()))
    return QStringLiteral("--list prints the listing; it makes no report");
  return {};
}

// `o` refers into `p`, so what the loop stores is part of the returned value. An option's own
// value is checked as it is read; rules that involve several options wait until the loop is done.
ParsedCommand ParseRun(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::Run;
  RunOptions& o = p.run;
  Cursor c{args, 1, {}};
  for (; !c.atEnd(); ++c.i) {
    const QString arg = args.at(c.i);
    // Help wins over everything after it and over the checks between options, but not over a
    // mistake before it: "run --bogus --help" is an error.
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return Help(RunHelp());
    // The option must be known to FindOption for this command before the branches below are tried.
    // A new option therefore needs its entry there as well as a branch here.
    if (!FindOption(QStringLiteral("run"), arg)) {
      c.error = QStringLiteral("unknown argument '%1'").arg(arg);
    } else if (TakeConnectionOption(c, arg, o.connection)) {
    } else if (Matches(arg, "--routine")) {
      if (auto v = c.value(QStringLiteral("--routine"), arg)) {
        c.error = v->isEmpty() ? QStringLiteral("--routine needs a routine name")
                               : WireTextError(QStringLiteral("--routine"), *v);
        // Routines and groups share one list, in the order in which they were given.
        o.listings.append(MakeListingRequest(*v, {}));
      }
    } else if (Matches(arg, "--group")) {
      if (auto v = c.value(QStringLiteral("--group"), arg)) {
        // Digits with an optional decimal part: "12" and "12.5" pass, "12." and "-1" do not. The
        // number stays text.
        static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
        c.error = v->isEmpty()              ? QStringLiteral("--group needs a group's record number")
                  : !number.match(*v).hasMatch() ? QStringLiteral("--group takes a group's record number (such as 12), "
                                                               "not '%1'").arg(*v)
                                            : QString();
        o.listings.append(MakeListingRequest({}, *v));
      }
    } else if (TakePattern(c, arg, "--tag", o.tagPatterns) || TakePattern(c, arg, "--exclude", o.excludePatterns)) {
    } else if (Matches(arg, "--routines-from")) {
      if (auto v = c.value(QStringLiteral("--routines-from"), arg)) {
        if (v->isEmpty()) c.error = QStringLiteral("--routines-from needs a file of routine names");
        o.routineFiles << *v;
      }
    } else if (arg == QLatin1String("-k")) {
      // The argument is exactly "-k" here, so the value is the next argument; there is no
      // "-k=TEXT" form.
      if (auto v = c.value(arg, arg)) {
        if (v->isEmpty()) c.error = QStringLiteral("-k needs the text to look for, such as 'divide'");
        o.keywords << *v;
      }
    } else if (arg == QLatin1String("-x")) {
      // The same setting as "--max-failures 1", so whichever of the two comes last decides.
      o.maxFailures = 1;
    } else if (Matches(arg, "--max-failures")) {
      if (auto v = c.value(QStringLiteral("--max-failures"), arg)) {
        if (auto n = ReadInt(*v, 1, 1000000)) o.maxFailures = *n;
        else c.error = QStringLiteral("--max-failures must be a number from 1 up, not '%1'").arg(*v);
      }
    } else if (Matches(arg, "--rerun-failed")) {
      if (auto v = c.value(QStringLiteral("--rerun-failed"), arg)) {
        if (v->isEmpty()) c.error = QStringLiteral("--rerun-failed needs the JUnit report of an earlier run");
        o.rerunFailedPath = *v;
      }
    } else if (arg == QLatin1String("--list")) {
      o.listOnly = true;
    } else if (arg == QLatin1String("--watch")) {
      o.watch = true;
    } else if (TakeReportPath(c, arg, "--junit", o.junitPath) || TakeReportPath(c, arg, "--json", o.jsonPath)) {
    } else if (arg == QLatin1String("--tap")) {
      o.tap = true;
    } else if (Matches(arg, "--tap-version")) {
      if (auto v = c.value(QStringLiteral("--tap-version"), arg)) {
        if (auto n = ReadInt(*v, 13, 14)) o.tapVersion = *n;
        else c.error = QStringLiteral("--tap-version must be 13 or 14, not '%1'").arg(*v);
        // Asking for a version turns the TAP output on, so "--tap-version 13" also counts in
        // CheckOutputs.
        o.tap = true;
      }
    } else if (Matches(arg, "--jobs") || arg == QLatin1String("-j")) {
      // The name as typed goes to value(), so a missing value is reported for "-j" or "--jobs",
      // whichever was used.
      const QString name = arg == QLatin1String("-j") ? arg : QStringLiteral("--jobs");
      if (auto v = c.value(name, arg)) {
        if (auto n = ReadInt(*v, 1, kMaxJobs)) o.jobs = *n;
        else c.error = QStringLiteral("--jobs must be a number from 1 to %1, not '%2'").arg(kMaxJobs).arg(*v);
      }
    } else if (Matches(arg, "--shard")) {
      if (auto v = c.value(QStringLiteral("--shard"), arg)) {
        // ParseShard gets a function that looks up environment variables and a pointer to the
        // cursor's error, so its own message is reported like those of the other options.
        if (auto s = ParseShard(*v, [](const QString& name) { return qEnvironmentVariable(name.toLatin1()); }, &c.error))
          o.shard = *s;
      }
    } else if (arg == QLatin1String("--split-routines")) {
      o.splitRoutines = true;
    } else if (Matches(arg, "--durations")) {
      if (auto v = c.value(QStringLiteral("--durations"), arg)) {
        if (v->isEmpty()) c.error = QStringLiteral("--durations needs the JUnit report or --json events of an earlier run");
        o.durationsPath = *v;
      }
    } else if (arg == QLatin1String("-q") || arg == QLatin1String("--quiet") || arg == QLatin1String("-v") ||
               arg == QLatin1String("--verbose")) {
      const bool quiet = arg == QLatin1String("-q") || arg == QLatin1String("--quiet");
      const Verbosity v = quiet ? Verbosity::Quiet : Verbosity::Verbose;
      // Repeating the same choice is allowed. Normal doubles as "not chosen yet", which is why it
      // is left out of the comparison.
      if (o.verbosity != Verbosity::Normal && o.verbosity != v) c.error = QStringLiteral("-q and -v do not go together");
      o.verbosity = v;
    } else if (Matches(arg, "--color")) {
      if (auto v = c.value(QStringLiteral("--color"), arg)) {
        if (*v == QLatin1String("auto")) o.colour = ColourChoice::Auto;
        else if (*v == QLatin1String("always")) o.colour = ColourChoice::Always;
        else if (*v == QLatin1String("never")) o.colour = ColourChoice::Never;
        else c.error = QStringLiteral("--color must be auto, always or never, not '%1'").arg(*v);
      }
    } else {
      // Reached when FindOption knows the argument but no branch takes it in that form.
      c.error = QStringLiteral("unknown argument '%1'").arg(arg);
    }
    // Looked at after every argument, before a later one can overwrite the message or a half-read
    // option is used.
    if (!c.error.isEmpty()) return Fail(c.error, QStringLiteral("run"));
  }
  // Set after the loop because -v may stand anywhere on the line.
  o.connection.showCodes = o.verbosity == Verbosity::Verbose;
  QString error;
  // From here on the first broken rule is kept, and the later checks run only while `error` is
  // empty. One source of tags is enough, and a file given with --routines-from counts as one.
  if (o.listings.isEmpty() && o.rerunFailedPath.isEmpty() && o.routineFiles.isEmpty())
    error = QStringLiteral("give --routine NAME or --group IEN (either may be repeated), or --rerun-failed REPORT");
  if (error.isEmpty()) error = CheckOutputs(o);
  if (error.isEmpty() && o.splitRoutines && !o.shard.isSet()) error = QStringLiteral("--split-routines goes with --shard");
  if (error.isEmpty() && o.watch && o.listOnly) error = QStringLiteral("--watch runs tags; it does not go with --list");
  if (error.isEmpty()) error = CheckTunnel(o.connection);
  // Each job would need a tunnel and a local port of its own.
  if (error.isEmpty() && o.connection.tunnel != 0 && o.jobs > 1)
    error = QStringLiteral("--jobs and --ssh or --plink do not go together");
  if (!error.isEmpty()) return Fail(error, QStringLiteral("run"));
  return p;
}

// Accepts connection options and nothing else, and stores them in the run options' connection.
// There is no help for this command, so its errors point to the general help.
ParsedCommand ParseJob(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::Job;
  Cursor c{args, 1, {}};
  for (; !c.atEnd(); ++c.i) {
    // The || matters: an argument that FindOption does not know is not offered to
    // TakeConnectionOption. When that function takes an option but finds its value bad, it returns
    // true and its own message stands.
    if (!FindOption(QStringLiteral("job"), args.at(c.i)) || !TakeConnectionOption(c, args.at(c.i), p.run.connection))
      c.error = QStringLiteral("unknown argument '%1'").arg(args.at(c.i));
    if (!c.error.isEmpty()) return Fail(c.error, {});
  }
  return p;
}

ParsedCommand ParseCall(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::Call;
  CallOptions& o = p.call;
  Cursor c{args, 1, {}};
  // Says whether the argument before was a --list; together with isList it joins neighbouring
  // --list options into one parameter. Any other argument between them starts a new one: "--list
  // A=1 --list B=2 --literal x --list C=3" makes three parameters, and a --timeout in between
  // would split a list too.
  bool lastWasList = false;
  bool haveProcedure = false;
  for (; !c.atEnd(); ++c.i) {
    const QString arg = args.at(c.i);
    bool isList = false;
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return Help(CallHelp());
    // Only arguments with two dashes are looked up; others go on to be the procedure name. Values
    // were already stepped over by the cursor, so "--literal --x" sends the text "--x".
    if (arg.startsWith(QLatin1String("--")) && !FindOption(QStringLiteral("call"), arg)) {
      c.error = QStringLiteral("unknown option '%1'").arg(arg);
    } else if (TakeConnectionOption(c, arg, o.connection)) {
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
        // An empty literal is accepted and makes a parameter with an empty value, so it still
        // takes up its place in the numbering.
        c.error = WireTextError(QStringLiteral("--literal"), *v);
        CallParameter param;
        param.value = *v;
        o.parameters.append(param);
      }
    } else if (Matches(arg, "--list")) {
      if (auto v = c.value(QStringLiteral("--list"), arg)) {
        const qsizetype eq = v->indexOf(u'=');
        // -1 means there is no "=", and 0 that the subscript is empty; both are refused. The first
        // "=" divides the two, so "A=B=C" has subscript A and value "B=C", and "A=" an empty
        // value.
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
          // The last parameter is a list here: either it was just added above, or the argument
          // before this one was a --list that added to it.
          o.parameters.last().entries.append({v->left(eq), v->mid(eq + 1)});
          isList = true;
        }
      }
    } else if (arg.startsWith(QLatin1String("--"))) {
      c.error = QStringLiteral("unknown option '%1'").arg(arg);
    } else if (!haveProcedure) {
      c.error = WireTextError(QStringLiteral("PROCEDURE"), arg);
      o.procedure = arg;
      // A flag of its own, because an empty name also uses up the place; the check after the loop
      // then asks for the PROCEDURE.
      haveProcedure = true;
    } else {
      c.error = QStringLiteral("one procedure only; '%1' is one too many (quote names with blanks)").arg(arg);
    }
    lastWasList = isList;
    if (!c.error.isEmpty()) return Fail(c.error, QStringLiteral("call"));
  }
  QString error;
  if (o.procedure.isEmpty()) error = QStringLiteral("name the PROCEDURE to call");
  if (error.isEmpty() && !o.connection.moreServers.isEmpty()) error = QStringLiteral("call takes one --server");
  if (error.isEmpty()) error = CheckTunnel(o.connection);
  if (!error.isEmpty()) return Fail(error, QStringLiteral("call"));
  return p;
}

// No option here takes a value, so a plain index does in place of a Cursor. The first bare name is
// the output and the others are inputs, with --mixed-runs allowed anywhere among them.
ParsedCommand ParseMerge(const QStringList& args) {
  ParsedCommand p;
  p.kind = ParsedCommand::MergeReports;
  MergeOptions& o = p.merge;
  for (int i = 1; i < args.size(); ++i) {
    const QString arg = args.at(i);
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return Help(MergeHelp());
    if (arg == QLatin1String("--mixed-runs")) o.mixedRuns = true;
    else if (arg.startsWith(QLatin1String("--"))) return Fail(QStringLiteral("unknown option '%1'").arg(arg), QStringLiteral("merge-reports"));
    else if (arg.isEmpty()) return Fail(QStringLiteral("a report's file name must not be empty"), QStringLiteral("merge-reports"));
    else if (o.out.isEmpty()) o.out = arg;
    else o.inputs << arg;
  }
  if (o.inputs.isEmpty())
    return Fail(QStringLiteral("name the report to write and the shards' reports to join: OUT IN..."), QStringLiteral("merge-reports"));
  // Writing OUT would replace one of the reports to be joined.
  if (o.inputs.contains(o.out))
    return Fail(QStringLiteral("%1 is both the report to write and one to join").arg(o.out), QStringLiteral("merge-reports"));
  return p;
}

}  // namespace

QString MainHelp() {
  QString commands;
  // Names shorter than 8 characters are padded to 8 columns. leftJustified does not shorten longer
  // ones, so "merge-reports" gets two blanks instead to keep it apart from its summary.
  for (const CommandSpec& c : Commands())
    commands += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(c.name).leftJustified(8, u' ') + (qstrlen(c.name) >= 8 ? QStringLiteral("  ") : QString()), QLatin1String(c.summary));
  return QStringLiteral(
             "Usage: quillet-cli COMMAND [OPTIONS]\n"
             "\n"
             "Lists and runs M unit tests on a remote M server without a window.\n"
             "\n"
             "Commands:\n") +
         commands +
         QStringLiteral(
             "  help    'quillet-cli help COMMAND' tells more about a command\n"
             "\n"
             "  --version  print the version and exit\n"
             "\n"
             "'quillet-cli COMMAND --help' tells the same as 'quillet-cli help COMMAND'.\n");
}

// The two macros must be string literals, since they are joined to the text around them at compile
// time.
QString VersionText() { return QStringLiteral("quillet-cli " QUILLET_VERSION "\nLicense: " QUILLET_LICENSE); }

// The usage lines are written out here while the list of options comes from OptionsHelp, so a new
// option that belongs in the usage has to be added in both places.
QString RunHelp() {
  return QStringLiteral(
             "Usage: quillet-cli run [--server HOST --port PORT] (--routine NAME | --group IEN)...\n"
             "                       [--tag PATTERN]... [--exclude PATTERN]... [--list]\n"
             "                       [--junit FILE] [--json FILE] [--tap] [--jobs N] [OPTIONS]\n"
             "       quillet-cli run --rerun-failed REPORT [OPTIONS]\n"
             "\n"
             "Lists the tags of test routines (or of stored test groups, by record number)\n"
             "and runs them one by one, printing each tag's outcome as it comes, then the\n"
             "totals. On a terminal a live line shows the tag running, done/total and the\n"
             "time so far.\n"
             "\n") +
         OptionsHelp(QStringLiteral("run")) + QString::fromLatin1(kConnectionNotes) + QStringLiteral("\n") +
         ExitStatusHelp();
}

// In the last row N is added to 128: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143,
// SIGHUP is 1 and gives 129.
QString ExitStatusHelp() {
  return QStringLiteral(
      "Exit status:\n"
      "  0    every tag that ran passed\n"
      "  1    a failure or an error was reported\n"
      "  2    the command line was wrong, or a report, trace or code file cannot\n"
      "       be read, created, written or flushed to the disk\n"
      "  3    the connection, the sign-on or a call failed, or one of several\n"
      "       servers failed mid-run\n"
      "  4    nothing to run: no tags, a routine not found, a group without\n"
      "       routines, or patterns that choose no tag\n"
      "  128+N  stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP) after the\n"
      "       call in progress; the reports are written, the tags not run skipped\n"
      "The reason for 2, 3 and 4 goes to standard error.\n");
}

// Has exit statuses of its own instead of ExitStatusHelp, because 3 means something else here:
// reports that do not belong together.
QString MergeHelp() {
  return QStringLiteral(
             "Usage: quillet-cli merge-reports [--mixed-runs] OUT IN...\n"
             "\n"
             "Joins the reports of a run's shards (quillet-cli run --shard K/N) into OUT,\n"
             "as one run's: all JUnit reports or all --json event files. The totals and\n"
             "times are added up and the routines come in the whole run's order. Reports\n"
             "of different runs, of one shard twice, or with a case twice are refused.\n"
             "\n") +
         OptionsHelp(QStringLiteral("merge-reports")) +
         QStringLiteral(
             "Exit status: 0 OUT was written; 2 the command line was wrong, or a report\n"
             "cannot be read or OUT written; 3 the reports do not belong together.\n");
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
             "\n") +
         OptionsHelp(QStringLiteral("call")) + QString::fromLatin1(kConnectionNotes) +
         QStringLiteral(
             "\n"
             "Exit status: 0 the call was answered; 2 the command line was wrong; 3 the\n"
             "connection, the sign-on, the context or the call failed.\n");
}

// The command must be the first word; options before it are not looked for, so "--port 9000 run"
// fails as the unknown command '--port'.
ParsedCommand ParseCommandLine(const QStringList& arguments) {
  // Must come before first(), which needs a list that is not empty.
  if (arguments.isEmpty()) return Fail(QStringLiteral("no command given"), {});
  const QString command = arguments.first();
  if (command == QLatin1String("--version")) return Help(VersionText());
  // Needs a topic after "help"; the word alone falls through to the general help below. Arguments
  // after the topic are ignored.
  if (command == QLatin1String("help") && arguments.size() > 1) {
    const QString topic = arguments.at(1);
    if (topic == QLatin1String("run")) return Help(RunHelp());
    if (topic == QLatin1String("call")) return Help(CallHelp());
    if (topic == QLatin1String("merge-reports")) return Help(MergeHelp());
    return Fail(QStringLiteral("no help on '%1': the commands are run, call and merge-reports").arg(topic), {});
  }
  if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help"))
    return Help(MainHelp());
  // The parsers get the whole list with the command still in it, which is why they start at index
  // 1.
  if (command == QLatin1String("run")) return ParseRun(arguments);
  if (command == QLatin1String("call")) return ParseCall(arguments);
  if (command == QLatin1String("job")) return ParseJob(arguments);
  if (command == QLatin1String("merge-reports")) return ParseMerge(arguments);
  return Fail(QStringLiteral("unknown command '%1'").arg(command), {});
}

}  // namespace quillet::cli
