#pragma once
// The one list of quillet-cli's commands and options. The parser refuses an
// option that is not in it; --help, the manual page's option sections and the
// bash completion are all written from it, so none of them can miss one.
// A new option: a row here, then its branch in cli_options.cpp.

#include <QString>
#include <QStringList>
#include <vector>

namespace quillet::cli {

struct CommandSpec {
  const char* name;     // "run"
  const char* summary;  // one line for the main --help
};

struct OptionSpec {
  const char* name;       // "--jobs"
  const char* shortName;  // "-j", or ""
  const char* value;      // what it takes, "N"; "" for a flag
  const char* commands;   // the commands that take it, blank-separated: "run call job"
  const char* section;    // the heading it is listed under in --help and the manual page
  // How the completion offers its value: "" nothing (free text), "file",
  // "file-" (a file or - for standard output), else the words to offer.
  const char* completion;
  const char* help;    // the --help text, lines of at most 52 characters joined by \n
  const char* manual;  // the manual page's paragraph (roff); "": the help text
};

const std::vector<CommandSpec>& Commands();
const std::vector<OptionSpec>& Options();

// The option of `command` that `arg` names ("--jobs", "--jobs=4", "-j"), or null.
const OptionSpec* FindOption(const QString& command, const QString& arg);

// Every name of `command`'s options ("--jobs", "-j", ...) in the list's order.
QStringList OptionNames(const QString& command);

// The --help lines of `command`'s options, section by section in the list's
// order: "Tests:\n  --routine NAME   ...\n\nReports:\n...".
QString OptionsHelp(const QString& command);

// The manual page with each "@OPTIONS Section@" line replaced by the roff of
// that section's options.
QString FillManual(const QString& page);

// The bash completion script of quillet-cli.
QString BashCompletion();

}  // namespace quillet::cli
