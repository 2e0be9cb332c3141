/*
 * Keeps the latest runs, newest last, and tells how each tag's outcome moved between them. Add
 * turns a TestRun into plain records, drops the oldest and counts changes; Save and Load carry the
 * records through a JSON file. Beside the runs goes one hash per run, from argument to tag
 * position, which Add and Load append and trim in step with the runs and which Find depends on.
 * Comparisons look backwards from the newest run, skipping runs that did not call the tag.
 */
#include "app/internal/run_history.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/file_replace.h"
#include "platform/settings_store.h"

namespace quillet {

namespace {

// Slower: at least half as long again, and by 50 ms or more.
bool IsSlower(qint64 now, qint64 before) { return now >= before * 3 / 2 && now - before >= 50 * 1000 * 1000; }

}  // namespace

QString RunHistory::FilePath() {
  return QDir(SettingsFolder(RegistryRoot::CurrentUser)).filePath(QStringLiteral("quillet-history.json"));
}

// Takes the run's position from its address, so `run` must be an element of runs_ itself; a copy
// would give a meaningless index. When an argument occurs twice in a run, the hash holds the later
// one.
const HistoryTag* RunHistory::Find(const HistoryRun& run, const QString& argument) const {
  const qsizetype at = &run - runs_.constData();
  const int i = index_.value(at).value(argument, -1);
  return i < 0 ? nullptr : &run.tags[i];
}

// A failed and an errored verdict both count as failing, so failed then errored is StillFailing.
// Time matters only when both passed: 100 ms to 150 ms is Slower, 60 ms to 95 ms is None because
// the difference is just 35 ms.
TagChange RunHistory::Compare(const HistoryTag& now, const HistoryTag* before) const {
  if (!before) return TagChange::None;
  const bool failsNow = now.verdict != kTagPassed, failedBefore = before->verdict != kTagPassed;
  if (failsNow && failedBefore) return TagChange::StillFailing;
  if (failsNow) return TagChange::NewlyFailing;
  if (failedBefore) return TagChange::Fixed;
  if (IsSlower(now.nanoseconds, before->nanoseconds)) return TagChange::Slower;
  return TagChange::None;
}

bool RunHistory::NewestCalled(const QString& argument) const {
  return !runs_.isEmpty() && Find(runs_.constLast(), argument);
}

const HistoryRun* RunHistory::EarlierRunOf(const QString& argument) const {
  for (qsizetype i = runs_.size() - 2; i >= 0; --i)
    if (Find(runs_[i], argument)) return &runs_[i];
  return nullptr;
}

const HistoryTag* RunHistory::EarlierTag(const QString& argument, qsizetype position) const {
  for (qsizetype i = runs_.size() - 2; i >= 0; --i) {
    // A run of the same listing called the same tags in the same order.
    const QVector<HistoryTag>& tags = runs_[i].tags;
    // Trying the same position first saves a hash lookup and pairs repeated arguments occurrence
    // by occurrence; a shifted list falls back to the hash.
    if (position < tags.size() && tags[position].argument == argument) return &tags[position];
    if (const HistoryTag* t = Find(runs_[i], argument)) return t;
  }
  return nullptr;
}

TagChange RunHistory::ChangeOf(const QString& argument) const {
  if (runs_.isEmpty()) return TagChange::None;
  const HistoryTag* now = Find(runs_.constLast(), argument);
  if (!now) return TagChange::None;
  const HistoryRun* earlier = EarlierRunOf(argument);
  return Compare(*now, earlier ? Find(*earlier, argument) : nullptr);
}

QString RunHistory::ChangeText(TagChange change) {
  switch (change) {
    case TagChange::NewlyFailing: return QStringLiteral("newly failing");
    case TagChange::Fixed: return QStringLiteral("fixed");
    case TagChange::StillFailing: return QStringLiteral("still failing");
    case TagChange::Slower: return QStringLiteral("slower");
    case TagChange::None: break;
  }
  return {};
}

const HistoryRun& RunHistory::Add(const TestRun& run, const QDateTime& started, const QString& what) {
  HistoryRun h;
  h.started = started;
  h.what = what;
  h.nanoseconds = run.elapsedNanoseconds();
  h.notRun = run.tagsNotRun();
  QHash<QString, int> index;
  index.reserve(run.outcomes().size());
  h.tags.reserve(run.outcomes().size());
  for (const TagOutcome& o : run.outcomes()) {
    if (o.isClosingCall()) continue;
    const int verdict = o.result.verdict();
    if (verdict == kTagFailed) ++h.failed;
    if (verdict == kTagErrored) ++h.errored;
    // Inserted before the append, so the size is the position the tag is about to take.
    index.insert(o.argument, int(h.tags.size()));
    h.tags.append({o.argument, verdict, o.elapsedNanoseconds});
  }
  runs_.append(std::move(h));
  index_.append(std::move(index));
  // Trimming comes before the counting: a tag last called in a run dropped here compares with
  // nothing and adds to neither count. `added` is taken after it because removal can move the
  // elements.
  while (runs_.size() > kKeptRuns) {
    runs_.removeFirst();
    index_.removeFirst();
  }
  HistoryRun& added = runs_.last();
  for (qsizetype i = 0; i < added.tags.size(); ++i) {
    const HistoryTag& t = added.tags[i];
    const TagChange c = Compare(t, EarlierTag(t.argument, i));
    if (c == TagChange::NewlyFailing) ++added.newlyFailing;
    if (c == TagChange::Fixed) ++added.fixed;
  }
  return added;
}

bool RunHistory::Save(QString* error) const {
  QJsonArray runs;
  for (const HistoryRun& r : runs_) {
    QJsonArray tags;
    // JSON numbers are doubles, exact up to 2^53 nanoseconds, about 104 days. The failed and
    // errored counts are left out since Load recounts them, but newlyFailing and fixed are stored
    // because the runs they were measured against may be gone.
    for (const HistoryTag& t : r.tags)
      tags.append(QJsonArray{t.argument, t.verdict, double(t.nanoseconds)});
    runs.append(QJsonObject{{"started", r.started.toString(Qt::ISODateWithMs)},
                            {"what", r.what},
                            {"notRun", r.notRun},
                            {"nanoseconds", double(r.nanoseconds)},
                            {"newlyFailing", r.newlyFailing},
                            {"fixed", r.fixed},
                            {"tags", tags}});
  }
  QDir().mkpath(SettingsFolder(RegistryRoot::CurrentUser));
  return ReplaceFile(FilePath(), QJsonDocument(QJsonObject{{"runs", runs}}).toJson(QJsonDocument::Compact), error,
                     0600);
}

void RunHistory::Load() {
  runs_.clear();
  index_.clear();
  QFile file(FilePath());
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonArray runs = QJsonDocument::fromJson(file.readAll()).object().value("runs").toArray();
  for (const QJsonValue& v : runs) {
    const QJsonObject o = v.toObject();
    HistoryRun r;
    r.started = QDateTime::fromString(o.value("started").toString(), Qt::ISODateWithMs);
    if (!r.started.isValid()) continue;
    r.what = o.value("what").toString();
    r.notRun = o.value("notRun").toInt();
    r.nanoseconds = qint64(o.value("nanoseconds").toDouble());
    r.newlyFailing = o.value("newlyFailing").toInt();
    r.fixed = o.value("fixed").toInt();
    QHash<QString, int> index;
    for (const QJsonValue& tv : o.value("tags").toArray()) {
      const QJsonArray t = tv.toArray();
      const int verdict = t.at(1).toInt();
      // An entry of the wrong shape is dropped alone; later positions stay right because the index
      // uses the list's current size.
      if (t.size() != 3 || (verdict != kTagPassed && verdict != kTagFailed && verdict != kTagErrored)) continue;
      HistoryTag tag{t.at(0).toString(), verdict, qint64(t.at(2).toDouble())};
      if (verdict == kTagFailed) ++r.failed;
      if (verdict == kTagErrored) ++r.errored;
      index.insert(tag.argument, int(r.tags.size()));
      r.tags.append(tag);
    }
    runs_.append(std::move(r));
    index_.append(std::move(index));
  }
  while (runs_.size() > kKeptRuns) {
    runs_.removeFirst();
    index_.removeFirst();
  }
}

}  // namespace quillet
