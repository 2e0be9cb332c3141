#pragma once
// The records of the M driver routine (QDRIVER), read from its record
// channel. A record is one line, "<pid> <kind>", then for the kinds that
// carry text " " and two fields, each written as its length, ":" and that
// many bytes, so a message may hold any byte (line breaks, "^"):
//
//   <pid> S                          the driver is ready
//   <pid> P                          an assertion passed
//   <pid> F <n>:<message><n>:<extra> an assertion failed
//   <pid> E <n>:<message><n>:<extra> an M error
//   <pid> C <routine> <label> <offset> <count>   lines a tag ran
//   <pid> D                          the tag is over
//
// A tag's answer is what its records add up to; it is kept as the records
// come, so a tag cut short still has every row it recorded.

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillet::devserver {

struct DriverRecord {
  qint64 pid = 0;
  char kind = 0;      // 'S', 'P', 'F', 'E', 'C' or 'D'
  QString message;    // F, E
  QString extra;      // F, E
  QString routine;    // C
  QString label;      // C
  int offset = 0;     // C: lines after the label
  qint64 count = 0;   // C: times the line ran
};

enum class RecordStatus { Complete, NeedMore, Bad };

// Reads the record at `*pos` of `buffer`; on Complete `*pos` is just after it.
RecordStatus ReadDriverRecord(const QByteArray& buffer, qsizetype* pos, DriverRecord* record);

struct DriverRow {
  QString type;  // "Failure" or "Error"
  QString message;
  QString extra;
};

// One tag's outcome, added up from its P, F and E records.
struct DriverAnswer {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  QList<DriverRow> rows;

  void Add(const DriverRecord& record);
  void AddError(const QString& message);
};

}  // namespace quillet::devserver
