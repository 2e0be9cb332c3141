/*
 * Turns routine names given by file or by glob into listing requests. ReadRoutineFile accepts
 * names and patterns alike and needs no server; ExpandRoutinePatterns later asks the signed-on
 * server for its routine names and puts the matches in the place of each pattern. IsRoutinePattern
 * decides which requests that concerns.
 */
#include "cli/internal/routine_patterns.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "cli/cli_options.h"
#include "cli/internal/session.h"
#include "cli/internal/tag_selection.h"
#include "runner/dev_procedures.h"
#include "cli/internal/terminal.h"

namespace quillet::cli {

bool IsRoutinePattern(const QString& name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) { return c == u'*' || c == u'?' || c == u'['; });
}

std::optional<QStringList> ReadRoutineFile(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  // The first alternative must match the whole line; the second accepts a line with a glob
  // character anywhere, leaving its check to the matching against the server's names.
  static const QRegularExpression name(QStringLiteral("^[%A-Za-z][A-Za-z0-9]*$|[*?\\[]"));
  QStringList names;
  int number = 0;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    // Blank and comment lines count too, so the number in the message is the line's place in the
    // file.
    ++number;
    QString line = QString::fromUtf8(raw);
    // Cut before trimming, so "UTA # slow" leaves "UTA"; trimming also takes the carriage return
    // of a CRLF file.
    if (const qsizetype hash = line.indexOf(u'#'); hash >= 0) line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    if (!name.match(line).hasMatch()) {
      *error = QStringLiteral("%1, line %2: '%3' is not a routine name").arg(path).arg(number).arg(Printable(line));
      return std::nullopt;
    }
    names << line;
  }
  if (names.isEmpty()) {
    *error = QStringLiteral("%1 names no routine (one a line; # starts a comment)").arg(path);
    return std::nullopt;
  }
  return names;
}

// `requests` is assigned at the very end, so it is unchanged on every error return.
int ExpandRoutinePatterns(Session& session, QVector<ListingRequest>& requests, QString& reason) {
  const bool any = std::any_of(requests.begin(), requests.end(), [](const ListingRequest& r) {
    return r.remoteProcedure == kLoadProcedure && IsRoutinePattern(r.parameter);
  });
  // Without a pattern the server is not asked, so one that cannot list its routines still serves
  // plain names.
  if (!any) return kExitPassed;
  TRPCBroker& broker = session.broker();
  QStringList names;
  try {
    broker.CreateContext(kTestContext);
    std::optional<QStringList> listed = ServerRoutineNames(broker);
    if (!listed) {
      reason = QStringLiteral("this server cannot list routines; name them (--routine with a pattern needs a server "
                              "that lists its routines, such as quillet-devserver)");
      Err(QStringLiteral("quillet-cli: ") + reason);
      return kExitUsage;
    }
    names = *std::move(listed);
  } catch (const std::exception& e) {
    const FailureLine failure = session.Describe(e, QStringLiteral("the listing of the server's routines"));
    session.Report(failure);
    reason = failure.text;
    return kExitBroken;
  }
  QVector<ListingRequest> expanded;
  for (const ListingRequest& r : requests) {
    // Other procedures' requests, such as a group's, pass through even if their parameter holds a
    // glob character.
    if (r.remoteProcedure != kLoadProcedure || !IsRoutinePattern(r.parameter)) {
      expanded << r;
      continue;
    }
    int matched = 0;
    for (const QString& name : names) {
      if (!GlobMatches(r.parameter, name)) continue;
      // Matches are not compared with the other requests: a routine that fits two patterns is
      // requested twice.
      expanded << MakeListingRequest(name, {});
      ++matched;
    }
    // One pattern without a match ends the command, even where others matched.
    if (matched == 0) {
      reason = QStringLiteral("nothing to run: --routine %1 matches no routine of the server").arg(Printable(r.parameter));
      Err(QStringLiteral("quillet-cli: ") + reason);
      return kExitNothing;
    }
  }
  requests = expanded;
  return kExitPassed;
}

}  // namespace quillet::cli
