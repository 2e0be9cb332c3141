#pragma once
// The answers of the M driver routine (QDRIVER), read from its output. An
// answer is framed by lines holding a marker the engine chose, so text a test
// writes outside an answer is skipped; inside one, every field carries its
// length, so messages may hold any byte (line breaks, "^", the marker).
//
//   <marker>
//   <tests> <failures> <errors> <rows>
//   <n>:<type><n>:<message><n>:<extra>      one line per row
//   <marker>.

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillet::devserver {

struct DriverRow {
  QString type;  // "Failure" or "Error"
  QString message;
  QString extra;
};

struct DriverAnswer {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  QList<DriverRow> rows;
};

enum class AnswerStatus { Complete, NeedMore, Bad };

// Looks for the first whole answer in `buffer`. On Complete, `*consumed`
// is the number of bytes up to and including its closing line.
AnswerStatus ParseDriverAnswer(const QByteArray& buffer, const QByteArray& marker,
                               DriverAnswer* answer, qsizetype* consumed);

// True when `buffer` holds the driver's start-up line ("<marker> ready").
bool HasReadyLine(const QByteArray& buffer, const QByteArray& marker, qsizetype* consumed);

}  // namespace quillet::devserver
