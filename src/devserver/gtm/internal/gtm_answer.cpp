#include "devserver/gtm/internal/gtm_answer.h"

#include "devserver/gtm/internal/gtm_routine_source.h"

namespace quillet::devserver {
namespace {

// Position just after the first line of `buffer` that is exactly `line`,
// searching from `from`; -1 when there is none (yet).
qsizetype AfterLine(const QByteArray& buffer, const QByteArray& line, qsizetype from = 0) {
  const QByteArray whole = line + '\n';
  qsizetype at = from;
  for (;;) {
    at = buffer.indexOf(whole, at);
    if (at < 0) return -1;
    if (at == 0 || buffer[at - 1] == '\n') return at + whole.size();
    at += 1;
  }
}

// Reads "<digits>:<that many bytes>" at *pos.
AnswerStatus ReadField(const QByteArray& buffer, qsizetype* pos, QString* field) {
  qsizetype i = *pos;
  qint64 length = 0;
  qsizetype digits = 0;
  while (i < buffer.size() && buffer[i] >= '0' && buffer[i] <= '9') {
    length = length * 10 + (buffer[i] - '0');
    if (length > (1 << 24)) return AnswerStatus::Bad;
    ++i;
    ++digits;
  }
  if (i == buffer.size()) return AnswerStatus::NeedMore;
  if (digits == 0 || buffer[i] != ':') return AnswerStatus::Bad;
  ++i;
  if (buffer.size() - i < length) return AnswerStatus::NeedMore;
  *field = DecodeMText(buffer.mid(i, length));
  *pos = i + length;
  return AnswerStatus::Complete;
}

}  // namespace

bool HasReadyLine(const QByteArray& buffer, const QByteArray& marker, qsizetype* consumed) {
  const qsizetype after = AfterLine(buffer, marker + " ready");
  if (after < 0) return false;
  *consumed = after;
  return true;
}

AnswerStatus ParseDriverAnswer(const QByteArray& buffer, const QByteArray& marker,
                               DriverAnswer* answer, qsizetype* consumed) {
  qsizetype pos = AfterLine(buffer, marker);
  if (pos < 0) return AnswerStatus::NeedMore;

  const qsizetype countsEnd = buffer.indexOf('\n', pos);
  if (countsEnd < 0) return AnswerStatus::NeedMore;
  const QList<QByteArray> counts = buffer.mid(pos, countsEnd - pos).split(' ');
  if (counts.size() != 4) return AnswerStatus::Bad;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = counts[i].toInt(&ok);
    if (!ok || values[i] < 0) return AnswerStatus::Bad;
  }
  pos = countsEnd + 1;

  DriverAnswer result;
  result.tests = values[0];
  result.failures = values[1];
  result.errors = values[2];
  for (int r = 0; r < values[3]; ++r) {
    DriverRow row;
    for (QString* field : {&row.type, &row.message, &row.extra}) {
      const AnswerStatus s = ReadField(buffer, &pos, field);
      if (s != AnswerStatus::Complete) return s;
    }
    if (pos == buffer.size()) return AnswerStatus::NeedMore;
    if (buffer[pos] != '\n') return AnswerStatus::Bad;
    ++pos;
    result.rows.append(row);
  }

  const QByteArray closing = marker + ".\n";
  if (buffer.size() - pos < closing.size()) {
    return closing.startsWith(buffer.mid(pos)) ? AnswerStatus::NeedMore : AnswerStatus::Bad;
  }
  if (buffer.mid(pos, closing.size()) != closing) return AnswerStatus::Bad;
  *answer = result;
  *consumed = pos + closing.size();
  return AnswerStatus::Complete;
}

}  // namespace quillet::devserver
