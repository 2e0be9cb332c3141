/*
 * Holds two fixed tables, one of commands and one of options, and turns them into lookups and
 * texts that have to agree with each other. Each reader walks the option table from the top and
 * keeps the rows it wants: by command for the parser's lookup, the --help text and the bash
 * completion, by section alone for the manual page. The row order is therefore the order seen in
 * the help and the manual. Nothing is kept between calls but the tables and one compiled pattern,
 * none of which changes once built, so calls may come in any order.
 */
#include "cli/internal/option_list.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace quillet::cli {

// Built at the first call and kept for the life of the program, so a reference to it stays good.
// BashCompletion writes the names bare into shell case patterns and word lists, so a name must
// hold no blank, quote or '|'. The word job, which some option rows name, has no row here and so
// gets no branch in the completion script.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> kCommands = {
      {"run", "list the tags of routines or test groups and run them"},
      {"call", "make one remote procedure call and print its reply"},
      {"merge-reports", "join the JUnit reports or JSON events of a run's shards"},
  };
  return kCommands;
}

// A row must fill all eight fields: the readers test for an empty one with *o.value and the like,
// and a field left off the end would be a null pointer read there. The text is taken as Latin-1,
// so a character beyond ASCII in a UTF-8 source would come out garbled. FindOption hands out
// pointers into this vector, which stay good because it is static and const.
const std::vector<OptionSpec>& Options() {
  // A name may stand in two rows if no command takes both: --list is a flag for run and takes
  // SUBSCRIPT=VALUE for call. The manual text goes to the page as raw roff and so carries its own
  // \- escapes, while help is plain text that is escaped on the way when it has to stand in for an
  // empty manual.
  static const std::vector<OptionSpec> kOptions = {
      // quillet-cli run
      {"--routine", "", "NAME", "run", "Tests", "",
       "a primary test routine, exactly as written; a glob\n('ZZQ*') stands for the server's routines it matches,\n"
       "where the server lists them (quillet-devserver does)",
       "A primary test routine, exactly as written.\nMay be given several times.\nA glob\n"
       ".RB ( \"ZZQ*\" \", \" ? \", \" [...] )\nstands for the routines of the server that it matches, in the order of "
       "their names,\nwhere the server lists its routines (quillet\\-devserver does); any other server\n"
       "refuses it: \"this server cannot list routines; name them\" (exit status 2).\n"
       "A glob that matches no routine is nothing to run (exit status 4)."},
      {"--routines-from", "", "FILE", "run", "Tests", "file",
       "the routines named in FILE, one a line (# starts a\ncomment; globs as with --routine), after the others",
       "The routines named in\n.IR FILE ,\none a line, after those of\n.BR \\-\\-routine ;\n"
       ".B #\nstarts a comment, blank lines are left out, and a glob is taken as with\n.BR \\-\\-routine .\n"
       "May be given several times."},
      {"--group", "", "IEN", "run", "Tests", "",
       "a stored test group's record number\n(both may be given several times, in any mix)",
       "A stored test group, by its record number.\nMay be given several times, mixed with\n.BR \\-\\-routine ;\n"
       "a routine listed twice runs once."},
      {"--tag", "", "PATTERN", "run", "Tests", "",
       "run only the tags whose TAG^ROUTINE matches the glob\nPATTERN (*, ?, [...]); may be repeated",
       "Run only the tags whose\n.IB TAG ^ ROUTINE\nmatches the shell glob\n.I PATTERN\n.RB ( * \", \" ? \", \" [...] ).\n"
       "May be repeated; a tag must match one.\nTags left out are never called."},
      {"--exclude", "", "PATTERN", "run", "Tests", "",
       "leave out the tags that match; may be repeated",
       "Leave out the tags that match.\nMay be repeated."},
      {"-k", "", "TEXT", "run", "Tests", "",
       "run only the tags whose TAG^ROUTINE or description\nholds TEXT, in any case; if repeated, each",
       "Run only the tags whose\n.IB TAG ^ ROUTINE\nor description holds\n.IR TEXT ,\nin capitals or not\n"
       ".RB ( \"\\-k divide\" \" chooses \" DIVIDE^QDMATH ).\nMay be repeated: a tag must hold each.\n"
       "Goes with\n.B \\-\\-tag\nand\n.BR \\-\\-exclude ."},
      {"--max-failures", "", "N", "run", "Tests", "",
       "stop after the Nth failed or errored tag: the rest\nare not run (skipped in the reports), exit status 1",
       "Stop after the\n.IR N th\nfailed or errored tag: the closing call is made, the tags after it are\n"
       "not run (skipped in the reports, with the reason), and the exit status is 1.\n"
       "With\n.BR \\-\\-jobs ,\na tag another job had in hand by then is finished and reported as it came\n"
       "out; only tags never called are reported not run."},
      {"-x", "", "", "run", "Tests", "",
       "stop at the first failed or errored tag\n(--max-failures 1)",
       "The same as\n.BR \"\\-\\-max\\-failures 1\" ."},
      {"--rerun-failed", "", "REPORT", "run", "Tests", "file",
       "run the tags that failed or errored in the JUnit\nreport of an earlier run (their routines are listed\n"
       "when no --routine or --group is given); nothing\nfailed there: nothing to rerun, exit status 0",
       "Run the tags that failed or errored in the JUnit report of an earlier run.\nTheir routines are listed when no\n"
       ".B \\-\\-routine\nor\n.B \\-\\-group\nis given.\n"
       "When nothing failed or errored in\n.IR REPORT ,\nit says so and exits with 0 without connecting: a "
       "pipeline's \"rerun what\nfailed\" step passes when there is nothing to rerun."},
      {"--list", "", "", "run", "Tests", "",
       "print the chosen tags and run none of them",
       "Print the chosen tags, one\n.IB TAG ^ ROUTINE\na line under its routine, and run none of them."},
      {"--watch", "", "", "run", "Tests", "",
       "after the run, wait for a routine on the server's path\nto change and run again the routines that changed\n"
       "(all when one is not a test routine); Ctrl-C ends",
       "After the run, wait for a test routine or an application routine on the server's routine path\n"
       "to change (the server is asked about once a second; quillet\\-devserver tells, any other\n"
       "server is refused with exit status 2), then run again the test routines that changed,\n"
       "or all of them when a routine that changed is not one of them (an application routine they\n"
       "may call). The reports are written anew by each run.\nCtrl\\-C (or SIGTERM) ends the watch: "
       "during a run after the tag in progress,\nwith that run's reports written; while waiting at once, "
       "with the last run's exit status."},
      {"--jobs", "-j", "N", "run", "Tests", "",
       "run over N signed-on connections at once; the tags\nof one routine stay on one connection, the reports\n"
       "keep the listing's order",
       "Run over\n.I N\nsigned\\-on connections at once (each its own process).\n"
       "The tags of one routine stay on one connection, which makes its own closing\n"
       "call; the reports keep the listing's order, so they read as one connection's."},
      {"--shard", "", "K/N", "run", "Tests", "auto",
       "run part K of N (from 1): the chosen tags split\nthe same way on every machine, a routine's tags\n"
       "in one part; an empty part passes. auto reads\nCI_NODE_INDEX and CI_NODE_TOTAL",
       "Run part\n.I K\nof\n.I N\n(numbered from 1) of the chosen tags, for the parallel jobs of a CI system.\n"
       "Every machine splits the same listing the same way, the costliest routine first onto the part with\n"
       "least so far; a routine's tags stay in one part.\nA part left without tags passes (status 0) with a line\n"
       "saying so.\n.B \\-\\-shard auto\nreads GitLab's\n.B CI_NODE_INDEX\nand\n.BR CI_NODE_TOTAL .\n"
       "The reports of a part name the run and the part, for\n.BR \"quillet\\-cli merge\\-reports\" ."},
      {"--split-routines", "", "", "run", "Tests", "",
       "let a routine's tags go to different parts",
       "With\n.BR \\-\\-shard ,\nlet the tags of one routine go to different parts (each part then runs\n"
       "the routine's SETUP and TEARDOWN for its own tags)."},
      {"--durations", "", "FILE", "run", "Tests", "file",
       "balance the parts and the jobs by the times in\nFILE, the JUnit report or --json events of an\n"
       "earlier run (tags it lacks count as its median)",
       "Balance the parts of\n.B \\-\\-shard\nand the connections of\n.B \\-\\-jobs\nby each tag's time in\n.IR FILE ,\n"
       "the JUnit report or the\n.B \\-\\-json\nevents of an earlier run; a tag it lacks counts as the median of\n"
       "those it has. Every part of a run must be given the same file."},
      {"--junit", "", "FILE", "run", "Reports", "file-",
       "write a JUnit XML report to FILE (replaced whole);\n- writes it to standard output",
       "Write a JUnit XML report to\n.IR FILE ,\nreplaced whole at the end;\n.B \\-\n"
       "writes it to standard output (the text then goes to standard error).\n"
       "Each tag is a test case; the server's count of tests in it is in its\n.BR system\\-out ."},
      {"--json", "", "FILE", "run", "Reports", "file-",
       "write one JSON object per line for each event of the\nrun (see quillet-cli(1)); - for standard output",
       "Write one JSON object a line for each event of the run;\n.B \\-\nfor standard output.\nSee\n.B JSON EVENTS\n"
       "below."},
      {"--tap", "", "", "run", "Reports", "",
       "print TAP version 13 on standard output instead of text",
       "Print TAP version 13 on standard output instead of text: a test point per tag.\n"
       "A call that fails, failures and errors that the closing call reports (they\n"
       "belong to no tag), a stop by a signal, nothing to run, and a connection or\n"
       "sign\\-on that fails end the stream with\n.B \"Bail out!\"\nand the reason, so a harness does not take "
       "the run for a pass."},
      {"--tap-version", "", "13|14", "run", "Reports", "13 14",
       "the same, headed version 13 or 14",
       ""},
      {"--quiet", "-q", "", "run", "Reports", "",
       "print only failures, errors and the summary",
       "Print only the tags that failed or errored, and the summary."},
      {"--verbose", "-v", "", "run", "Reports", "",
       "print also each tag's time, and the broker's codes\nafter a failed connection or call",
       "Print also each tag's time, and the broker's codes (the socket error's name and\nnumber, what it was doing) "
       "after the line that tells a failed connection,\nsign\\-on or call.\nA failure row shows its extra text (the "
       "values and the place of a failed\nassertion) without it too."},
      {"--color", "", "WHEN", "run", "Reports", "auto always never",
       "colour the outcomes: auto (on a terminal, or with\nFORCE_COLOR set; not with NO_COLOR set), always, never",
       "Colour the outcomes and the summary:\n.B auto\n(the default) on a terminal, or wherever the environment "
       "sets\n.BR FORCE_COLOR ,\nbut not when it sets\n.BR NO_COLOR ;\n.B always\nor\n.BR never ."},

      // quillet-cli call
      {"--context", "", "NAME", "call", "Call", "",
       "create this context (application option) first", ""},
      {"--rpc-version", "", "V", "call", "Call", "",
       "the version text sent with the call", ""},
      {"--literal", "", "TEXT", "call", "Call", "",
       "a literal parameter", ""},
      {"--list", "", "SUBSCRIPT=VALUE", "call", "Call", "",
       "an entry of a list parameter",
       "An entry of a list parameter; consecutive\n.B \\-\\-list\noptions make one list parameter."},

      // quillet-cli merge-reports
      {"--mixed-runs", "", "", "merge-reports", "Merge", "",
       "join reports of different runs, of one shard twice\nor without a shard's mark",
       "Join the reports even when they come from different runs, repeat a shard or a case, or were written\n"
       "without\n.BR \\-\\-shard ;\nwithout it such reports are refused (status 3)."},
      // Both commands (and the jobs a --jobs run starts)
      {"--server", "", "HOST", "run call job", "Connection", "",
       "the M server's host name or address, or HOST:PORT;\nrun takes it more than once to spread --jobs over\n"
       "several servers",
       "The M server's host name or address, or\n.IR HOST : PORT\n(a port of its own instead of\n.BR \\-\\-port ).\n"
       "Given more than once (run only), the connections of\n.B \\-\\-jobs\nare spread over the servers in turn, "
       "each signing on to its own; the first also lists the tags. A server that fails mid\\-run ends only its own "
       "jobs: their tags not yet answered are reported as errors naming it, the others go on, and the run ends with "
       "status 3."},
      {"--port", "", "PORT", "run call job", "Connection", "",
       "its listener port", ""},
      {"--timeout", "", "SECONDS", "run call job", "Connection", "",
       "time limit of each call (never below 30)", ""},
      {"--max-reply", "", "BYTES", "run call job", "Connection", "",
       "the largest reply taken (K, M or G for KiB, MiB,\nGiB; default 256M); a larger one fails the call",
       "The largest reply taken, in bytes or with K, M or G after the number for KiB,\nMiB or GiB (default 256M).\n"
       "A larger reply fails the call instead of filling the memory."},
      {"--old-connection-only", "", "", "run call job", "Connection", "",
       "use only the callback connection style", ""},
      {"--not-backwards-compatible", "", "", "run call job", "Connection", "",
       "never fall back to the callback style", ""},
      {"--division", "", "NUMBER", "run call job", "Connection", "",
       "the division to sign on to (its number or name), for\na user with several; else QUILLET_DIVISION, else\n"
       "asked on a terminal, else the server's default",
       "The division to sign on to, by its number or its name, for a user with several.\nWithout it:\n"
       ".BR QUILLET_DIVISION ,\nelse the list is shown on a terminal to pick from, else the server's default\n"
       "division is taken.\nA division the user does not have is refused (exit status 2) with the list of\n"
       "those there are."},
      {"--trace", "", "FILE", "run call job", "Connection", "file",
       "write every request and reply, with times, to FILE\n(codes, tokens and passwords as asterisks)",
       "Write every request and reply, with times, to\n.I FILE\n(readable by its owner only); codes, tokens and "
       "passwords are written as\nasterisks.\nWith\n.BR \\-\\-jobs ,\neach job writes\n.IB FILE .job N\ntoo."},
      {"--ssh", "", "", "run call job", "Connection", "",
       "reach the server through an SSH tunnel made by\nOpenSSH's ssh (host key already known, a key or\n"
       "agent to log in)",
       "Reach the server through an SSH tunnel, made by OpenSSH's\n.B ssh\n"
       "(the host key already known, a key or agent to log in).\nWith\n.BR \\-\\-jobs ,\n"
       "the jobs connect through the run's own tunnel."},
      {"--plink", "", "", "run call job", "Connection", "",
       "the same, the tunnel made by PuTTY's plink",
       "The same, the tunnel made by PuTTY's\n.BR plink ."},
      {"--ssh-user", "", "NAME", "run call job", "Connection", "",
       "the user on the SSH server (else asked on a terminal)", ""},
      {"--ssh-port", "", "PORT", "run call job", "Connection", "",
       "the tunnel's local port on 127.0.0.1 (default: --port)", ""},
  };
  return kOptions;
}

