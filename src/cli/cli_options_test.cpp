/*
 * Checks the command-line parser by handing it word lists and reading the ParsedCommand that comes
 * back, with no server, settings or environment set up. Accepted lines are compared field by
 * field, while help and refused lines are checked by kind and by a fragment of their text. One
 * test walks the option list that FindOption searches and feeds each entry to the parser, so that
 * the two cannot drift apart. The word lists come from one helper and leave out the program name,
 * as ParseCommandLine expects.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include "cli/internal/option_list.h"

namespace quillet::cli {
namespace {

QStringList Args(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* a : list) out << QString::fromUtf8(a);
  return out;
}

TEST(CliOptions, RunCommandLines) {
  // Mixes "--port=9201" with "--server host" on purpose: a value may follow an equals sign or
  // stand as the next word.
  const ParsedCommand p = ParseCommandLine(Args({"run", "--server", "host", "--port=9201", "--routine", " ZZUT ",
                                                 "--junit", "r.xml", "--tap", "--timeout", "120",
                                                 "--old-connection-only", "--not-backwards-compatible",
                                                 "--division", "500", "--trace", "t.log"}));
  // ASSERT stops the test here, since the checks below index into listings; the parser's message
  // is printed as the reason.
  ASSERT_EQ(p.kind, ParsedCommand::Run) << p.text.toStdString();
  EXPECT_EQ(p.run.connection.server, "host");
  EXPECT_EQ(p.run.connection.port, 9201);
  ASSERT_EQ(p.run.listings.size(), 1);
  // The option picks the remote procedure and its value becomes the parameter: --routine gives
  // LOAD here, --group gives GROUP LOAD further down.
  EXPECT_EQ(p.run.listings[0].remoteProcedure, "utQUILLET-TEST LOAD");
  EXPECT_EQ(p.run.listings[0].parameter, " ZZUT ");  // as typed
  EXPECT_EQ(p.run.junitPath, "r.xml");
  EXPECT_TRUE(p.run.tap);
  // Comparing the optional with a plain number also fails when it is empty, so no separate
  // has_value check is needed.
  EXPECT_EQ(p.run.connection.timeoutSeconds, 120);
  EXPECT_TRUE(p.run.connection.oldConnectionOnly);
  EXPECT_TRUE(p.run.connection.notBackwardsCompatible);
  EXPECT_EQ(p.run.connection.division, "500");
  EXPECT_EQ(p.run.connection.tracePath, "t.log");

  // Neither --ssh nor --plink was given, so the tunnel stays at its "none" value.
  EXPECT_EQ(p.run.connection.tunnel, 0);

  // The SSH port is kept as text, unlike --port, and the user name keeps its capitals.
  const ParsedCommand s = ParseCommandLine(
      Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--plink", "--ssh-user", "Me", "--ssh-port=9300"}));
  ASSERT_EQ(s.kind, ParsedCommand::Run) << s.text.toStdString();
  EXPECT_EQ(s.run.connection.tunnel, 2);
  EXPECT_EQ(s.run.connection.sshUser, "Me");
  EXPECT_EQ(s.run.connection.sshPort, "9300");
  // --ssh takes no value, so the P after it is still read as the procedure's name.
  EXPECT_EQ(ParseCommandLine(Args({"call", "--server", "h", "--port", "1", "--ssh", "P"})).call.connection.tunnel, 1);

  const ParsedCommand g = ParseCommandLine(Args({"run", "--server", "h", "--port", "1", "--group", "12"}));
  ASSERT_EQ(g.kind, ParsedCommand::Run);
  ASSERT_EQ(g.run.listings.size(), 1);
  EXPECT_EQ(g.run.listings[0].remoteProcedure, "utQUILLET-TEST GROUP LOAD");
  EXPECT_EQ(g.run.listings[0].parameter, "12");
  // Left empty when not given, so later code can tell "not set" from a number the user chose.
  EXPECT_FALSE(g.run.connection.timeoutSeconds.has_value());
  EXPECT_FALSE(g.run.tap);
  EXPECT_EQ(g.run.tapVersion, 13);  // what Debian's prove reads
  EXPECT_EQ(g.run.jobs, 1);
  EXPECT_EQ(g.run.verbosity, Verbosity::Normal);

  // Several of each, in command-line order, with the choice of tags.
  const ParsedCommand m = ParseCommandLine(
      Args({"run", "--routine", "ZZA", "--group", "3", "--routine=ZZB", "--tag", "T1*", "--tag=*^ZZB",
            "--exclude", "T1^ZZA", "--jobs", "4", "-q", "--junit", "-", "--json", "events.jsonl", "--list"}));
  // Only the kind is checked here; the message for --list with a report is in UsageErrors, where a
  // report going to a named file is refused as well.
  ASSERT_EQ(m.kind, ParsedCommand::Error) << "--list with a report on standard output";
  // The same choice of tags without --list, now accepted. No --server or --port is given: parsing
  // does not demand them.
  const ParsedCommand n = ParseCommandLine(
      Args({"run", "--routine", "ZZA", "--group", "3", "--routine=ZZB", "--tag", "T1*", "--tag=*^ZZB",
            "--exclude", "T1^ZZA", "-j", "4", "-v", "--junit", "-", "--json", "events.jsonl"}));
  ASSERT_EQ(n.kind, ParsedCommand::Run) << n.text.toStdString();
  // Routines and groups share one list, so ZZA, 3, ZZB must come out in just that order.
  // Collecting them by option would give ZZA, ZZB, 3 and fail the two checks below.
  ASSERT_EQ(n.run.listings.size(), 3);
  EXPECT_EQ(n.run.listings[1].parameter, "3");
  EXPECT_EQ(n.run.listings[2].parameter, "ZZB");
  // Both spellings of --tag add to the same list; a second one does not replace the first.
  EXPECT_EQ(n.run.tagPatterns, QStringList({"T1*", "*^ZZB"}));
  EXPECT_EQ(n.run.excludePatterns, QStringList({"T1^ZZA"}));
  EXPECT_EQ(n.run.jobs, 4);
  EXPECT_EQ(n.run.verbosity, Verbosity::Verbose);
  // A lone dash is taken as the value, not as the start of an option. It passes because the JSON
  // goes to a file; two reports on standard output are refused.
  EXPECT_EQ(n.run.junitPath, "-");
  EXPECT_EQ(n.run.jsonPath, "events.jsonl");
  EXPECT_TRUE(n.run.connection.server.isEmpty());  // filled from the defaults later

  // An earlier report can stand in for --routine and --group; without any of the three the line is
  // refused.
  const ParsedCommand r = ParseCommandLine(Args({"run", "--rerun-failed", "old.xml"}));
  ASSERT_EQ(r.kind, ParsedCommand::Run) << r.text.toStdString();
  EXPECT_EQ(r.run.rerunFailedPath, "old.xml");
  EXPECT_TRUE(r.run.listings.isEmpty());

  const ParsedCommand t = ParseCommandLine(Args({"run", "--server", "h", "--port", "1", "--group", "1", "--tap-version=13"}));
  ASSERT_EQ(t.kind, ParsedCommand::Run) << t.text.toStdString();
  // --tap was not given: asking for a TAP version turns the TAP report on by itself.
  EXPECT_TRUE(t.run.tap);
  EXPECT_EQ(t.run.tapVersion, 13);

  // Windows-1252 has these, so they may go to the server.
  const ParsedCommand w = ParseCommandLine(Args({"run", "--server", "h", "--port", "1", "--routine", "ZZ\u00e9\u20ac"}));
  ASSERT_EQ(w.kind, ParsedCommand::Run) << w.text.toStdString();
  EXPECT_EQ(w.run.listings[0].parameter, QString::fromUtf8("ZZ\u00e9\u20ac"));
}

// Suffixes count in powers of 1024 and may be in either case: "512m" is 512 times 1048576, or
// 536870912 bytes.
TEST(CliOptions, MaxReplySizes) {
  const struct {
    const char* given;
    // 64 bits wide because 2G is 2147483648, one more than a 32-bit int can hold; the casts in the
    // table make the shift itself 64-bit too.
    qint64 bytes;
  } cases[] = {{"1024", 1024}, {"64K", 64 << 10}, {"512m", qint64(512) << 20}, {"2G", qint64(2) << 30}};
  for (const auto& c : cases) {
    const ParsedCommand p =
        ParseCommandLine(Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--max-reply", c.given}));
    ASSERT_EQ(p.kind, ParsedCommand::Run) << c.given << ": " << p.text.toStdString();
    EXPECT_EQ(p.run.connection.maxReplyBytes, c.bytes) << c.given;
  }
}

// Four options make three parameters: neighbouring --list options fill one list, and the --literal
// after them starts a new parameter.
TEST(CliOptions, CallCommandKeepsParameterOrder) {
  const ParsedCommand p = ParseCommandLine(Args({"call", "--server", "h", "--port", "9200", "--context", "QVQUILLET",
                                                 "--rpc-version", "1.1", "utQUILLET-TEST LOAD", "--literal", "a",
                                                 "--list", "x=1", "--list", "y=b=c", "--literal", "--z"}));
  ASSERT_EQ(p.kind, ParsedCommand::Call) << p.text.toStdString();
  EXPECT_EQ(p.call.procedure, "utQUILLET-TEST LOAD");
  EXPECT_EQ(p.call.context, "QVQUILLET");
  EXPECT_EQ(p.call.rpcVersion, "1.1");
  ASSERT_EQ(p.call.parameters.size(), 3);
  EXPECT_EQ(p.call.parameters[0].kind, CallParameter::Literal);
  EXPECT_EQ(p.call.parameters[0].value, "a");
  EXPECT_EQ(p.call.parameters[1].kind, CallParameter::List);
  // x=1 and y=b=c landed in the same list, in the order typed.
  ASSERT_EQ(p.call.parameters[1].entries.size(), 2);
  // Split at the first equals sign only, so "y=b=c" gives the subscript y and the value "b=c". The
  // outer parentheses keep the macro from splitting its arguments at the type's comma.
  EXPECT_EQ(p.call.parameters[1].entries[1], (QPair<QString, QString>{"y", "b=c"}));
  EXPECT_EQ(p.call.parameters[2].value, "--z");  // a value, not an option
}

TEST(CliOptions, HelpOnEveryCommand) {
  struct Case {
    QStringList args;
    // A fragment of the help, so the wording around it can change without touching this test.
    const char* mustContain;
  };
  // Help wins over what is missing: "run --server h -h" names no routine and still gives help, not
  // an error. QUILLET_VERSION is joined to the text before it by the compiler, so the build must
  // define it as a quoted string.
  const std::vector<Case> cases = {
      {Args({"--help"}), "Commands:"},
      {Args({"help"}), "Commands:"},
      {Args({"run", "--help"}), "--junit FILE"},
      {Args({"run", "--server", "h", "-h"}), "--routine NAME"},
      {Args({"call", "--help"}), "--list SUBSCRIPT=VALUE"},
      {Args({"help", "run"}), "--rerun-failed REPORT"},
      {Args({"help", "call"}), "--list SUBSCRIPT=VALUE"},
      {Args({"run", "--help"}), "4    nothing to run"},
      {Args({"--version"}), "quillet-cli " QUILLET_VERSION},
  };
  for (const Case& c : cases) {
    const ParsedCommand p = ParseCommandLine(c.args);
    EXPECT_EQ(p.kind, ParsedCommand::Help) << c.args.join(' ').toStdString();
    EXPECT_TRUE(p.text.contains(QLatin1String(c.mustContain))) << c.args.join(' ').toStdString();
  }
}

// The parser and the list agree: each listed option is taken (its value may be
// refused, never the option), and what the list lacks is refused.
TEST(CliOptions, ParserTakesEveryListedOption) {
  for (const OptionSpec& o : Options()) {
    // An option names its commands in one string, parted by spaces, and is tried with each of
    // them.
    for (const QString& command : QString::fromLatin1(o.commands).split(u' ')) {
      // The hidden command is not parsed here; its options are looked up directly after the loop.
      if (command == QLatin1String("job")) continue;
      // Gives each command the operands it needs, so that the option under test is the only thing
      // added. A new command would fall into the last branch and get --routine, so it may need a
      // branch of its own.
      QStringList args = command == QLatin1String("call")            ? QStringList{command, QStringLiteral("P")}
                         : command == QLatin1String("merge-reports") ? QStringList{command, QStringLiteral("OUT"), QStringLiteral("IN")}
                                                                     : QStringList{command, QStringLiteral("--routine"), QStringLiteral("R")};
      args << QString::fromLatin1(o.name);
      // An empty value text marks a flag, and a null pointer here would crash. The "1" need not
      // suit the option: --tap-version refuses it, yet the option itself is known.
      if (*o.value) args << QStringLiteral("1");
      const ParsedCommand p = ParseCommandLine(args);
      // Relies on the parser's wording, "unknown argument" for run and "unknown option" for call.
      // If that word changes, this check passes without testing anything.
      EXPECT_FALSE(p.text.contains(QLatin1String("unknown"))) << args.join(' ').toStdString() << ": " << p.text.toStdString();
      // FindOption gets the word as typed, with "=x" attached where the option takes a value, and
      // must still find the entry.
      EXPECT_TRUE(FindOption(command, QString::fromLatin1(o.name) + (*o.value ? QStringLiteral("=x") : QString())));
    }
  }
  EXPECT_EQ(FindOption(QStringLiteral("run"), QStringLiteral("--list=x")), nullptr);  // a flag takes no value
  EXPECT_EQ(FindOption(QStringLiteral("run"), QStringLiteral("--context")), nullptr);
  // The hidden command knows the connection options but not those that choose tests.
  EXPECT_NE(FindOption(QStringLiteral("job"), QStringLiteral("--server")), nullptr);
  EXPECT_EQ(FindOption(QStringLiteral("job"), QStringLiteral("--routine")), nullptr);
}

TEST(CliOptions, UsageErrors) {
  struct Case {
    QStringList args;
    const char* mustContain;
  };
  // Ports 0 and 65536 lie just outside the accepted range. An emoji after --group gets the record
  // number message, not the character set one, so the number check answers first. Codes and
  // passwords have no option, so --access, --verify and --ssh-password are refused as unknown.
  const std::vector<Case> cases = {
      {{}, "no command"},
      {Args({"list"}), "unknown command 'list'"},
      {Args({"run", "--server", "h", "--port", "0", "--routine", "R"}), "--port must be"},
      {Args({"run", "--server", "h", "--port", "65536", "--routine", "R"}), "--port must be"},
      {Args({"run", "--server", "h", "--port", "x", "--routine", "R"}), "--port must be"},
      {Args({"run", "--server", "h", "--port", "1"}), "give --routine NAME or --group IEN"},
      {Args({"run", "--routine", "R", "--tap", "--junit", "-"}), "--tap and --junit - both want standard output"},
      {Args({"run", "--routine", "R", "--json=-", "--junit", "-"}), "--junit - and --json - both want"},
      {Args({"run", "--routine", "R", "--list", "--junit", "r.xml"}), "--list prints the listing; it makes no report"},
      {Args({"run", "--routine", "R", "--list", "--json", "e.json"}), "--list prints the listing; it makes no report"},
      {Args({"run", "--routine", "R", "--jobs", "0"}), "--jobs must be a number from 1 to 64"},
      {Args({"run", "--routine", "R", "--tag", ""}), "--tag needs a pattern"},
      {Args({"run", "--routine", "R", "--rerun-failed="}), "--rerun-failed needs"},
      {Args({"run", "--routine", "R", "--json"}), "--json needs a value"},
      {Args({"help", "list"}), "no help on 'list'"},
      {Args({"run", "--server", "h", "--port", "1", "--routine"}), "--routine needs a value"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", ""}), "--routine needs a routine name"},
      {Args({"run", "--server", "h", "--port", "1", "--group="}), "--group needs a group's record number"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--timeout", "soon"}), "--timeout must be"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--max-reply", "100"}), "--max-reply must be"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--max-reply", "2000G"}), "--max-reply must be"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--max-reply", "1e9"}), "--max-reply must be"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--access", "X"}), "unknown argument '--access'"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "extra"}), "unknown argument 'extra'"},
      {Args({"call", "--server", "h", "--port", "1"}), "name the PROCEDURE"},
      {Args({"call", "--server", "h", "--port", "1", "P", "Q"}), "one procedure only"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--list", "novalue"}), "SUBSCRIPT=VALUE"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--list", "=v"}), "SUBSCRIPT=VALUE"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--verify", "x"}), "unknown option '--verify'"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--tap-version", "12"}), "--tap-version must be 13 or 14"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--ssh", "--plink"}), "--ssh and --plink do not go together"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--ssh-port", "9300"}), "go with --ssh or --plink"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--plink", "--ssh-port", "0"}), "--ssh-port must be"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--plink", "--ssh-user", "-oX"}), "--ssh-user needs"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--plink", "--ssh-password", "x"}), "unknown argument '--ssh-password'"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--ssh", "--jobs", "2"}), "--jobs and --ssh or --plink do not go together"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--ssh-user", "me"}), "go with --ssh or --plink"},
      // What the server's character set cannot carry is refused before connecting.
      {Args({"run", "--server", "h", "--port", "1", "--routine", "ZZ\u65e5"}),
       "--routine holds the character \u65e5 (U+65E5), which the server's character set, Windows-1252, cannot carry"},
      {Args({"run", "--server", "h", "--port", "1", "--group", "\U0001F600"}), "--group takes a group's record number"},
      {Args({"run", "--server", "h", "--port", "1", "--group", "ABC"}),
       "--group takes a group's record number (such as 12), not 'ABC'"},
      {Args({"run", "--routine", "R", "-q", "-v"}), "-q and -v do not go together"},
      {Args({"run", "--routine", "R", "--watch", "--list"}), "--watch runs tags; it does not go with --list"},
      {Args({"run", "--routine", "R", "-k", ""}), "-k needs the text to look for"},
      {Args({"run", "--routine", "R", "--max-failures", "0"}), "--max-failures must be a number from 1 up, not '0'"},
      {Args({"run", "--routine", "R", "--verbose", "--quiet"}), "-q and -v do not go together"},
      {Args({"run", "--routine", "R", "--color", "sometimes"}), "--color must be auto, always or never, not 'sometimes'"},
      {Args({"run", "--server", "h", "--port", "1", "--routine", "R", "--division", "\u0100"}), "--division holds"},
      {Args({"call", "--server", "h", "--port", "1", "P\u0100"}), "PROCEDURE holds"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--literal", "\u0100"}), "--literal holds"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--list", "a=\u0100"}), "--list holds"},
      {Args({"call", "--server", "h", "--port", "1", "P", "--context", "\u0100"}), "--context holds"},
  };
  for (const Case& c : cases) {
    const ParsedCommand p = ParseCommandLine(c.args);
    EXPECT_EQ(p.kind, ParsedCommand::Error) << c.args.join(' ').toStdString();
    // Decoded as UTF-8, unlike in the help test, because one expected message holds a character
    // outside Latin-1.
    EXPECT_TRUE(p.text.contains(QString::fromUtf8(c.mustContain)))
        << c.args.join(' ').toStdString() << " -> " << p.text.toStdString();
  }
}

}  // namespace
}  // namespace quillet::cli
