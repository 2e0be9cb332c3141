#pragma once
// The window's memory of its last runs (kKeptRuns of them): when each
// ran, what was listed, and each called tag's outcome and time. Kept while
// the window is open and in a file beside the user's settings, read when the
// window opens. From it, each tag's change since the previous run that called
// it: newly failing, fixed, still failing, slower. No widgets.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVector>

#include "runner/test_run.h"

namespace quillet {

enum class TagChange { None, NewlyFailing, Fixed, StillFailing, Slower };

struct HistoryTag {
  QString argument;  // TAG^ROUTINE
  int verdict = kTagPassed;  // kTagPassed, kTagFailed or kTagErrored
  qint64 nanoseconds = 0;
};

struct HistoryRun {
  QDateTime started;
  QString what;  // the routine or group listed
  QVector<HistoryTag> tags;  // those the run called, in call order
  int failed = 0;
  int errored = 0;
  int notRun = 0;
  qint64 nanoseconds = 0;
  int newlyFailing = 0;
  int fixed = 0;
};

class RunHistory {
 public:
  static constexpr int kKeptRuns = 10;

  // The file the history is kept in (beside the settings).
  static QString FilePath();

  // Reads the file (a missing or unreadable file is an empty history).
  void Load();
  // Writes the file; false with `error` set when it cannot.
  bool Save(QString* error) const;

  // Adds the run's called tags as the newest run, with the change counts
  // against the runs before it, and forgets the oldest past kKeptRuns.
  const HistoryRun& Add(const TestRun& run, const QDateTime& started, const QString& what);

  // Newest last.
  const QVector<HistoryRun>& runs() const { return runs_; }
  // The change of a tag in the newest run against the last run before it
  // that called it; None when the newest run did not call it.
  TagChange ChangeOf(const QString& argument) const;
  // Whether the newest run called `argument`.
  bool NewestCalled(const QString& argument) const;
  // The newest run before the newest that called `argument`, or null.
  const HistoryRun* EarlierRunOf(const QString& argument) const;

  static QString ChangeText(TagChange change);
  void Clear() { runs_.clear(); }

 private:
  const HistoryTag* Find(const HistoryRun& run, const QString& argument) const;
  // The tag in the newest run before the newest that called it; `position`
  // is where the newest run called it, tried first.
  const HistoryTag* EarlierTag(const QString& argument, qsizetype position) const;
  TagChange Compare(const HistoryTag& now, const HistoryTag* before) const;

  QVector<HistoryRun> runs_;
  // Per run (same index): argument -> index into its tags.
  QVector<QHash<QString, int>> index_;
};

}  // namespace quillet
