#pragma once
// One tag's result as the server reports it to "utQUILLET-TEST NEXT": the
// counts of the first line and one failure row per further line, read with the
// delimiter the listing chose.

#include <QString>
#include <QStringList>
#include <QVector>

namespace quillet {

// A row of the failure list.
struct FailureRow {
  QString tagRoutine;  // "TAG^ROUTINE"
  QString errorType;
  QString message;     // message, then " - " and the extra text when there is one
  QString extra;       // the extra text alone (already part of `message`)

  // The message without its extra text.
  QString shortMessage() const;
  // Whether the row reports an M error (type "Error", in any letter case)
  // rather than a failed assertion.
  bool isError() const;
  // `extra` is part of `message`, so comparing the message compares it too.
  bool operator==(const FailureRow& o) const {
    return tagRoutine == o.tagRoutine && errorType == o.errorType && message == o.message;
  }
};

enum TagVerdict : int { kTagPassed = 0, kTagFailed = 1, kTagErrored = 2 };

struct TagResult {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  QVector<FailureRow> rows;

  // Errors win over failures; counts below 1 do not count.
  TagVerdict verdict() const;
};

// Reads a reply. An empty reply is a pass with no rows; empty or missing count
// fields are 0. Rows under counts of no failure and no error are counted in
// their place, one failure (or error, for type "Error") for each line that is
// not empty. A count that is not a decimal integer raises EConvertError
// naming the field; `what` (e.g. "T1^ZZUTX") goes into that message.
TagResult ReadTagResultReply(const QStringList& lines, const QString& delimiter,
                             const QString& what = {});

// Reads one count field: empty is 0, otherwise an optionally signed decimal
// integer that fits an int, leading blanks allowed; anything else raises
// EConvertError.
int ReadCountField(const QString& field, const QString& fieldName, const QString& what);

}  // namespace quillet
