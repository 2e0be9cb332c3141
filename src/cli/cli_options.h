#pragma once
// The command line of quillet-cli: two commands, "run" and "call", each with
// its own options and --help. Parsing only: nothing here connects or prints.
// Codes never come from the command line (they would show in process lists);
// see QUILLET_ACCESS / QUILLET_VERIFY.

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "cli/internal/shard_plan.h"
#include "runner/test_listing.h"

namespace quillet::cli {

// Exit statuses. A run stopped by SIGINT, SIGTERM or SIGHUP exits with 128 and
// the signal's number.
inline constexpr int kExitPassed = 0;     // every tag passed
inline constexpr int kExitFailed = 1;     // a failure or an error was reported
inline constexpr int kExitUsage = 2;      // the command line was wrong
inline constexpr int kExitBroken = 3;     // connection, sign-on or a call failed
inline constexpr int kExitNothing = 4;    // nothing to run: no tags, or nothing chosen
inline constexpr int kExitSignalBase = 128;

// One of several servers: a host, and its port (0: the one --port gives).
struct ServerAddress {
  QString host;
  int port = 0;

  QString text() const;  // "HOST:PORT", "[V6]:PORT"
};

// "HOST", "HOST:PORT" or "[V6ADDRESS]:PORT"; an address with several colons
// and no brackets is a host alone. Nullopt for an empty host or a bad port.
std::optional<ServerAddress> ReadServerAddress(const QString& text);

// What both commands share: where to connect and how.
struct ConnectionOptions {
  QString server;  // empty: from the environment, the settings or the server list
  int port = 0;    // 0: likewise
  // run --jobs: the second and later --server (or QUILLET_SERVERS entries);
  // the jobs' connections are spread over all of them.
  QVector<ServerAddress> moreServers;
  std::optional<int> timeoutSeconds;  // the broker's RPCTimeLimit
  std::optional<qint64> maxReplyBytes;  // the broker's MaxReplyBytes
  bool oldConnectionOnly = false;
  bool notBackwardsCompatible = false;
  QString division;   // empty: QUILLET_DIVISION, else ask on a terminal, else the server's default
  bool showCodes = false;  // -v: the broker's codes after a failure's line
  QString tracePath;  // empty: no trace
  // The secure tunnel: the broker's UseSecureConnection (0 none, 1 ssh,
  // 2 plink), SSHUser and SSHport. The Plink password is never an option.
  int tunnel = 0;
  QString sshUser;
  QString sshPort;
};

// How much the text report says.
enum class Verbosity { Quiet, Normal, Verbose };

// --color
enum class ColourChoice { Auto, Always, Never };

// The name that stands for standard output where a report file is named.
inline const QString kStandardOutput = QStringLiteral("-");

// --jobs: connections at the most.
inline constexpr int kMaxJobs = 64;

struct RunOptions {
  ConnectionOptions connection;
  QVector<ListingRequest> listings;  // --routine and --group, in command-line order
  QStringList tagPatterns;           // --tag: globs over TAG^ROUTINE; empty: every tag
  QStringList excludePatterns;       // --exclude
  QStringList routineFiles;          // --routines-from: files of routine names, listed after the others
  QStringList keywords;              // -k: text in TAG^ROUTINE or the description
  int maxFailures = 0;               // --max-failures, -x: stop after this many failed tags; 0: never
  QString rerunFailedPath;           // --rerun-failed: an earlier JUnit report
  bool listOnly = false;             // --list
  bool watch = false;                // --watch: run again on every change
  QString junitPath;                 // "-": standard output
  QString jsonPath;                  // "-": standard output
  bool tap = false;
  int tapVersion = 13;  // 14 on request; Debian's prove refuses 14
  int jobs = 1;
  ShardChoice shard;               // --shard: not set, or part K of N
  bool splitRoutines = false;    // --split-routines
  QString durationsPath;         // --durations: an earlier run's report
  Verbosity verbosity = Verbosity::Normal;
  ColourChoice colour = ColourChoice::Auto;
};

struct CallParameter {
  enum Kind { Literal, List } kind = Literal;
  QString value;                             // literal text
  QVector<QPair<QString, QString>> entries;  // list subscripts and values
};

struct CallOptions {
  ConnectionOptions connection;
  QString context;
  QString rpcVersion;  // empty: the broker's own
  QString procedure;
  QVector<CallParameter> parameters;  // in command-line order
};

struct MergeOptions {
  QString out;        // OUT: replaced whole
  QStringList inputs;  // IN...: all JUnit reports or all JSON event files
  bool mixedRuns = false;
};

struct ParsedCommand {
  // Job: the hidden command a --jobs run starts itself as (connection options only).
  enum Kind { Help, Run, Call, Job, MergeReports, Error } kind = Error;
  QString text;  // Help: the help text or the version; Error: the message
  RunOptions run;
  CallOptions call;
  MergeOptions merge;
};

// `arguments` without the program name.
ParsedCommand ParseCommandLine(const QStringList& arguments);

QString MainHelp();
QString RunHelp();
QString CallHelp();
QString MergeHelp();
// "quillet-cli 0.1.0", then its licence
QString VersionText();
QString ExitStatusHelp();

}  // namespace quillet::cli
