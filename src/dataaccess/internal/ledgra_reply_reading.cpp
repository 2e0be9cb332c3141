/*
 * Builds the subscripts and field lists of a request and cuts a sectioned reply into records.
 * ReadLayout finds the sections and their counts; RecordBlock and LoadWriteIds work from line
 * positions of that kind, and StoreValue and DisplayLine fill and show the records. Positions are
 * indexes into the whole reply, with -1 for a section that was not found. Nothing is kept between
 * calls.
 */
#include "dataaccess/internal/ledgra_reply_reading.h"

#include <QHash>

#include "dataaccess/ledgra_access.h"
#include "wire/params.h"

namespace quillet::ledgra_reading {

namespace {
int IndexFrom(const QStringList& lines, const char* marker, int from) {
  return int(lines.indexOf(QLatin1String(marker), from));
}
// Searches after the begin marker; without an end marker the section runs to the end of the reply.
int EndOf(const QStringList& lines, const char* marker, int begin) {
  const int end = int(lines.indexOf(QLatin1String(marker), begin + 1));
  return end < 0 ? int(lines.size()) : end;
}
}  // namespace

QString Quoted(const QString& keys) {
  QStringList parts;
  for (const QString& k : keys.split(QLatin1Char(','))) parts << QLatin1Char('"') + k + QLatin1Char('"');
  return parts.join(QLatin1Char(','));
}

void SetKey(TMult& mult, const QString& keys, const QString& value) {
  mult.SetMultArray(Quoted(keys), value);
}

QStringList SentFields(const QStringList& fieldNumbers) {
  QStringList out;
  for (const QString& f : fieldNumbers)
    if (!f.isEmpty()) out << f;
  return out;
}

QString FieldsText(const QStringList& fieldNumbers) {
  QString text;
  for (const QString& f : SentFields(fieldNumbers)) text += f + QLatin1Char(';');
  return text;
}

// With IEN 5 and parent "1," the IENS is "5,1,"; with an empty parent it is "5,".
void StoreValue(TLedgraRecordObj& record, const QString& field, const QString& parentIens,
                const QString& value, bool internal) {
  TLedgraFieldObj& f = record.FieldFor(field);
  f.SetLedgraField(field);
  f.SetIENS(record.IEN() + QLatin1Char(',') + parentIens);
  if (internal)
    f.SetLedgraDBInternal(value);
  else
    f.SetLedgraDBExternal(value);
}

Layout ReadLayout(const QStringList& lines, int from, bool withIndexValues) {
  Layout l;
  l.idBegin = IndexFrom(lines, "BEGIN_IDVALUES", from);
  if (l.idBegin >= 0) {
    l.idEnd = EndOf(lines, "END_IDVALUES", l.idBegin);
    // The line after the marker is the header: ".01;2^6" gives the fields .01 and 2 and a count of
    // 6. The test keeps the end marker of an empty section from being read as a header, where its
    // count would raise an error.
    if (l.idBegin + 1 < l.idEnd) {
      const QStringList header = lines.at(l.idBegin + 1).split(QLatin1Char('^'));
      l.idFields = Field(header, 1).split(QLatin1Char(';'));
      l.idCount = ReplyCount(Field(header, 2));
    }
  }
  if (withIndexValues) {
    l.ixBegin = IndexFrom(lines, "BEGIN_IXVALUES", from);
    if (l.ixBegin >= 0) {
      l.ixEnd = EndOf(lines, "END_IXVALUES", l.ixBegin);
      if (l.ixBegin + 1 < l.ixEnd) l.ixCount = ReplyCount(lines.at(l.ixBegin + 1));
    }
  }
  l.ienBegin = IndexFrom(lines, "BEGIN_IENs", from);
  l.widBegin = IndexFrom(lines, "BEGIN_WIDVALUES", from);
  return l;
}

QStringList RecordBlock(const QStringList& lines, int begin, int end, int count, int j) {
  QStringList out;
  const qint64 first = qint64(begin) + 2 + qint64(count) * (j - 1);
  for (qint64 i = 0; i < count; ++i) {
    const qint64 at = first + i;
    if (at >= end) break;
    out << lines.at(int(at));
  }
  return out;
}

void LoadWriteIds(const QStringList& lines, int widBegin,
                  const std::vector<std::pair<QString, TLedgraRecordObj*>>& records) {
  const int end = EndOf(lines, "END_WIDVALUES", widBegin);
  // QHash::insert replaces an existing entry, so the contains test is what keeps the first record
  // of a repeated IEN.
  QHash<QString, TLedgraRecordObj*> byIen;
  byIen.reserve(qsizetype(records.size()));
  for (const auto& [ien, r] : records)
    if (!byIen.contains(ien)) byIen.insert(ien, r);
  for (int k = widBegin + 1; k < end; ++k) {
    const QStringList f = lines.at(k).split(QLatin1Char('^'));
    if (Field(f, 1) != QLatin1String("WID")) continue;
    TLedgraRecordObj* record = byIen.value(Field(f, 2));
    const int n = ReplyCount(Field(f, 3));
    // The text lines are consumed even when no record has the IEN; otherwise the outer loop would
    // examine them as headers. A count that is too large stops at the section's end.
    for (int i = 0; i < n && k + 1 < end; ++i) {
      ++k;
      if (record) record->LedgraWIDValues() << lines.at(k);
    }
  }
}

// A field the record does not hold is left out together with its separator, so later values move
// left.
QString DisplayLine(const TLedgraRecordObj& record, const QStringList& displayFields, bool internal) {
  QStringList values;
  for (const QString& fld : displayFields)
    if (const TLedgraFieldObj* f = record.GetField(fld))
      values << (internal ? f->LedgraDBInternal() : f->LedgraDBExternal());
  return values.join(QStringLiteral("    "));
}

}  // namespace quillet::ledgra_reading
