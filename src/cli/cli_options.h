#pragma once
// The command line of quillet-cli: two commands, "run" and "call", each with
// its own options and --help. Parsing only: nothing here connects or prints.
// Codes never come from the command line (they would show in process lists);
// see QUILLET_ACCESS / QUILLET_VERIFY.

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

namespace quillet::cli {

// Exit statuses.
inline constexpr int kExitPassed = 0;   // every tag passed
inline constexpr int kExitFailed = 1;   // a failure or an error was reported, or no tags
inline constexpr int kExitUsage = 2;    // the command line was wrong
inline constexpr int kExitBroken = 3;   // connection, sign-on or a call failed

// What both commands share: where to connect and how.
struct ConnectionOptions {
  QString server;
  int port = 0;
  std::optional<int> timeoutSeconds;  // the broker's RPCTimeLimit
  bool oldConnectionOnly = false;
  bool notBackwardsCompatible = false;
  QString division;   // LogIn.Division; empty: ask on a terminal
  QString tracePath;  // empty: no trace
};

struct RunOptions {
  ConnectionOptions connection;
  QString routine;
  QString group;
  QString junitPath;
  bool tap = false;
  int tapVersion = 14;  // 13 for harnesses that know no later one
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

struct ParsedCommand {
  enum Kind { Help, Run, Call, Error } kind = Error;
  QString text;  // Help: the help text; Error: the message
  RunOptions run;
  CallOptions call;
};

// `arguments` without the program name.
ParsedCommand ParseCommandLine(const QStringList& arguments);

QString MainHelp();
QString RunHelp();
QString CallHelp();

}  // namespace quillet::cli