namespace {

// Compares whole words, so "run call job" fits call but not "ca", which a substring test would let
// through. An unknown command fits no row, and the functions that take a command then give empty
// text, an empty list or null.
bool TakenBy(const OptionSpec& o, const QString& command) {
  return QString::fromLatin1(o.commands).split(u' ').contains(command);
}

// "-j, --jobs N"
QString Names(const OptionSpec& o) {
  QString names = QString::fromLatin1(o.name);
  // An empty field is a C string whose first character is the terminating zero, so *o.shortName is
  // false for it. --watch, with neither a short name nor a value, comes out as its name alone, and
  // --junit as "--junit FILE".
  if (*o.shortName) names = QString::fromLatin1(o.shortName) + QStringLiteral(", ") + names;
  if (*o.value) names += u' ' + QString::fromLatin1(o.value);
  return names;
}

// The sections of `command`'s options in the list's order.
QStringList Sections(const QString& command) {
  QStringList sections;
  // A section is added at its first row and passed over at later ones, so run gives Tests,
  // Reports, Connection and call gives Call, Connection.
  for (const OptionSpec& o : Options())
    if (TakenBy(o, command) && !sections.contains(QLatin1String(o.section))) sections << QString::fromLatin1(o.section);
  return sections;
}

// roff may set a bare '-' as a hyphen, which a reader cannot search for or paste as an option; \-
// stands for a real minus. No other character is escaped, so text given here must hold no
// backslash of its own and must not begin a line with a full stop or an apostrophe, which roff
// reads as a request.
QString Roff(const QString& text) {
  QString out = text;
  return out.replace(u'-', QLatin1String("\\-"));
}

// The .TP heading of an option: bold names, its value in italics.
QString ManualHeading(const OptionSpec& o) {
  const QString name = Roff(QString::fromLatin1(o.name));
  // The value is not passed through Roff as the names are. No value in the table holds a '-'; one
  // that did would need the escape here.
  const QString value = QString::fromLatin1(o.value);
  QString line;
  // .BR sets its arguments in bold and roman by turns, so the comma and the value fall in roman
  // places, and the value needs \fI and \fR of its own to come out in italics. --jobs gives .BR
  // \-j ", " \-\-jobs " \fIN\fR".
  if (*o.shortName) {
    line = QStringLiteral(".BR %1 \", \" %2").arg(Roff(QString::fromLatin1(o.shortName)), name);
    if (!value.isEmpty()) line += QStringLiteral(" \" \\fI%1\\fR\"").arg(value);
  } else if (!value.isEmpty()) {
    // .BI takes turns between bold and italic, so --junit gives .BI \-\-junit " FILE". The blank
    // inside the quotes is needed because these macros join their arguments without a space.
    line = QStringLiteral(".BI %1 \" %2\"").arg(name, value);
  } else {
    line = QStringLiteral(".B ") + name;
  }
  return line;
}

// The help text as a sentence for the manual page: capital first, a full stop.
QString HelpAsSentence(const OptionSpec& o) {
  QString text = QString::fromLatin1(o.help);
  // The line breaks of help suit the --help column; as blanks they let roff fill the paragraph by
  // itself. For --port, "its listener port" becomes "Its listener port."
  text.replace(u'\n', u' ');
  // Needs a help text of at least one character, since text[0] must exist. The full stop is added
  // whatever the text ends with, so help should not bring one.
  text[0] = text[0].toUpper();
  return Roff(text) + u'.';
}

}  // namespace

