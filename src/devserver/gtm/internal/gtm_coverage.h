#pragma once
// Line coverage of the routines under test, gathered from GT.M's own line
// tracing: each tag's driver sends the lines the tag ran (routine, label,
// offset, count), and this adds them up over every connection of the server.
// Only routines of the source folders count (the tests' and the
// application's, each under its real path); the engine's own are left out.
// Written as an lcov tracefile (for genhtml and CI services), with one
// summary line per routine for the log. Safe to use from several connection
// workers at once.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>

#include "devserver/gtm/internal/gtm_answer.h"
#include "devserver/gtm/internal/gtm_routine_files.h"

namespace quillet::devserver {

class GtmCoverage {
 public:
  // `sourceFolders`: where the routines that count live, in search order.
  GtmCoverage(QStringList sourceFolders, QString outputPath);

  // Adds the C records of one tag.
  void Add(const QList<DriverRecord>& lines);

  // Writes the tracefile: every routine of the folder, with the lines that
  // hold code and how often each ran. Replaces the file as a whole.
  bool Write(QString* error);

  // "ROUTINE: run/lines", one per routine that holds code, then the total.
  QStringList Summary();

  const QString& outputPath() const { return output_; }

 private:
  struct Routine {
    FileStamp stamp;
    std::shared_ptr<const RoutineSource> source;
    QMap<int, qint64> hits;  // line (from 1) -> times run
  };
  // The entry of `name` for the source as it is now; hits of an older
  // version are dropped, as its lines no longer match. Null when the folder
  // has no such routine.
  Routine* Current(const QString& name);
  // Every routine of the folder, brought up to date.
  void Refresh();

  QString output_;
  std::mutex mutex_;
  RoutineFiles files_;
  QMap<QString, Routine> routines_;
};

}  // namespace quillet::devserver
