/*
 * Reads driver records from a byte buffer that may end anywhere, and adds them up into one tag's
 * answer. ReadDriverRecord takes the head apart, leaves the counted text fields to ReadField and
 * plain numbers to Number, and works on local copies: record and position are stored just before
 * Complete is returned. After NeedMore a caller can therefore append bytes and try again from the
 * same position.
 */
#include "devserver/gtm/internal/gtm_answer.h"

#include "devserver/gtm/internal/gtm_routine_source.h"

namespace quillet::devserver {
namespace {

// 16 MiB. The limit is tested after each digit, so the sum cannot overflow, and a garbled length
// is refused instead of waiting for bytes that never come.
constexpr qint64 kMaxField = qint64(1) << 24;

// Reads "<digits>:<that many bytes>" at *pos.
RecordStatus ReadField(const QByteArray& buffer, qsizetype* pos, QString* field) {
  qsizetype i = *pos;
  qint64 length = 0;
  qsizetype digits = 0;
  while (i < buffer.size() && buffer[i] >= '0' && buffer[i] <= '9') {
    length = length * 10 + (buffer[i] - '0');
    if (length > kMaxField) return RecordStatus::Bad;
    ++i;
    ++digits;
  }
  // The length itself may be cut off: "1" could still become "12:". An empty rest also lands here.
  if (i == buffer.size()) return RecordStatus::NeedMore;
  if (digits == 0 || buffer[i] != ':') return RecordStatus::Bad;
  ++i;
  if (buffer.size() - i < length) return RecordStatus::NeedMore;
  *field = DecodeMText(buffer.mid(i, length));
  *pos = i + length;
  return RecordStatus::Complete;
}

// A run of digits, as a number; false when there is none or it is too long.
bool Number(const QByteArray& text, qint64* out) {
  // Any 18 digits fit in a qint64, so the sum below needs no overflow check.
  if (text.isEmpty() || text.size() > 18) return false;
  qint64 n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

}  // namespace

RecordStatus ReadDriverRecord(const QByteArray& buffer, qsizetype* pos, DriverRecord* record) {
  const qsizetype start = *pos;
  const qsizetype space = buffer.indexOf(' ', start);
  if (space < 0) {
    // A record's head is short; a long run without a blank is no record.
    return buffer.size() - start > 24 ? RecordStatus::Bad : RecordStatus::NeedMore;
  }
  DriverRecord r;
  if (!Number(buffer.mid(start, space - start), &r.pid)) return RecordStatus::Bad;
  if (space + 1 >= buffer.size()) return RecordStatus::NeedMore;
  r.kind = buffer[space + 1];
  qsizetype i = space + 2;
  switch (r.kind) {
    case 'S':
    case 'P':
    case 'D':
      break;
    case 'F':
    case 'E': {
      if (i >= buffer.size()) return RecordStatus::NeedMore;
      if (buffer[i] != ' ') return RecordStatus::Bad;
      ++i;
      // The fields follow each other without a separator: "3:abc0:" gives the message "abc" and an
      // empty extra.
      for (QString* field : {&r.message, &r.extra}) {
        const RecordStatus s = ReadField(buffer, &i, field);
        if (s != RecordStatus::Complete) return s;
      }
      break;
    }
    case 'C': {
      const qsizetype end = buffer.indexOf('\n', i);
      if (end < 0) return buffer.size() - i > 200 ? RecordStatus::Bad : RecordStatus::NeedMore;
      const QList<QByteArray> parts = buffer.mid(i, end - i).split(' ');
      qint64 offset = 0;
      // The text starts at the blank after the kind, so " QDMATH ADD 2 3" splits into five parts,
      // the first one empty. The bound on the offset keeps the cast to int exact.
      if (parts.size() != 5 || !parts[0].isEmpty() || !Number(parts[3], &offset) ||
          !Number(parts[4], &r.count) || offset > 1'000'000) {
        return RecordStatus::Bad;
      }
      r.routine = QString::fromLatin1(parts[1]);
      r.label = QString::fromLatin1(parts[2]);
      r.offset = static_cast<int>(offset);
      i = end;
      break;
    }
    default:
      return RecordStatus::Bad;
  }
  if (i >= buffer.size()) return RecordStatus::NeedMore;
  // Without this line break the record is not complete, even when its fields are.
  if (buffer[i] != '\n') return RecordStatus::Bad;
  *record = r;
  *pos = i + 1;
  return RecordStatus::Complete;
}

// A failed assertion counts as a test too, while an M error raises errors alone. The kinds S, C
// and D leave the answer unchanged.
void DriverAnswer::Add(const DriverRecord& record) {
  switch (record.kind) {
    case 'P':
      ++tests;
      break;
    case 'F':
      ++tests;
      ++failures;
      rows.append({QStringLiteral("Failure"), record.message, record.extra});
      break;
    case 'E':
      ++errors;
      rows.append({QStringLiteral("Error"), record.message, record.extra});
      break;
    default:
      break;
  }
}

void DriverAnswer::AddError(const QString& message) {
  ++errors;
  rows.append({QStringLiteral("Error"), message, QString()});
}

}  // namespace quillet::devserver