// Within a row the long name comes before the short one. Options such as -k and -x have their
// single-dash name in the name field and an empty shortName, so they are listed once.
QStringList OptionNames(const QString& command) {
  QStringList words;
  for (const OptionSpec& o : Options()) {
    if (!TakenBy(o, command)) continue;
    words << QString::fromLatin1(o.name);
    if (*o.shortName) words << QString::fromLatin1(o.shortName);
  }
  return words;
}

// Takes the first row that fits among those of the command; without that filter call would get
// run's --list, which stands earlier in the table and takes no value. The result points into the
// static table, so the caller does not own it and must not delete it.
const OptionSpec* FindOption(const QString& command, const QString& arg) {
  for (const OptionSpec& o : Options()) {
    if (!TakenBy(o, command)) continue;
    const QLatin1String name(o.name);
    // The check for an empty shortName matters when arg is empty too: without it, an empty
    // argument would equal the missing short name and find the first such option.
    if (arg == name || (*o.shortName && arg == QLatin1String(o.shortName))) return &o;
    // The joined form is for options that take a value, so --watch=1 finds nothing. The character
    // right after the name must be '=': --routines-from=x starts with --routine, but has an 's' at
    // index 9 and goes on to its own row. The size test comes first because at() needs an index
    // within the string. A short name has no joined form, so -j=4 is not found, while -k=x is, as
    // -k is in the name field.
    if (*o.value && arg.startsWith(name) && arg.size() > name.size() && arg.at(name.size()) == u'=') return &o;
  }
  return nullptr;
}

