/*
 * Adds up how often each routine line ran, from the driver's C records, and reports it as an LCOV
 * file or as a text summary. Counts are kept per routine beside the source and stamp they were
 * made for, and Current checks that pairing on each lookup. Add, Write and Summary take mutex_,
 * which Current and Refresh expect to be held.
 */
#include "devserver/gtm/internal/gtm_coverage.h"

#include <QDir>
#include <QFileInfo>

#include "platform/file_replace.h"

namespace quillet::devserver {
namespace {

// The lines that count for a routine: those holding code, and any other the
// trace saw run, each with how often it ran.
QMap<int, qint64> CountedLines(const QList<int>& codeLines, const QMap<int, qint64>& hits) {
  QMap<int, qint64> lines = hits;
  for (int line : codeLines) lines.insert(line, hits.value(line));
  return lines;
}

}  // namespace

GtmCoverage::GtmCoverage(QStringList sourceFolders, QString outputPath)
    : output_(std::move(outputPath)), files_(std::move(sourceFolders)) {}

GtmCoverage::Routine* GtmCoverage::Current(const QString& name) {
  FileStamp stamp;
  auto source = files_.Find(name, &stamp);
  if (!source) {
    routines_.remove(name);
    return nullptr;
  }
  Routine& r = routines_[name];
  // Counts go by line number, so they mean nothing once the source has changed and start again
  // from none.
  if (r.source && !(r.stamp == stamp)) r.hits.clear();
  r.stamp = stamp;
  r.source = std::move(source);
  return &r;
}

void GtmCoverage::Add(const QList<DriverRecord>& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  QString last;
  Routine* routine = nullptr;
  for (const DriverRecord& line : lines) {
    if (line.count <= 0) continue;
    // Records of one routine in a row share a single lookup; a routine that was not found is
    // looked up again.
    if (!routine || line.routine != last) {
      last = line.routine;
      routine = Current(line.routine);
    }
    if (!routine) continue;
    const auto label = routine->source->labels.constFind(line.label);
    if (label == routine->source->labels.constEnd()) continue;
    routine->hits[*label + line.offset + 1] += line.count;
  }
}

// Gives routines that never ran an entry too, so they are reported with zero counts.
void GtmCoverage::Refresh() {
  for (const QString& name : files_.Names()) Current(name);
}

bool GtmCoverage::Write(QString* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  QByteArray text;
  for (auto it = routines_.cbegin(); it != routines_.cend(); ++it) {
    const Routine& r = it.value();
    const QMap<int, qint64> lines = CountedLines(r.source->codeLines, r.hits);
    if (lines.isEmpty()) continue;
    text += "TN:\nSF:" + QFile::encodeName(QFileInfo(files_.PathOf(it.key())).absoluteFilePath()) + '\n';
    int hit = 0;
    for (auto l = lines.cbegin(); l != lines.cend(); ++l) {
      text += "DA:" + QByteArray::number(l.key()) + ',' + QByteArray::number(l.value()) + '\n';
      if (l.value() > 0) ++hit;
    }
    // For {3: 2, 5: 0} this writes LF:2 and LH:1.
    text += "LF:" + QByteArray::number(lines.size()) + "\nLH:" + QByteArray::number(hit) +
            "\nend_of_record\n";
  }
  return ReplaceFile(output_, text, error);
}

QStringList GtmCoverage::Summary() {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  QStringList out;
  int allRun = 0, allLines = 0;
  for (auto it = routines_.cbegin(); it != routines_.cend(); ++it) {
    const QMap<int, qint64> lines = CountedLines(it->source->codeLines, it->hits);
    if (lines.isEmpty()) continue;
    int run = 0;
    for (qint64 count : lines) run += count > 0 ? 1 : 0;
    out << QStringLiteral("%1: %2/%3 lines").arg(it.key()).arg(run).arg(lines.size());
    allRun += run;
    allLines += int(lines.size());
  }
  // Added even when no routine has lines, as 0/0.
  out << QStringLiteral("all routines: %1/%2 lines").arg(allRun).arg(allLines);
  return out;
}

}  // namespace quillet::devserver
