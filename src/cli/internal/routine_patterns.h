#pragma once
// Routines named by pattern or by file: a --routine with a glob (*, ?, [...])
// stands for the routines of the server that it matches, where the server
// lists its routines (the devserver's "utQUILLET-DEV ROUTINES"); a
// --routines-from file names routines one a line, '#' starting a comment.

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "runner/test_listing.h"

namespace quillet::cli {

class Session;

// Whether a --routine value is a pattern: M routine names hold none of * ? [.
bool IsRoutinePattern(const QString& name);

// The routine names of a --routines-from file, in its order. Nullopt with
// *error when it cannot be read, names none, or holds what is no name.
std::optional<QStringList> ReadRoutineFile(const QString& path, QString* error);

// Each pattern among `requests` replaced, where it stands, by the server's
// routines that it matches (sorted). Returns 0, or an exit status with the
// reason on standard error: 2 for a server that cannot list its routines,
// 4 for a pattern that matches none, 3 for a failed call; `reason` gets that
// line for the reports.
int ExpandRoutinePatterns(Session& session, QVector<ListingRequest>& requests, QString& reason);

}  // namespace quillet::cli