// Walks the table once for each section, so rows of one section come under one heading even if
// they stand apart in the table. Each section ends with a blank line, the last one too, and a
// command without options gives empty text.
QString OptionsHelp(const QString& command) {
  QString out;
  for (const QString& section : Sections(command)) {
    out += section + QStringLiteral(":\n");
    for (const OptionSpec& o : Options()) {
      if (!TakenBy(o, command) || section != QLatin1String(o.section)) continue;
      const QString names = QStringLiteral("  ") + Names(o);
      const QStringList lines = QString::fromLatin1(o.help).split(u'\n');
      // Where the help text starts. With help lines of at most 52 characters the output stays
      // within 79 columns (27 + 52).
      constexpr int kColumn = 27;
      // Names of up to 25 characters are padded to 27, which leaves at least two blanks before the
      // help: "  -j, --jobs N" has 14 and gets 13 more. Longer ones, such as "
      // --not-backwards-compatible" with 28, keep a line to themselves, and the help starts on the
      // next at the same column.
      QString first = names.size() < kColumn - 1 ? names.leftJustified(kColumn, u' ') : names + u'\n' +
                                                                                           QString(kColumn, u' ');
      out += first + lines.first() + u'\n';
      for (int i = 1; i < lines.size(); ++i) out += QString(kColumn, u' ') + lines.at(i) + u'\n';
    }
    out += u'\n';
  }
  return out;
}

