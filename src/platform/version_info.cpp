/*
 * Builds, finds and parses version blocks. Reading a file loads it whole and passes the bytes to
 * FindVersionInfo, which looks for the marker, cuts out the text up to the next NUL and hands it
 * to Parse. Parse and AddTranslation both store through SetValue, so entries share one normal form
 * of path, and Query puts its argument into the same form. Serialize goes the other way, from the
 * stored entries back to marker, lines and NUL.
 */
#include "platform/version_info.h"

#include <QFile>
#include <QStringList>

namespace quillet {
namespace {

// Blocks hold a few hundred bytes; anything longer is not one.
constexpr qsizetype kMaxBlockSize = 64 * 1024;

QString HexWord(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QByteArray VersionBlockMagic() {
  // Built here rather than written as one literal: otherwise every program
  // that links this reader would appear to carry a block.
  QByteArray magic("\x7E" "QLVERINFO" "\x01\n");
  magic[0] = '\x7F';
  return magic;
}

QString VersionInfoBlock::NormalPath(const QString& path) {
  const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts.join(QLatin1Char('\\')).toLower();
}

VersionInfoBlock VersionInfoBlock::Parse(const QByteArray& text) {
  VersionInfoBlock block;
  for (const QByteArray& line : text.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    // The first '=' splits the line, so a value may hold more of them; a line with nothing before
    // '=' is dropped as well.
    if (eq <= 0) continue;
    block.SetValue(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
  }
  return block;
}

QByteArray VersionInfoBlock::Serialize() const {
  QByteArray out = VersionBlockMagic();
  for (const QString& key : order_) {
    out += spelled_.value(key).toUtf8();
    out += '=';
    out += values_.value(key).toUtf8();
    out += '\n';
  }
  out += '\0';
  return out;
}

void VersionInfoBlock::SetValue(const QString& path, const QString& value) {
  const QString key = NormalPath(path);
  if (key.isEmpty()) return;
  // A repeated path keeps its first place in the order but takes the new value and spelling.
  if (!values_.contains(key)) order_ << key;
  values_.insert(key, value);
  spelled_.insert(key, QLatin1Char('\\') + path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\')));
}

void VersionInfoBlock::AddTranslation(VersionTranslation t) {
  const QString path = QStringLiteral("\\VarFileInfo\\Translation");
  // The table is one comma-separated string, so a second pair extends it: "0409 04E4" becomes
  // "0409 04E4,0407 04B0".
  QString list = Query(path).value_or(QString());
  if (!list.isEmpty()) list += QLatin1Char(',');
  list += HexWord(t.language) + QLatin1Char(' ') + HexWord(t.codePage);
  SetValue(path, list);
}

std::optional<QString> VersionInfoBlock::Query(const QString& path) const {
  const auto it = values_.constFind(NormalPath(path));
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

QList<VersionTranslation> VersionInfoBlock::Translations() const {
  QList<VersionTranslation> out;
  const QString list = Query(QStringLiteral("\\VarFileInfo\\Translation")).value_or(QString());
  for (const QString& pair : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList parts = pair.simplified().split(QLatin1Char(' '));
    if (parts.size() != 2) continue;
    bool ok1 = false, ok2 = false;
    const uint lang = parts[0].toUInt(&ok1, 16);
    const uint cp = parts[1].toUInt(&ok2, 16);
    // Checked before narrowing: 0x12345 fits a uint but would become 0x2345 in a quint16.
    if (!ok1 || !ok2 || lang > 0xFFFF || cp > 0xFFFF) continue;
    out << VersionTranslation{quint16(lang), quint16(cp)};
  }
  return out;
}

std::optional<VersionInfoBlock> FindVersionInfo(const QByteArray& bytes, qsizetype* blockSize) {
  const QByteArray magic = VersionBlockMagic();
  qsizetype from = 0;
  while (true) {
    const qsizetype at = bytes.indexOf(magic, from);
    if (at < 0) break;
    const qsizetype start = at + magic.size();
    const qsizetype end = bytes.indexOf('\0', start);
    // The limit counts the marker but not the NUL. A marker with no NUL after it, or with one too
    // far away, is passed over.
    if (end >= 0 && end - at <= kMaxBlockSize) {
      VersionInfoBlock block = VersionInfoBlock::Parse(bytes.mid(start, end - start));
      if (!block.isEmpty()) {
        if (blockSize) *blockSize = end - at + 1;
        return block;
      }
    }
    // Moving on by one byte, not past the rejected text, still finds a real marker inside it.
    from = at + 1;
  }
  if (blockSize) *blockSize = 0;
  return std::nullopt;
}

namespace {
std::optional<VersionInfoBlock> ReadFrom(const QString& file, qsizetype* size) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    if (size) *size = 0;
    return std::nullopt;
  }
  return FindVersionInfo(f.readAll(), size);
}
}  // namespace

qsizetype FileVersionInfoSize(const QString& file) {
  qsizetype size = 0;
  ReadFrom(file, &size);
  return size;
}

std::optional<VersionInfoBlock> ReadFileVersionInfo(const QString& file) { return ReadFrom(file, nullptr); }

}  // namespace quillet
