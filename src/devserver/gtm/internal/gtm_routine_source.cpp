#include "devserver/gtm/internal/gtm_routine_source.h"

#include <QStringDecoder>

#include "wire/ansi_text.h"

namespace quillet::devserver {
namespace {

constexpr int kMaxNameLength = 31;

bool IsAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsLineStart(QChar c) { return c == u' ' || c == u'\t'; }

// Length of the name at the start of `line` (0 when there is none).
qsizetype NameLength(const QString& line) {
  if (line.isEmpty()) return 0;
  qsizetype i = 0;
  if (IsAsciiDigit(line[0])) {
    while (i < line.size() && IsAsciiDigit(line[i])) ++i;
    return i;
  }
  if (line[0] != u'%' && !IsAsciiLetter(line[0])) return 0;
  ++i;
  while (i < line.size() && (IsAsciiLetter(line[i]) || IsAsciiDigit(line[i]))) ++i;
  return i;
}

// The comment of a line from `from` on: the text after the first ";" that is
// not inside a string literal, or a null string when there is none.
QString CommentFrom(const QString& line, qsizetype from) {
  bool inString = false;
  for (qsizetype i = from; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u'"') {
      inString = !inString;  // a doubled quote toggles twice and stays inside
    } else if (c == u';' && !inString) {
      return line.mid(i + 1);
    }
  }
  return QString();
}

struct LabelLine {
  QString label;
  qsizetype bodyStart = 0;  // where the line's commands (and comment) begin
};

// The label of a source line, when it has one followed by its formal list
// (if any) and then the line start (blanks or a tab) or the end of the line.
bool ReadLabel(const QString& line, LabelLine* out) {
  const qsizetype n = NameLength(line);
  if (n == 0) return false;
  qsizetype i = n;
  if (i < line.size() && line[i] == u'(') {
    const qsizetype close = line.indexOf(u')', i);
    if (close < 0) return false;
    i = close + 1;
  }
  if (i < line.size() && !IsLineStart(line[i])) return false;
  out->label = line.left(n);
  out->bodyStart = i;
  return true;
}

// Whether a line holds something GT.M runs: a formal list, or commands
// after the line start and any level dots (a comment alone runs nothing).
bool HoldsCode(const QString& line, const LabelLine* label) {
  qsizetype i = 0;
  if (label) {
    if (label->bodyStart > label->label.size()) return true;  // a formal list
    i = label->bodyStart;
  } else if (line.isEmpty() || !IsLineStart(line[0])) {
    return false;
  }
  while (i < line.size() && (IsLineStart(line[i]) || line[i] == u'.')) ++i;
  return i < line.size() && line[i] != u';';
}

}  // namespace

bool IsMRoutineName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxNameLength) return false;
  if (IsAsciiDigit(name[0])) return false;
  return NameLength(name) == name.size();
}

bool IsMLabel(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxNameLength) return false;
  return NameLength(name) == name.size();
}

QString RoutineFileName(const QString& routine) {
  QString file = routine;
  if (file.startsWith(u'%')) file[0] = u'_';
  return file + QStringLiteral(".m");
}

QString DecodeMText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return FromAnsi(bytes);
}

RoutineSource ParseRoutineSource(const QString& text) {
  RoutineSource source;
  const QStringList lines = text.split(u'\n');
  // A trailing line break ends the last line; it starts no line of its own.
  const qsizetype count = lines.size() - (lines.last().isEmpty() ? 1 : 0);
  for (qsizetype number = 0; number < count; ++number) {
    QString line = lines[number];
    if (line.endsWith(u'\r')) line.chop(1);
    LabelLine label;
    const bool hasLabel = ReadLabel(line, &label);
    if (HoldsCode(line, hasLabel ? &label : nullptr)) source.codeLines.append(int(number) + 1);
    if (number == 0) {
      if (hasLabel) source.labels.insert(label.label, 0);
      source.description = CommentFrom(line, hasLabel ? label.bodyStart : 0).trimmed();
      continue;
    }
    if (!hasLabel || source.labels.contains(label.label)) continue;
    source.labels.insert(label.label, int(number));
    const QString comment = CommentFrom(line, label.bodyStart).trimmed();
    static const QString kMarker = QStringLiteral("test:");
    if (comment.startsWith(kMarker, Qt::CaseInsensitive)) {
      source.tags.append({label.label, comment.mid(kMarker.size()).trimmed()});
    }
  }
  return source;
}

}  // namespace quillet::devserver