// Picks options by section and not by command, so those of Connection, shared by run, call and
// job, are written once for each marker. A page without markers comes back unchanged.
QString FillManual(const QString& page) {
  // MultilineOption makes ^ and $ match at the ends of each line, so a marker must fill its line.
  // A section name may hold letters and blanks; one with a digit or a dash would leave its marker
  // standing in the page.
  static const QRegularExpression marker(QStringLiteral("^@OPTIONS ([A-Za-z ]+)@$"),
                                         QRegularExpression::MultilineOption);
  QString out = page;
  for (;;) {
    // Each pass searches from the top again and replaces the marker it finds, so the loop ends
    // provided that no option's text itself contains a marker line.
    const QRegularExpressionMatch m = marker.match(out);
    if (!m.hasMatch()) break;
    QString roff;
    for (const OptionSpec& o : Options()) {
      if (m.captured(1) != QLatin1String(o.section)) continue;
      roff += QStringLiteral(".TP\n") + ManualHeading(o) + u'\n';
      roff += (*o.manual ? QString::fromLatin1(o.manual) : HelpAsSentence(o)) + u'\n';
    }
    // The line break after the marker is outside the match and stays in the page, so the last one
    // added here is dropped. For a section that no option has, roff is empty, chop leaves it so,
    // and the marker's line becomes a blank one.
    roff.chop(1);
    out.replace(m.capturedStart(), m.capturedLength(), roff);
  }
  return out;
}

