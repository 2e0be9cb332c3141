/*
 * Narrows listings down to the tags a run calls, and reads the failed ones back from an earlier
 * report. ChooseTags puts each tag through the patterns, the excludes, the exact names and the
 * keywords, and a tag must pass them all. ReadFailedTags builds its names in the same TAG^ROUTINE
 * form that TagChoice::only is compared with, so the two must change together.
 */
#include "cli/internal/tag_selection.h"

#include <fnmatch.h>

#include <algorithm>

#include "cli/internal/report_files.h"

namespace quillet::cli {

namespace {

// Stops at the first match unless `used` is given. Then every pattern is tried, so that with "A*"
// and "AB*" the tag ABC^R marks both and neither is reported as unmatched. `used` must be as long
// as `patterns`.
bool AnyMatches(const QStringList& patterns, const QString& text, QVector<bool>* used = nullptr) {
  bool any = false;
  for (int i = 0; i < patterns.size(); ++i) {
    if (GlobMatches(patterns[i], text)) {
      any = true;
      if (!used) break;
      (*used)[i] = true;
    }
  }
  return any;
}

}  // namespace

TestListing JoinListings(const QVector<TestListing>& listings) {
  TestListing all;
  QSet<QString> seen;
  for (const TestListing& l : listings) {
    all.tagCount += l.tagCount;
    for (const RoutineNode& r : l.routines) {
      if (seen.contains(r.name())) {
        // The listing's whole count was added above, so a repeated routine is taken off again:
        // listings of 5 and 7 tags sharing a routine of 3 give 9.
        all.tagCount -= int(r.tags.size());
        continue;
      }
      seen.insert(r.name());
      all.routines.append(r);
    }
  }
  return all;
}

bool GlobMatches(const QString& pattern, const QString& text) {
  // With no flags set, a backslash in the pattern makes the next character literal.
  return fnmatch(pattern.toUtf8().constData(), text.toUtf8().constData(), 0) == 0;
}

bool IsPlainName(const QString& pattern) {
  return std::none_of(pattern.begin(), pattern.end(), [](QChar c) { return QStringLiteral("^*?[").contains(c); });
}

Selection ChooseTags(const TestListing& all, const TagChoice& choice) {
  Selection s;
  if (choice.choosesAll()) {
    s.listing = all;
    return s;
  }
  QVector<bool> used(choice.patterns.size(), false);
  for (const RoutineNode& routine : all.routines) {
    RoutineNode kept = routine;
    kept.tags.clear();
    for (const TestNode& tag : routine.tags) {
      const QString name = TagRoutine(routine, tag);
      // Patterns are tried before the other limits, so a pattern whose tags are all excluded later
      // still counts as matched.
      if (!choice.patterns.isEmpty() && !AnyMatches(choice.patterns, name, &used)) continue;
      if (AnyMatches(choice.excludes, name)) continue;
      if (choice.only && !choice.only->contains(name)) continue;
      // "DIVIDE - integer division" holds the description after the name.
      const QString said = name + u' ' + tag.text.mid(tag.name().size());
      if (!std::all_of(choice.keywords.begin(), choice.keywords.end(),
                       [&](const QString& k) { return said.contains(k, Qt::CaseInsensitive); }))
        continue;
      kept.tags.append(tag);
    }
    if (kept.tags.isEmpty()) continue;
    s.listing.tagCount += int(kept.tags.size());
    s.listing.routines.append(kept);
  }
  for (int i = 0; i < used.size(); ++i)
    if (!used[i]) s.unmatchedPatterns << choice.patterns[i];
  return s;
}

QString NothingListedReason(const ListingRequest& request, const TestListing& listing) {
  const bool group = request.remoteProcedure == kGroupLoadProcedure;
  if (group) {
    if (listing.routines.isEmpty()) return QStringLiteral("group %1 has no routines").arg(request.parameter);
    // Missing routines are gathered before tags are counted, so a single one gives a reason even
    // when the rest of the group has tags.
    QStringList missing;
    for (const RoutineNode& r : listing.routines)
      if (SaysNotFound(r)) missing << r.name();
    if (missing.size() == 1)
      return QStringLiteral("routine %1 of group %2 was not found").arg(missing[0], request.parameter);
    if (!missing.isEmpty())
      return QStringLiteral("routines %1 of group %2 were not found").arg(missing.join(QStringLiteral(", ")), request.parameter);
    if (listing.runnableTagCount() == 0) return QStringLiteral("group %1 has no tags").arg(request.parameter);
    return {};
  }
  for (const RoutineNode& r : listing.routines)
    if (SaysNotFound(r)) return QStringLiteral("routine %1 was not found").arg(request.parameter);
  if (listing.runnableTagCount() == 0) return QStringLiteral("routine %1 has no tags").arg(request.parameter);
  return {};
}

std::optional<FailedTags> ReadFailedTags(const QString& path, QString* error) {
  const std::optional<JUnitDocument> report = ReadJUnitReport(path, error);
  if (!report) return std::nullopt;
  FailedTags failed;
  for (const JUnitSuite& suite : report->suites) {
    for (const JUnitCase& c : suite.cases) {
      if (c.outcome != QLatin1String("failure") && c.outcome != QLatin1String("error")) continue;
      // Case DIVIDE of class ZZMATH becomes DIVIDE^ZZMATH. The joined text is never empty, which
      // is why the check below looks at the two halves.
      const QString tag = c.name + kCaretDelimiter + c.classname;
      // The run's own cases ("(closing call)", "(run)") are no tags.
      if (c.name.isEmpty() || c.classname.isEmpty() || c.classname.startsWith(u'(') || failed.tags.contains(tag))
        continue;
      failed.tags << tag;
      // Reached only for a new tag, so there are never more routines than tags; the fuzz target
      // aborts if that breaks.
      if (!failed.routines.contains(c.classname)) failed.routines << c.classname;
    }
  }
  // A report without failures gives an empty FailedTags, which is not the nullopt of an unreadable
  // one.
  return failed;
}

}  // namespace quillet::cli
