/*
 * Turns M-style subscript text into searchable keys and assembles replies from data lines, errors
 * and help. LedgraKeys parses the entry names once, at construction, and its lookups then scan the
 * parsed items in the order sent. LedgraReply collects its three kinds of content separately;
 * Finish joins them and sanitizes the joined list last, so error and help texts pass through the
 * same filter as data.
 */
#include "devserver/ledgra/ledgra_reply.h"

#include "devserver/ledgra/ledgra_model.h"

namespace quillet::devserver {

namespace {

// The lengths must agree, so {FROM} does not match {FROM, IEN}; a shared prefix is not a hit.
bool SameKey(const QStringList& a, const QStringList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].compare(b[i], Qt::CaseInsensitive) != 0) return false;
  }
  return true;
}

}  // namespace

// Reads one subscript per turn, quoted or plain. The text "A""B",2 gives {A"B, 2}: the doubled
// quote adds one quote character, the next lone quote closes the part, and the comma starts the
// second.
QStringList ParseSubscripts(const QString& text) {
  QStringList out;
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Empty text yields one empty subscript, so a parsed key has at least one element.
  if (n == 0) return {QString()};
  while (i <= n) {
    QString part;
    if (i < n && text[i] == QLatin1Char('"')) {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == QLatin1Char('"')) {
          if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
            part += QLatin1Char('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        part += text[i++];
      }
      // A quote left open, or text after the closing quote as in "A"B, makes the whole input one
      // subscript; parts already collected in out are dropped.
      if (!closed || (i < n && text[i] != QLatin1Char(','))) return {text};
    } else {
      while (i < n && text[i] != QLatin1Char(',')) part += text[i++];
    }
    out << part;
    if (i >= n) break;
    ++i;  // the comma
    if (i == n) return {text};  // a trailing comma is not a subscript list
  }
  return out;
}

LedgraKeys::LedgraKeys(const QList<QPair<QString, QString>>& entries) {
  for (const auto& e : entries) items_.append({ParseSubscripts(e.first), e.second});
}

// When a key was sent twice the first entry wins. An entry with an empty value looks the same as
// an absent one, so use Has to tell them apart.
QString LedgraKeys::Value(const QStringList& key) const {
  for (const Item& it : items_) {
    if (SameKey(it.key, key)) return it.value;
  }
  return QString();
}

bool LedgraKeys::Has(const QStringList& key) const {
  for (const Item& it : items_) {
    if (SameKey(it.key, key)) return true;
  }
  return false;
}

QList<QPair<QString, QString>> LedgraKeys::Single() const {
  QList<QPair<QString, QString>> out;
  for (const Item& it : items_) {
    if (it.key.size() == 1) out.append({it.key[0], it.value});
  }
  return out;
}

QList<QPair<QString, QString>> LedgraKeys::Under(const QString& first) const {
  QList<QPair<QString, QString>> out;
  for (const Item& it : items_) {
    if (it.key.size() == 2 && it.key[0].compare(first, Qt::CaseInsensitive) == 0) {
      out.append({it.key[1], it.value});
    }
  }
  return out;
}

QString HeaderField(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('^'), QLatin1Char(' '));
  return out;
}

// The second text line appears only when a value was received, so the text count in the error
// header is 1 or 2.
void LedgraReply::BadParameter(const QString& name, const QString& value) {
  LedgraError e{
      .number = ledgra_error::kBadParameter,
      .params = {QStringLiteral("1^") + name},
      .text = {QStringLiteral("The input parameter that identifies the %1 is missing or invalid.")
                   .arg(name)}};
  if (!value.isEmpty()) e.text << QStringLiteral("The value received was '%1'.").arg(value);
  AddError(std::move(e));
}

void LedgraReply::BadFlags(const QString& flags, const QString& file) {
  AddError({.number = ledgra_error::kBadFlags,
            .file = file,
            .params = {QStringLiteral("1^") + flags},
            .text = {QStringLiteral("The passed flag(s) '%1' are unknown or inconsistent.")
                         .arg(flags)}});
}

void LedgraReply::NoFile(const QString& file) {
  AddError({.number = ledgra_error::kNoFile,
            .file = file,
            .params = {QStringLiteral("FILE^") + file},
            .text = {QStringLiteral("File #%1 does not exist.").arg(file)}});
}

void LedgraReply::NoField(const QString& file, const QString& field) {
  AddError({.number = ledgra_error::kNoField,
            .file = file,
            .field = field,
            .params = {QStringLiteral("FILE^") + file, QStringLiteral("FIELD^") + field},
            .text = {QStringLiteral("File #%1 does not contain a field %2.").arg(file, field)}});
}

void LedgraReply::NoEntry(const QString& file, const QString& iens) {
  AddError({.number = ledgra_error::kNoEntry,
            .file = file,
            .iens = iens,
            .params = {QStringLiteral("FILE^") + file, QStringLiteral("IENS^") + iens},
            .text = {QStringLiteral("The entry %1 does not exist in file #%2.").arg(iens, file)}});
}

void AppendHelpSection(QStringList& lines, const QList<LedgraHelpEntry>& entries) {
  lines << QLatin1String(ledgra_marker::kBeginHelp);
  for (const LedgraHelpEntry& h : entries) {
    // The count tells a reader how many lines belong to this entry, so it must equal what the next
    // statement appends.
    lines << HeaderField(h.file) + '^' + HeaderField(h.field) + '^' + HeaderField(h.flags) + '^' +
                 QString::number(h.lines.size());
    lines << h.lines;
  }
  lines << QLatin1String(ledgra_marker::kEndHelp);
}

void AppendErrorsSection(QStringList& lines, const QList<LedgraError>& errors) {
  if (errors.isEmpty()) return;
  lines << QLatin1String(ledgra_marker::kBeginErrors);
  for (const LedgraError& e : errors) {
    // The text count stands third from the left of the params count, yet params are written before
    // text. NoFile("9") gives 401^1^9^^^1, then FILE^9, then the sentence.
    lines << HeaderField(e.number) + '^' + QString::number(e.text.size()) + '^' +
                 HeaderField(e.file) + '^' + HeaderField(e.iens) + '^' + HeaderField(e.field) +
                 '^' + QString::number(e.params.size());
    lines << e.params << e.text;
  }
  lines << QLatin1String(ledgra_marker::kEndErrors);
}

// Characters are replaced one for one and no line is added or removed, so the counts already
// written in section headers stay right.
QStringList SanitizeLines(QStringList lines) {
  for (QString& line : lines) {
    for (QChar& c : line) {
      if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char(' ');
    }
  }
  return lines;
}

QStringList LedgraReply::Finish() const {
  QStringList out = lines_;
  AppendErrorsSection(out, errors_);
  if (!help_.isEmpty()) AppendHelpSection(out, help_);
  return SanitizeLines(std::move(out));
}

}  // namespace quillet::devserver
