#pragma once
// What the lister and the finder share in writing their request and reading
// the sectioned reply form. Every read stays inside its section and inside
// the reply, however the counts read.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "dataaccess/ledgra_objects.h"

namespace quillet {

class TMult;

namespace ledgra_reading {

inline constexpr const char* kMisc = "[Misc]";

// Field n (from 1) of a line split at "^"; empty past the end.
inline QString Field(const QStringList& fields, int n) {
  return n >= 1 && n <= fields.size() ? fields.at(n - 1) : QString();
}

// A list subscript as the server expects it: each key an M string literal,
// so "FROM,IEN" becomes "FROM","IEN".
QString Quoted(const QString& keys);
void SetKey(TMult& mult, const QString& keys, const QString& value);

// The non-empty field numbers, and the FIELDS value made of them (".01;2;").
QStringList SentFields(const QStringList& fieldNumbers);
QString FieldsText(const QStringList& fieldNumbers);

// Stores `value` as the field's internal or external value, with the
// record's IENS (IEN + "," + the parent IENS).
void StoreValue(TLedgraRecordObj& record, const QString& field, const QString& parentIens,
                const QString& value, bool internal);

// Where the sections of a sectioned reply stand.
struct Layout {
  int idBegin = -1;
  int idEnd = -1;  // the end marker, or the reply's size
  QStringList idFields;
  int idCount = 0;
  int ixBegin = -1;
  int ixEnd = -1;
  int ixCount = 0;
  int ienBegin = -1;
  int widBegin = -1;
};
// Reads the layout from line `from` on. Counts that are not integers raise
// EConvertError.
Layout ReadLayout(const QStringList& lines, int from, bool withIndexValues);

// The `count` lines of record j (from 1) in a block section beginning at
// `begin`, none at or past `end`.
QStringList RecordBlock(const QStringList& lines, int begin, int end, int count, int j);

// Appends each WID block's lines to the write identifiers of the record with
// that IEN (the first of `records` with it).
void LoadWriteIds(const QStringList& lines, int widBegin,
                  const std::vector<std::pair<QString, TLedgraRecordObj*>>& records);

// The display line of a record.
QString DisplayLine(const TLedgraRecordObj& record, const QStringList& displayFields, bool internal);

}  // namespace ledgra_reading
}  // namespace quillet
