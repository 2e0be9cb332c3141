#include "runner/tag_result.h"

#include "platform/exception.h"
#include "runner/test_listing.h"
#include "wire/m_text.h"

namespace quillet {

QString FailureRow::shortMessage() const {
  if (extra.isEmpty()) return message;
  return message.left(message.size() - kNameSeparator.size() - extra.size());
}

bool FailureRow::isError() const { return errorType.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0; }

TagVerdict TagResult::verdict() const {
  if (errors >= 1) return kTagErrored;
  if (failures >= 1) return kTagFailed;
  return kTagPassed;
}

int ReadCountField(const QString& field, const QString& fieldName, const QString& what) {
  if (field.isEmpty()) return 0;
  // Leading blanks, an optional sign, then digits only; trailing text is an
  // error, so a garbled count is refused instead of read as another number.
  qsizetype i = 0;
  while (i < field.size() && (field.at(i) == u' ' || field.at(i) == u'\t')) ++i;
  const qsizetype numberStart = i;
  if (i < field.size() && (field.at(i) == u'-' || field.at(i) == u'+')) ++i;
  bool digits = i < field.size();
  for (; digits && i < field.size(); ++i) digits = field.at(i) >= u'0' && field.at(i) <= u'9';
  bool ok = false;
  const int value = digits ? QStringView(field).mid(numberStart).toInt(&ok, 10) : 0;
  if (!ok) {
    QString text = QStringLiteral("'%1' is not a valid integer value (the %2 count").arg(field, fieldName);
    if (!what.isEmpty()) text += QStringLiteral(" in the result of %1").arg(what);
    throw EConvertError(text + QStringLiteral(")"));
  }
  return value;
}

TagResult ReadTagResultReply(const QStringList& lines, const QString& delimiter, const QString& what) {
  TagResult result;
  if (lines.isEmpty()) return result;
  const QString& first = lines.first();
  result.tests = ReadCountField(Piece(first, delimiter, 1), QStringLiteral("tests"), what);
  result.failures = ReadCountField(Piece(first, delimiter, 2), QStringLiteral("failures"), what);
  result.errors = ReadCountField(Piece(first, delimiter, 3), QStringLiteral("errors"), what);

  // With "~~^~~" field 1 is already TAG^ROUTINE; with "^" it is split in two,
  // so everything after it shifts by one.
  const bool caret = delimiter == kCaretDelimiter;
  const int shift = caret ? 1 : 0;
  // A failure row is the server saying that a test failed. When the counts
  // say nothing failed, the rows are counted instead (an "Error" row as an
  // error, any other as a failure), so a reply that lists a failure never
  // reads as a pass in the totals, the marks or a report. An empty line says
  // nothing and is not counted.
  int rowFailures = 0, rowErrors = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    FailureRow row;
    row.tagRoutine = caret ? Piece(line, delimiter, 1) + kCaretDelimiter + Piece(line, delimiter, 2)
                           : Piece(line, delimiter, 1);
    row.errorType = Piece(line, delimiter, 2 + shift);
    row.message = Piece(line, delimiter, 3 + shift);
    row.extra = Piece(line, delimiter, 4 + shift);
    if (!row.extra.isEmpty()) row.message += kNameSeparator + row.extra;
    if (!line.isEmpty()) ++(row.isError() ? rowErrors : rowFailures);
    result.rows.append(row);
  }
  if (result.failures < 1 && result.errors < 1 && rowFailures + rowErrors > 0) {
    result.failures = rowFailures;
    result.errors = rowErrors;
  }
  return result;
}

}  // namespace quillet