// Writes a shell function that looks for the command among the words before the cursor and then
// offers what fits it. After "quillet-cli run --ro" it finds run and offers --routine and
// --routines-from. The word being completed is not itself taken for the command, since the loop
// stops short of COMP_CWORD.
QString BashCompletion() {
  QString script = QStringLiteral(
      "# bash completion for quillet-cli (written by quillet-cli from its list of options)\n"
      "_quillet_cli() {\n"
      "  local cur prev command i\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  command=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      %1|help) command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $command in\n");
  QStringList commandNames;
  for (const CommandSpec& c : Commands()) commandNames << QString::fromLatin1(c.name);
  // Filled in before anything is appended, because arg replaces each %1 in the whole string; the
  // later pieces likewise fill in their own before they are added. The pattern becomes
  // run|call|merge-reports|help.
  script = script.arg(commandNames.join(u'|'));
  for (const QString& command : commandNames) {
    script += QStringLiteral("    %1)\n      case $prev in\n").arg(command);
    // Options with a value: offer what the value may be, or nothing.
    QMap<QString, QStringList> byCompletion;
    // Groups the options by what their value completes to, so one case branch serves a whole
    // group: for run, "file" collects --routines-from|--rerun-failed|--durations|--trace. Flags
    // are left out, as the word after a flag is not its value. merge-reports has no option with a
    // value and gets an empty inner case, which the shell accepts.
    for (const OptionSpec& o : Options()) {
      if (!TakenBy(o, command) || !*o.value) continue;
      QStringList& names = byCompletion[QString::fromLatin1(o.completion)];
      names << QString::fromLatin1(o.name);
      if (*o.shortName) names << QString::fromLatin1(o.shortName);
    }
    // QMap goes through its keys in sorted order, so the same table gives the same script each
    // time.
    for (auto it = byCompletion.cbegin(); it != byCompletion.cend(); ++it) {
      // Each action ends in return, which keeps the option names below the inner case from being
      // offered where a value is due. A key that is not one of the fixed kinds is itself the list
      // of words, such as "13 14" for --tap-version. For "file-", a lone - typed so far is offered
      // back as it stands instead of file names that begin with it.
      QString action;
      if (it.key().isEmpty()) action = QStringLiteral("return");
      else if (it.key() == QLatin1String("file")) action = QStringLiteral("COMPREPLY=($(compgen -f -- \"$cur\")); return");
      else if (it.key() == QLatin1String("file-"))
        action = QStringLiteral("COMPREPLY=($(compgen -f -- \"$cur\")); [ \"$cur\" != - ] || COMPREPLY=(-); return");
      else action = QStringLiteral("COMPREPLY=($(compgen -W \"%1\" -- \"$cur\")); return").arg(it.key());
      script += QStringLiteral("        %1) %2 ;;\n").arg(it.value().join(u'|'), action);
    }
    // Reached when the word before the cursor is not an option with a value. --help has no row in
    // the table, so it is added here by hand.
    script += QStringLiteral("      esac\n      COMPREPLY=($(compgen -W \"%1\" -- \"$cur\")) ;;\n")
                  .arg((OptionNames(command) << QStringLiteral("--help")).join(u' '));
  }
  // The last branch serves while no command has been typed. With -o default, bash turns to file
  // names when the function offers nothing, so a path can still be completed where no option fits.
  script += QStringLiteral(
                "    help) COMPREPLY=($(compgen -W \"%1\" -- \"$cur\")) ;;\n"
                "    *) COMPREPLY=($(compgen -W \"%1 help --help --version\" -- \"$cur\")) ;;\n"
                "  esac\n"
                "}\n"
                "complete -o default -F _quillet_cli quillet-cli\n")
                .arg(commandNames.join(u' '));
  return script;
}

}  // namespace quillet::cli
