#pragma once
// The interface of a test engine: what answers the test framework's three
// procedures. The server makes one engine factory at start-up from the
// config's "engine" section and one engine per connection, on first use, so an
// engine may keep per-connection state (a running M process, the tag list).
// Engines return plain results; the server turns them into reply lines, in the
// delimiter style the config chose, and keeps line breaks and the reply end
// byte out of every field.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillet::devserver {

class StopSignal;

// One line of a test list: a routine line when `tag` is empty, else a tag line
// of the routine line above it.
struct TestListLine {
  QString routine;
  QString tag;
  QString description;  // a routine that does not exist: contains "ROUTINE NAME NOT FOUND"
};

// One failure or error of a tag.
struct FailureRow {
  QString tag;
  QString routine;
  QString errorType;  // for instance "Failure" or "Error"
  QString message;
  QString extra;      // optional extra text
};

struct TagResult {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  QList<FailureRow> rows;
};

// The text a routine line's description holds when the routine is missing.
inline constexpr const char* kRoutineNotFound = "ROUTINE NAME NOT FOUND";

// A routine's source as an engine has it.
struct RoutineText {
  bool found = false;
  QStringList lines;
  qint64 modifiedMs = 0;  // when it last changed (ms since the epoch); 0: not known
};

// When a routine's source last changed, in ms since the epoch.
struct RoutineStamp {
  QString name;
  qint64 modifiedMs = 0;
};

class TestEngine {
 public:
  virtual ~TestEngine() = default;

  // "utQUILLET-TEST LOAD": the routine name exactly as the client typed it.
  virtual QList<TestListLine> Load(const QString& routine) = 0;

  // "utQUILLET-TEST GROUP LOAD": the routines of the group, already looked up
  // by the server in file 17.9001, in the group's order.
  virtual QList<TestListLine> GroupLoad(const QStringList& routines) = 0;

  // "utQUILLET-TEST NEXT": `argument` is tag + "^" + routine, or empty for the
  // closing call after the last tag. `tildeDelimiter` tells that the client
  // asked for "~~^~~" fields (the formatting itself is the server's).
  // An engine signals a broken request (an argument it refuses) by throwing
  // quillet::Exception: the client then gets an M error with its message.
  virtual TagResult Next(const QString& argument, bool tildeDelimiter) = 0;

  // The source of a routine, for "utQUILLET-DEV SOURCE"; not found by default.
  virtual RoutineText Source(const QString& /*routine*/) { return {}; }
  // The names of the routines it can list, sorted, for "utQUILLET-DEV ROUTINES".
  virtual QStringList RoutineNames() { return {}; }
  // When each routine whose source it reads last changed, for "utQUILLET-DEV
  // CHANGED": the GT.M engine's test and application routines; none by
  // default (a routine that never changes).
  virtual QList<RoutineStamp> RoutineStamps() { return {}; }
};

class TestEngineFactory {
 public:
  virtual ~TestEngineFactory() = default;
  // A fresh engine for one connection.
  virtual std::unique_ptr<TestEngine> NewEngine() = 0;
  // Writes what the engines gathered over the server's life (line coverage),
  // when they gather anything: on a clean stop and when asked by a signal.
  // Safe while connections run.
  virtual void WriteReports() {}
};

// What an engine factory gets at start-up besides its own config section.
struct EngineEnvironment {
  QString configDir;        // folder of the config file: relative paths start here
  const StopSignal* stop;   // raised when the server stops
};

// The engines themselves and their factories live in scripted/ and gtm/.

}  // namespace quillet::devserver
