/*
 * Looks up and removes entries in the in-memory tables, and holds the rules for turning text into
 * stored values and back. Entries are found by file number, then the path of the parent entry,
 * then their own record number. Find, Remove and External build on these lookups. CheckInternal
 * decides whether a value is valid, using CanonicalNumber, ParseIen and IsStorableText, and
 * MCollate orders values by whether IsCanonicalNumber accepts them.
 */
#include "devserver/ledgra/ledgra_model.h"

#include <QRegularExpression>

#include <algorithm>

namespace quillet::devserver {

// Numbers are compared as text, so "3.0" does not find field "3". The pointer leads into the
// vector and is good only until the vector changes.
const LedgraFieldDef* LedgraFileDef::Field(const QString& number) const {
  for (const LedgraFieldDef& f : fields) {
    if (f.number == number) return &f;
  }
  return nullptr;
}

const LedgraXref* LedgraFileDef::Xref(const QString& name) const {
  for (const LedgraXref& x : xrefs) {
    if (x.name == name) return &x;
  }
  return nullptr;
}

const LedgraFileDef* LedgraData::File(const QString& number) const {
  auto it = files.find(number);
  return it == files.end() ? nullptr : &it->second;
}

// Null means that no table was ever made for this parent, while a table emptied by Remove is still
// returned.
const LedgraTable* LedgraData::Table(const QString& file, const LedgraPath& parent) const {
  auto f = tables.find(file);
  if (f == tables.end()) return nullptr;
  auto t = f->second.find(parent);
  return t == f->second.end() ? nullptr : &t->second;
}

LedgraTable& LedgraData::MutableTable(const QString& file, const LedgraPath& parent) {
  // Both levels are created when absent, and neither the file nor the parent entry is checked. Use
  // Table for reading, which adds nothing.
  return tables[file][parent];
}

const LedgraEntry* LedgraData::Find(const QString& file, const LedgraPath& path) const {
  if (path.empty()) return nullptr;
  // For the path {1, 5} this opens the table under parent {1} and then looks for record 5. An
  // empty path has no last element, hence the check above.
  const LedgraTable* table = Table(file, LedgraPath(path.begin(), path.end() - 1));
  if (!table) return nullptr;
  auto it = table->find(path.back());
  return it == table->end() ? nullptr : &it->second;
}

LedgraEntry* LedgraData::MutableFind(const QString& file, const LedgraPath& path) {
  // Casting const away is fine here because this method runs on a non-const object.
  return const_cast<LedgraEntry*>(static_cast<const LedgraData*>(this)->Find(file, path));
}

void LedgraData::Remove(const QString& file, const LedgraPath& path) {
  if (path.empty()) return;
  auto f = tables.find(file);
  if (f != tables.end()) {
    auto t = f->second.find(LedgraPath(path.begin(), path.end() - 1));
    if (t != f->second.end()) t->second.erase(path.back());
  }
  // Nested subfiles are included because their parent paths also begin with `path`. Removing {1}
  // drops the table at {1} in a direct subfile and those at {1, 5} one level deeper.
  for (const QString& sub : Descendants(file)) {
    auto s = tables.find(sub);
    if (s == tables.end()) continue;
    // Paths under `path` start with it, so they sort together from it on.
    for (auto it = s->second.lower_bound(path); it != s->second.end();) {
      const LedgraPath& parent = it->first;
      // The size test comes first so that the comparison does not read past a shorter path. For
      // {1}, the walk stops at {2}.
      if (parent.size() < path.size() || !std::equal(path.begin(), path.end(), parent.begin())) break;
      it = s->second.erase(it);
    }
  }
}

namespace {

// Pointers may lead through the .01 of another file; the walk is bounded so
// that a loop of pointers in a config cannot run forever.
QString ExternalOf(const LedgraData& data, const LedgraFieldDef& field, const QString& internal,
                   int depth) {
  switch (field.type) {
    case LedgraFieldType::Set:
      for (const auto& code : field.codes) {
        if (code.first == internal) return code.second;
      }
      return internal;
    case LedgraFieldType::Pointer: {
      const std::optional<qint64> ien = ParseIen(internal);
      const LedgraFileDef* target = data.File(field.pointsTo);
      // The first call has depth 0, so up to nine pointers are followed before the raw value is
      // given back.
      if (!ien || !target || depth > 8) return internal;
      const LedgraEntry* entry = data.Find(field.pointsTo, {*ien});
      const LedgraFieldDef* name = target->Field(QStringLiteral(".01"));
      // A pointer to an entry that is gone shows as empty text, unlike text that is no record
      // number, which is returned unchanged.
      if (!entry || !name) return QString();
      return ExternalOf(data, *name, entry->values.value(name->number), depth + 1);
    }
    default:
      return internal;
  }
}

}  // namespace

QString LedgraData::External(const LedgraFieldDef& field, const QString& internal) const {
  return ExternalOf(*this, field, internal, 0);
}

QStringList LedgraData::Descendants(const QString& file) const {
  QStringList out;
  const LedgraFileDef* def = File(file);
  if (!def) return out;
  for (const LedgraFieldDef& f : def->fields) {
    if (f.type != LedgraFieldType::Multiple) continue;
    out << f.subfile;
    // Each subfile is followed at once by its own subfiles, and the recursion ends at files
    // without Multiple fields.
    out << Descendants(f.subfile);
  }
  return out;
}

bool IsReplyMarker(const QString& text) {
  using namespace ledgra_marker;
  // A marker added to the header must be added here too, or values equal to it could be stored.
  // Only a whole match counts: "see [Misc]" is allowed.
  static const char* const kAll[] = {
      kBeginHelp,     kEndHelp,     kBeginErrors,   kEndErrors,  kBeginData,     kEndData,
      kMisc,          kData,        kBeginIdValues, kEndIdValues, kBeginIxValues, kEndIxValues,
      kBeginIens,     kEndIens,     kBeginWidValues, kEndWidValues};
  for (const char* m : kAll) {
    if (text == QLatin1String(m)) return true;
  }
  return false;
}

bool IsCanonicalNumber(const QString& text) {
  // By hand rather than by pattern: index ordering calls this for every value.
  qsizetype i = 0;
  const qsizetype n = text.size();
  if (n == 0) return false;
  // Zero is accepted here because the leading-zero rule below would refuse it.
  if (text == QLatin1String("0")) return true;
  if (text[0] == QLatin1Char('-')) ++i;
  if (i == n) return false;
  // The loops test for codes below 128 because isDigit also accepts digits of other scripts.
  const qsizetype wholeStart = i;
  while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
  const qsizetype wholeLen = i - wholeStart;
  // Refuses "007", "-0" and also "0.5", whose canonical form is ".5".
  if (wholeLen > 0 && text[wholeStart] == QLatin1Char('0')) return false;
  if (i == n) return wholeLen > 0;
  if (text[i] != QLatin1Char('.')) return false;
  ++i;
  const qsizetype fracStart = i;
  while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
  // Refuses "1." for having no decimals and "1.50" for its last zero.
  return i == n && i > fracStart && text[n - 1] != QLatin1Char('0');
}

std::optional<QString> CanonicalNumber(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QString whole = m.captured(2);
  QString frac = m.captured(3);
  // The pattern also lets "", "+" and "." through, which have no digits.
  if (whole.isEmpty() && frac.isEmpty()) return std::nullopt;
  while (whole.startsWith(QLatin1Char('0'))) whole.remove(0, 1);
  while (frac.endsWith(QLatin1Char('0'))) frac.chop(1);
  // Only zeros were given, as in "-0.00", so the sign is dropped. "-007.50" goes on with "7" and
  // "5" and gives "-7.5".
  if (whole.isEmpty() && frac.isEmpty()) return QStringLiteral("0");
  QString out = m.captured(1) == QLatin1String("-") ? QStringLiteral("-") : QString();
  out += whole;
  if (!frac.isEmpty()) out += QLatin1Char('.') + frac;
  return out;
}

int MCollate(const QString& a, const QString& b) {
  const bool na = IsCanonicalNumber(a);
  const bool nb = IsCanonicalNumber(b);
  if (na && nb) {
    const double x = a.toDouble();
    const double y = b.toDouble();
    if (x < y) return -1;
    if (x > y) return 1;
    // Long numbers can round to the same double, as 9007199254740992 and 9007199254740993 do.
    // Comparing the texts keeps them apart, so different values never count as equal.
    return a.compare(b);
  }
  // So "2" sorts before "10", and both before "007", which is not canonical and counts as text.
  if (na != nb) return na ? -1 : 1;
  return a.compare(b);
}

QString IensText(const LedgraPath& path) {
  QString out;
  for (auto it = path.rbegin(); it != path.rend(); ++it) out += QString::number(*it) + ',';
  return out;
}

std::optional<qint64> ParseIen(const QString& text) {
  // Fifteen digits at most fit a qint64 easily. Refusing leading zeros leaves one spelling for
  // each record number.
  static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{0,14}$"));
  if (!re.match(text).hasMatch()) return std::nullopt;
  return text.toLongLong();
}

std::optional<LedgraPath> ParseIens(const QString& iens) {
  QString t = iens;
  // Only one trailing comma is dropped. "5,1," gives {1, 5}, while ",3," leaves an empty part and
  // is refused.
  if (t.endsWith(QLatin1Char(','))) t.chop(1);
  if (t.isEmpty()) return LedgraPath{};
  LedgraPath path;
  const QStringList parts = t.split(QLatin1Char(','));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    const std::optional<qint64> ien = ParseIen(*it);
    if (!ien) return std::nullopt;
    path.push_back(*ien);
  }
  return path;
}

