#pragma once
// The GT.M engine's config section (format: GTM.md):
//   "engine": {"kind": "gtm", "routines": "<folder>", "gtmDist": "<folder>",
//              "tagTimeLimit": <seconds>, "workFolder": "<folder>",
//              "coverage": "<lcov tracefile>",
//              "routinePath": "<$ZROUTINES of the application>",
//              "globalDirectory": "<.gld>", "writableRegions": ["<region>", ...],
//              "databaseCopy": "connection" | "server" | "none",
//              "environment": {"NAME": "value", ...}, "passEnvironment": ["NAME", ...]}
// Everything here is checked as text; what needs GT.M (the regions of a
// global directory) is checked when the workspace is made.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

namespace quillet::devserver {

// One entry of a routine search path in $ZROUTINES syntax: an object folder
// with the source folders it compiles from ("obj(src1 src2)"; a folder alone
// is both), or a shared library of objects ("lib.so"). "obj*" asks GT.M to
// relink that folder's routines automatically.
struct RoutinePathEntry {
  QString objects;       // absolute folder, or the library
  QStringList sources;   // absolute folders; empty for a library
  bool autoRelink = false;
  bool library = false;
};

// Reads `text` ($ZROUTINES syntax), making relative paths absolute from
// `baseDir`; every folder and library must exist.
bool ParseRoutinePath(const QString& text, const QString& baseDir, QList<RoutinePathEntry>* out,
                      QString* error);
// $ZROUTINES cannot quote: a path with blanks or parentheses cannot be named.
bool FitsRoutinePath(const QString& path);
// Writes entries back in $ZROUTINES syntax.
QString RoutinePathText(const QList<RoutinePathEntry>& entries);

enum class DatabaseCopy {
  PerConnection,  // each connection's M process gets its own copy
  PerServer,      // one copy at start-up, shared by the server's connections
  None,           // the database files are used where they are
};

struct GtmEngineSettings {
  QString routinesDir;
  QString gtmDist;     // empty: gtm_dist, then the Debian install
  QString workFolder;  // empty: a temporary folder
  std::chrono::milliseconds tagTimeLimit{20000};
  QString coverageFile;  // set: line coverage is kept and written there (lcov)

  // A site's environment.
  QList<RoutinePathEntry> routinePath;  // the application's routines, after the tests'
  QString globalDirectory;              // empty: the engine's own private database
  QStringList writableRegions;          // empty: every region of globalDirectory
  DatabaseCopy databaseCopy = DatabaseCopy::PerConnection;
  QMap<QString, QString> environment;   // set for the M process as given
  QStringList passEnvironment;          // taken from the server's own environment;
                                        // "NAME*" takes every name that begins so
};

// Reads the config section; relative folders start at `configDir`.
bool ReadGtmEngineSettings(const QJsonObject& section, const QString& configDir,
                           GtmEngineSettings* out, QString* error);

// Variables the engine sets for the M process itself: no config may set them.
bool IsEngineVariable(const QString& name);

}  // namespace quillet::devserver