bool IsStorableText(const QString& text, bool allowCaret) {
  for (QChar c : text) {
    if (c.unicode() < 32 || c.unicode() == 127) return false;
    if (!allowCaret && c == QLatin1Char('^')) return false;
  }
  return !IsReplyMarker(text);
}

std::optional<QString> CheckInternal(const LedgraFieldDef& field, const QString& value,
                                     const LedgraData* data) {
  switch (field.type) {
    case LedgraFieldType::FreeText:
      if (!IsStorableText(value, false)) return std::nullopt;
      // Both limits are inclusive and count UTF-16 units.
      if (value.size() < field.minLength || value.size() > field.maxLength) return std::nullopt;
      return value;
    case LedgraFieldType::Numeric: {
      const std::optional<QString> n = CanonicalNumber(value);
      if (!n) return std::nullopt;
      const qsizetype dot = n->indexOf(QLatin1Char('.'));
      // Decimals are counted after trailing zeros are gone, so "1.50" passes where one decimal is
      // allowed. For ".25" the count is 3 - 0 - 1 = 2.
      if (dot >= 0 && n->size() - dot - 1 > field.decimals) return std::nullopt;
      const double d = n->toDouble();
      if (field.minimum && d < *field.minimum) return std::nullopt;
      if (field.maximum && d > *field.maximum) return std::nullopt;
      return n;
    }
    case LedgraFieldType::Set:
      for (const auto& code : field.codes) {
        // Only the internal code is accepted, in its exact case, not the external label.
        if (code.first == value) return value;
      }
      return std::nullopt;
    case LedgraFieldType::Pointer: {
      const std::optional<qint64> ien = ParseIen(value);
      if (!ien) return std::nullopt;
      // Without `data` only the form of the number is checked, not whether the entry exists.
      if (data && !data->Find(field.pointsTo, {*ien})) return std::nullopt;
      return QString::number(*ien);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quillet::devserver
