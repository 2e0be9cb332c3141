/*
 * Turns JSON into LedgraData and back. Parser does the reading in two passes: ParseFile and
 * ParseField call each other to build the definitions, subfiles included, and put pointer targets
 * and seed entries aside; FinishDefinitions then checks those targets and loads the entries
 * through ParseRecords. CheckPointers comes last, because a pointer can only be judged once its
 * target's entries are in. The data file path skips the first pass and needs a LedgraData that
 * already holds the definitions. EntryToJson is the counterpart of ParseRecords and nests subfile
 * entries the same way.
 */
#include "devserver/ledgra/ledgra_config.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <set>

namespace quillet::devserver {

namespace {

// One Parser serves one read: it gathers pointers_ and pendingRecords_ as it goes and does not
// clear them. It writes straight into the caller's LedgraData, so after a failure the caller is
// left with a partly filled one.
class Parser {
 public:
  Parser(LedgraData* data, QString* error) : data_(data), error_(error) {}

  // Returns false so that a caller can write `return Fail(...)`. Callers pass the false straight
  // up, so the innermost message, with the most exact place, is the one that stays.
  bool Fail(const QString& where, const QString& why) {
    if (error_) *error_ = where + QStringLiteral(": ") + why;
    return false;
  }

  // Refusing unknown keys turns a misspelt optional key, such as "requird", into an error instead
  // of a silently kept default.
  bool OnlyKeys(const QJsonObject& o, const QString& where, std::initializer_list<const char*> keys) {
    for (auto it = o.begin(); it != o.end(); ++it) {
      const bool known = std::any_of(keys.begin(), keys.end(),
                                     [&](const char* k) { return it.key() == QLatin1String(k); });
      if (!known) return Fail(where + '.' + it.key(), QStringLiteral("unknown key"));
    }
    return true;
  }

  // An absent optional key leaves *out alone, so a caller sets its default beforehand, as
  // ParseField does with "freeText". JSON null is not absent and is refused as a non-string.
  bool Text(const QJsonObject& o, const char* key, const QString& where, QString* out,
            bool required) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
      if (required) return Fail(where + '.' + key, QStringLiteral("missing"));
      return true;
    }
    if (!v.isString()) return Fail(where + '.' + key, QStringLiteral("must be a string"));
    *out = v.toString();
    return true;
  }

  // A string or an array of strings, one line each.
  bool Lines(const QJsonObject& o, const char* key, const QString& where, QStringList* out) {
    // Array items are appended, so *out has to be empty on entry; the check further down then
    // covers the string and the array form alike.
    const QJsonValue v = o.value(QLatin1String(key));
    const QString at = where + '.' + key;
    if (v.isUndefined()) return true;
    if (v.isString()) {
      *out = QStringList{v.toString()};
    } else if (v.isArray()) {
      for (const QJsonValue& line : v.toArray()) {
        if (!line.isString()) return Fail(at, QStringLiteral("must hold strings only"));
        *out << line.toString();
      }
    } else {
      return Fail(at, QStringLiteral("must be a string or an array of strings"));
    }
    for (const QString& line : *out) {
      if (!IsStorableText(line, true)) {
        return Fail(at, QStringLiteral("a line holds a control character or a reply marker"));
      }
    }
    return true;
  }

  // Both bounds are allowed values. An absent key keeps what *out already holds, which is how the
  // definition's defaults survive.
  bool Integer(const QJsonObject& o, const char* key, const QString& where, int* out, int lo,
               int hi) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return true;
    // Range first: converting a double outside an integer's range is undefined.
    const double d = v.toDouble(-1e300);
    // Written as a negated range test so that a NaN fails it too. With bounds 0 to 15, 2 and 2.0
    // pass, while 2.5 fails the floor test and 16 the range.
    if (!v.isDouble() || !(d >= lo && d <= hi) || d != std::floor(d)) {
      return Fail(where + '.' + key,
                  QStringLiteral("must be a whole number from %1 to %2").arg(lo).arg(hi));
    }
    *out = int(d);
    return true;
  }

  // An absent key leaves the optional empty, which keeps "no limit given" apart from a limit of 0.
  bool Number(const QJsonObject& o, const char* key, const QString& where,
              std::optional<double>* out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return true;
    if (!v.isDouble()) return Fail(where + '.' + key, QStringLiteral("must be a number"));
    *out = v.toDouble();
    return true;
  }

  // Serves file numbers as well as field numbers; zero and negative numbers are refused for both.
  static bool IsFieldNumber(const QString& n) {
    return IsCanonicalNumber(n) && !n.startsWith(QLatin1Char('-')) && n != QLatin1String("0");
  }

  // For the example below, the split gives "A:ACTIVE" and "I:INACTIVE"; the empty part after the
  // last semicolon is dropped. Codes are kept in the order written.
  bool ParseCodes(const QString& text, const QString& where, LedgraFieldDef* f) {
    // "A:ACTIVE;I:INACTIVE;", the way set-of-codes fields are written.
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      // The first colon divides, so "A:B:C" is code "A" with label "B:C". The test below refuses a
      // missing colon (-1), an empty code (0) and an empty label (colon in last place).
      const qsizetype colon = item.indexOf(QLatin1Char(':'));
      if (colon <= 0 || colon == item.size() - 1) {
        return Fail(where, QStringLiteral("\"%1\" is not code:label").arg(item));
      }
      const QString code = item.left(colon);
      const QString label = item.mid(colon + 1);
      if (!IsStorableText(code, false) || !IsStorableText(label, false)) {
        return Fail(where, QStringLiteral("\"%1\" holds a \"^\" or a control character").arg(item));
      }
      // Compared exactly: "a" and "A" count as two codes.
      for (const auto& c : f->codes) {
        if (c.first == code) return Fail(where, QStringLiteral("code \"%1\" twice").arg(code));
      }
      f->codes.append({code, label});
    }
    // Catches a text that is empty or holds semicolons alone, for which the loop has nothing to
    // do.
    if (f->codes.isEmpty()) return Fail(where, QStringLiteral("no codes"));
    return true;
  }

  // `fileNumber` and `depth` belong to the file that holds the field; a "multiple" field hands
  // them on to its subfile as parent and depth + 1. The type is settled before the type-bound keys
  // are read, since it decides whether "codes", "file" and "subfile" are demanded or refused.
  bool ParseField(const QJsonObject& o, const QString& where, const QString& fileNumber,
                  int depth, LedgraFieldDef* f) {
    if (!OnlyKeys(o, where,
                  {"number", "name", "type", "required", "help", "description", "minLength",
                   "maxLength", "minimum", "maximum", "decimals", "codes", "file", "subfile"})) {
      return false;
    }
    if (!Text(o, "number", where, &f->number, true)) return false;
    if (!IsFieldNumber(f->number)) {
      return Fail(where + ".number", QStringLiteral("\"%1\" is not a field number").arg(f->number));
    }
    if (!Text(o, "name", where, &f->name, true)) return false;
    if (!IsStorableText(f->name, false) || f->name.isEmpty()) {
      return Fail(where + ".name", QStringLiteral("must be a plain, non-empty text"));
    }
    QString type = QStringLiteral("freeText");
    if (!Text(o, "type", where, &type, false)) return false;
    static const std::pair<const char*, LedgraFieldType> kTypes[] = {
        {"freeText", LedgraFieldType::FreeText},
        {"numeric", LedgraFieldType::Numeric},
        {"set", LedgraFieldType::Set},
        {"pointer", LedgraFieldType::Pointer},
        {"wordProcessing", LedgraFieldType::WordProcessing},
        {"multiple", LedgraFieldType::Multiple}};
    bool known = false;
    for (const auto& t : kTypes) {
      if (type == QLatin1String(t.first)) {
        f->type = t.second;
        known = true;
      }
    }
    if (!known) return Fail(where + ".type", QStringLiteral("unknown type \"%1\"").arg(type));
    const QJsonValue req = o.value(QLatin1String("required"));
    if (!req.isUndefined()) {
      if (!req.isBool()) return Fail(where + ".required", QStringLiteral("must be true or false"));
      f->required = req.toBool();
    }
    if (!Lines(o, "help", where, &f->help) || !Lines(o, "description", where, &f->description)) {
      return false;
    }
    if (!Integer(o, "minLength", where, &f->minLength, 0, 245) ||
        !Integer(o, "maxLength", where, &f->maxLength, 1, 245) ||
        !Integer(o, "decimals", where, &f->decimals, 0, 15) ||
        !Number(o, "minimum", where, &f->minimum) || !Number(o, "maximum", where, &f->maximum)) {
      return false;
    }
    // Runs after both lengths are read, so a lone minLength is measured against the default
    // maxLength.
    if (f->minLength > f->maxLength) {
      return Fail(where + ".minLength", QStringLiteral("is above maxLength"));
    }
    const bool isMultiple = f->type == LedgraFieldType::Multiple;
    // ParseRecords demands a .01 in an entry's `values`, which word processing and multiple fields
    // do not fill, so no entry could meet that demand with such a .01.
    if (f->number == QLatin1String(".01") && !f->IsScalar()) {
      return Fail(where + ".type", QStringLiteral("field .01 holds one value"));
    }
    if (f->type == LedgraFieldType::Set) {
      QString codes;
      if (!Text(o, "codes", where, &codes, true)) return false;
      if (!ParseCodes(codes, where + ".codes", f)) return false;
    } else if (o.contains(QLatin1String("codes"))) {
      return Fail(where + ".codes", QStringLiteral("only for type \"set\""));
    }
    if (f->type == LedgraFieldType::Pointer) {
      if (!Text(o, "file", where, &f->pointsTo, true)) return false;
      // The target may be defined further on, so it is only noted here with its place;
      // FinishDefinitions looks it up.
      pointers_.push_back({where + ".file", f->pointsTo});
    } else if (o.contains(QLatin1String("file"))) {
      return Fail(where + ".file", QStringLiteral("only for type \"pointer\""));
    }
    if (isMultiple) {
      const QJsonValue sub = o.value(QLatin1String("subfile"));
      if (!sub.isObject()) return Fail(where + ".subfile", QStringLiteral("must be an object"));
      LedgraFileDef def;
      // ParseFile relies on these three being set: they go into the stored definition, and the
      // depth is passed on to the subfile's own fields.
      def.parent = fileNumber;
      def.parentField = f->number;
      def.depth = depth + 1;
      if (!ParseFile(sub.toObject(), where + ".subfile", &def, /*isSubfile=*/true)) return false;
      f->subfile = def.number;
    } else if (o.contains(QLatin1String("subfile"))) {
      return Fail(where + ".subfile", QStringLiteral("only for type \"multiple\""));
    }
    return true;
  }

  // The caller sets parent, parentField and depth in *def beforehand when they differ from the
  // defaults; the rest is filled from `o`. Fields have to come first, because cross-references and
  // write identifiers are checked against them.
  bool ParseFile(const QJsonObject& o, const QString& where, LedgraFileDef* def, bool isSubfile) {
    if (!OnlyKeys(o, where, {"number", "name", "fields", "xrefs", "writeIdentifiers", "records"})) {
      return false;
    }
    if (!Text(o, "number", where, &def->number, true)) return false;
    if (!IsFieldNumber(def->number)) {
      return Fail(where + ".number", QStringLiteral("\"%1\" is not a file number").arg(def->number));
    }
    // Top-level files and subfiles share this one map, so a number must be unique across both.
    if (data_->files.count(def->number)) {
      return Fail(where + ".number", QStringLiteral("file %1 is defined twice").arg(def->number));
    }
    if (!Text(o, "name", where, &def->name, false)) return false;
    if (!IsStorableText(def->name, false)) {
      return Fail(where + ".name", QStringLiteral("holds a \"^\" or a control character"));
    }
    // Reserve the number now so that a subfile cannot reuse it.
    data_->files[def->number] = LedgraFileDef();
    const QJsonValue fields = o.value(QLatin1String("fields"));
    if (!fields.isArray() || fields.toArray().isEmpty()) {
      return Fail(where + ".fields", QStringLiteral("must be a non-empty array"));
    }
    const QJsonArray fa = fields.toArray();
    for (qsizetype i = 0; i < fa.size(); ++i) {
      const QString at = where + QStringLiteral(".fields[%1]").arg(i);
      if (!fa[i].isObject()) return Fail(at, QStringLiteral("must be an object"));
      LedgraFieldDef f;
      if (!ParseField(fa[i].toObject(), at, def->number, def->depth, &f)) return false;
      if (def->Field(f.number)) {
        return Fail(at + ".number", QStringLiteral("field %1 twice").arg(f.number));
      }
      def->fields.push_back(std::move(f));
    }
    // Sorted by value, not as text: 2 comes before 10, where a text sort would put "10" first. The
    // order of the array in the config is not kept.
    std::sort(def->fields.begin(), def->fields.end(),
              [](const LedgraFieldDef& a, const LedgraFieldDef& b) {
                return a.number.toDouble() < b.number.toDouble();
              });
    if (!def->Field(QStringLiteral(".01"))) {
      return Fail(where + ".fields", QStringLiteral("a file needs field .01"));
    }
    const QJsonValue xrefs = o.value(QLatin1String("xrefs"));
    if (!xrefs.isUndefined()) {
      if (!xrefs.isArray()) return Fail(where + ".xrefs", QStringLiteral("must be an array"));
      const QJsonArray xa = xrefs.toArray();
      for (qsizetype i = 0; i < xa.size(); ++i) {
        const QString at = where + QStringLiteral(".xrefs[%1]").arg(i);
        if (!xa[i].isObject()) return Fail(at, QStringLiteral("must be an object"));
        const QJsonObject xo = xa[i].toObject();
        if (!OnlyKeys(xo, at, {"name", "field"})) return false;
        LedgraXref x;
        if (!Text(xo, "name", at, &x.name, true) || !Text(xo, "field", at, &x.field, true)) {
          return false;
        }
        if (x.name.isEmpty() || x.name == QLatin1String("#") || !IsStorableText(x.name, false)) {
          return Fail(at + ".name", QStringLiteral("must be a plain name other than \"#\""));
        }
        if (def->Xref(x.name)) return Fail(at + ".name", QStringLiteral("defined twice"));
        const LedgraFieldDef* f = def->Field(x.field);
        if (!f || !f->IsScalar()) {
          return Fail(at + ".field", QStringLiteral("no single-valued field %1").arg(x.field));
        }
        def->xrefs.push_back(x);
      }
    }
    QStringList wid;
    const QJsonValue widValue = o.value(QLatin1String("writeIdentifiers"));
    if (!widValue.isUndefined()) {
      if (!widValue.isArray()) {
        return Fail(where + ".writeIdentifiers", QStringLiteral("must be an array of field numbers"));
      }
      for (const QJsonValue& w : widValue.toArray()) {
        // For a non-string toString() gives an empty text, so the lookup can run ahead of the type
        // test.
        const LedgraFieldDef* f = def->Field(w.toString());
        if (!w.isString() || !f || !f->IsScalar()) {
          return Fail(where + ".writeIdentifiers",
                      QStringLiteral("\"%1\" is not a single-valued field").arg(w.toString()));
        }
        def->writeIdentifiers << w.toString();
      }
    }
    const QJsonValue records = o.value(QLatin1String("records"));
    if (!records.isUndefined()) {
      // Subfile entries live in tables keyed by the path of their parent entry, and a list given
      // here would have no parent to name.
      if (isSubfile) {
        return Fail(where + ".records",
                    QStringLiteral("subfile entries belong in the entries of the parent file"));
      }
      if (!records.isArray()) return Fail(where + ".records", QStringLiteral("must be an array"));
      // Kept rather than parsed: at this point data_ still holds the empty placeholder for this
      // file, not its definition.
      pendingRecords_.push_back({def->number, records.toArray(), where + ".records"});
    }
    // Replaces the placeholder. A copy, not a move, because ParseField still takes def.number
    // after the return.
    data_->files[def->number] = *def;
    return true;
  }

  // Definitions first, then entries, so that entries may point at files
  // defined after them.
  bool FinishDefinitions() {
    // A pointer value is a bare entry number, which cannot say under which parent a subfile entry
    // stands, so the target must have depth 0.
    for (const auto& p : pointers_) {
      const LedgraFileDef* target = data_->File(p.second);
      if (!target || target->depth != 0) {
        return Fail(p.first, QStringLiteral("no top-level file %1").arg(p.second));
      }
    }
    for (const auto& r : pendingRecords_) {
      // A top-level file keeps its entries in the table under the empty path. Naming it here
      // creates it even when the list is empty.
      data_->tables[r.file][LedgraPath{}];
      if (!ParseRecords(r.records, r.file, {}, r.where)) return false;
    }
    return CheckPointers();
  }

  // Lets the JSON give a value as text or as a number. Whole numbers below 1e15 are exact in a
  // double and print without a point: 5.0 gives "5". Others are written with ten decimals, 0.25 as
  // "0.2500000000", and then go through CanonicalNumber. Booleans, null, arrays, objects and
  // absent keys give nothing.
  static std::optional<QString> ScalarText(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
      const double d = v.toDouble();
      if (std::abs(d) < 1e15 && d == std::floor(d)) return QString::number(qint64(d));
      return CanonicalNumber(QString::number(d, 'f', 10));
    }
    return std::nullopt;
  }

  // Loads one table: the entries of `file` under `parent`, which is empty for a top-level file.
  // For subfile entries it calls itself with the entry's own path, so entry 2 below entry 1 goes
  // into the subfile's table under {1}.
  bool ParseRecords(const QJsonArray& records, const QString& file, const LedgraPath& parent,
                    const QString& where) {
    const LedgraFileDef* def = data_->File(file);
    // The reference stays in use while nested calls add tables to the same LedgraData, so these
    // containers must keep references valid when something is inserted.
    LedgraTable& table = data_->MutableTable(file, parent);
    for (qsizetype i = 0; i < records.size(); ++i) {
      const QString at = where + QStringLiteral("[%1]").arg(i);
      if (!records[i].isObject()) return Fail(at, QStringLiteral("must be an object"));
      const QJsonObject o = records[i].toObject();
      const std::optional<QString> ienText = ScalarText(o.value(QLatin1String("ien")));
      const std::optional<qint64> ien = ienText ? ParseIen(*ienText) : std::nullopt;
      if (!ien) return Fail(at + ".ien", QStringLiteral("must be a positive whole number"));
      // Refused because the assignment at the end of the loop would overwrite the earlier entry.
      if (table.count(*ien)) return Fail(at + ".ien", QStringLiteral("%1 is used twice").arg(*ien));
      LedgraEntry entry;
      LedgraPath path = parent;
      path.push_back(*ien);
      for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QLatin1String("ien")) continue;
        const QString fat = at + '.' + it.key();
        const LedgraFieldDef* f = def->Field(it.key());
        if (!f) return Fail(fat, QStringLiteral("file %1 has no such field").arg(file));
        if (f->type == LedgraFieldType::Multiple) {
          if (!it.value().isArray()) return Fail(fat, QStringLiteral("must be an array of entries"));
          // Nested entries enter their table before this entry enters its own; a failure in
          // between ends the whole read.
          if (!ParseRecords(it.value().toArray(), f->subfile, path, fat)) return false;
        } else if (f->type == LedgraFieldType::WordProcessing) {
          QStringList lines;
          if (!Lines(o, it.key().toUtf8().constData(), at, &lines)) return false;
          // No lines means no text: the field is left out, and EntryToJson then writes no key for
          // it.
          if (!lines.isEmpty()) entry.text[f->number] = lines;
        } else {
          const std::optional<QString> text = ScalarText(it.value());
          if (!text) return Fail(fat, QStringLiteral("must be a string or a number"));
          // Empty text counts as no value, so an empty .01 ends up at the missing .01 check below.
          if (text->isEmpty()) continue;
          // No data is passed, because a pointer's target may not be loaded yet; CheckPointers
          // repeats the call with data_. What gets stored is the returned text, not the text as
          // written in the JSON.
          const std::optional<QString> value = CheckInternal(*f, *text, nullptr);
          if (!value) return Fail(fat, QStringLiteral("\"%1\" is not a valid value").arg(*text));
          entry.values[f->number] = *value;
        }
      }
      if (!entry.values.contains(QStringLiteral(".01"))) {
        return Fail(at, QStringLiteral("an entry needs a value for field .01"));
      }
      table[*ien] = std::move(entry);
    }
    return true;
  }

  // Every pointer value of every entry must name an existing entry.
  bool CheckPointers() {
    // `tables` also holds the subfile tables, by parent path, so pointers in nested entries are
    // covered too.
    for (const auto& [file, parents] : data_->tables) {
      const LedgraFileDef* def = data_->File(file);
      if (!def) continue;
      for (const auto& [parent, table] : parents) {
        for (const auto& [ien, entry] : table) {
          for (auto it = entry.values.begin(); it != entry.values.end(); ++it) {
            const LedgraFieldDef* f = def->Field(it.key());
            if (!f || f->type != LedgraFieldType::Pointer) continue;
            if (CheckInternal(*f, it.value(), data_)) continue;
            // The place in the JSON is not kept with an entry, so the message names file, entry
            // and field instead.
            LedgraPath path = parent;
            path.push_back(ien);
            return Fail(QStringLiteral("ledgra: file %1, entry %2, field %3").arg(file, IensText(path), f->number),
                        QStringLiteral("points to entry %1 of file %2, which does not exist")
                            .arg(it.value(), f->pointsTo));
          }
        }
      }
    }
    return true;
  }

  // Borrowed from the caller, as is error_, so both must outlive the Parser. error_ may be null,
  // which drops the message but not the failure.
  LedgraData* data_;
  QString* error_;

  // The seed entries of one top-level file, held back until the definitions are complete.
  struct Pending {
    QString file;
    QJsonArray records;
    QString where;
  };
  // Place in the JSON, for the message, and the number of the file pointed at.
  std::vector<std::pair<QString, QString>> pointers_;
  std::vector<Pending> pendingRecords_;
};

// `path` ends with the entry's own number; the numbers before it are its parents. Apart from "ien"
// the keys are field numbers, the form ParseRecords reads.
QJsonObject EntryToJson(const LedgraData& data, const LedgraFileDef& def, const LedgraPath& path,
                        const LedgraEntry& entry) {
  QJsonObject o;
  // Written as text, which ParseRecords takes as well as a number; a JSON double would lose digits
  // above 2^53.
  o.insert(QStringLiteral("ien"), QString::number(path.back()));
  for (auto it = entry.values.begin(); it != entry.values.end(); ++it) o.insert(it.key(), it.value());
  for (auto it = entry.text.begin(); it != entry.text.end(); ++it) {
    o.insert(it.key(), QJsonArray::fromStringList(it.value()));
  }
  for (const LedgraFieldDef& f : def.fields) {
    if (f.type != LedgraFieldType::Multiple) continue;
    // The entry's own path is the parent path of its subfile entries.
    const LedgraTable* sub = data.Table(f.subfile, path);
    const LedgraFileDef* subDef = data.File(f.subfile);
    // An empty multiple writes no key, the same as one that was never filled.
    if (!sub || sub->empty() || !subDef) continue;
    QJsonArray a;
    for (const auto& [ien, e] : *sub) {
      LedgraPath p = path;
      p.push_back(ien);
      a.append(EntryToJson(data, *subDef, p, e));
    }
    o.insert(f.number, a);
  }
  return o;
}

}  // namespace

// Expects `data` without files of its own, since a number already present counts as defined twice.
// "files" must be there, though it may be an empty array. *dataFile is left untouched when its key
// is absent.
bool ParseLedgraSection(const QJsonValue& section, LedgraData* data, QString* dataFile,
                        QString* error) {
  const QString where = QStringLiteral("ledgra");
  Parser p(data, error);
  if (!section.isObject()) return p.Fail(where, QStringLiteral("must be an object"));
  const QJsonObject o = section.toObject();
  if (!p.OnlyKeys(o, where, {"files", "dataFile"})) return false;
  if (!p.Text(o, "dataFile", where, dataFile, false)) return false;
  const QJsonValue files = o.value(QLatin1String("files"));
  if (!files.isArray()) return p.Fail(where + ".files", QStringLiteral("must be an array"));
  const QJsonArray fa = files.toArray();
  for (qsizetype i = 0; i < fa.size(); ++i) {
    const QString at = where + QStringLiteral(".files[%1]").arg(i);
    if (!fa[i].isObject()) return p.Fail(at, QStringLiteral("must be an object"));
    LedgraFileDef def;
    if (!p.ParseFile(fa[i].toObject(), at, &def, false)) return false;
  }
  return p.FinishDefinitions();
}

// Of the root and its file objects only "files", "number" and "records" are read; other keys there
// are passed over, unlike in the config. Files not named keep the entries they have. Entries are
// replaced in place, so a failure leaves `data` half changed: load into a copy if the old state
// still matters.
bool ParseLedgraDataFile(const QJsonObject& root, const QString& where, LedgraData* data,
                         QString* error) {
  Parser p(data, error);
  const QJsonValue files = root.value(QLatin1String("files"));
  if (!files.isArray()) return p.Fail(where + ": files", QStringLiteral("must be an array"));
  const QJsonArray fa = files.toArray();
  for (qsizetype i = 0; i < fa.size(); ++i) {
    const QString at = where + QStringLiteral(": files[%1]").arg(i);
    // Anything but an object reads as an empty one here and goes on to the number check.
    const QJsonObject fo = fa[i].toObject();
    const QString number = fo.value(QLatin1String("number")).toString();
    const LedgraFileDef* def = data->File(number);
    if (!def || def->depth != 0) {
      return p.Fail(at + ".number", QStringLiteral("no top-level file \"%1\" in the config").arg(number));
    }
    if (!fo.value(QLatin1String("records")).isArray()) {
      return p.Fail(at + ".records", QStringLiteral("must be an array"));
    }
    // The subfile tables go too: if seed entry 1 had subfile entries and the new entry 1 has none,
    // the old ones would otherwise turn up under it. A file named twice ends with its last list.
    data->tables[number].clear();
    for (const QString& sub : data->Descendants(number)) data->tables[sub].clear();
    data->tables[number][LedgraPath{}];
    if (!p.ParseRecords(fo.value(QLatin1String("records")).toArray(), number, {}, at + ".records")) {
      return false;
    }
  }
  // Looks at files the data file did not name as well, since their entries may point at ones just
  // replaced.
  return p.CheckPointers();
}

// Definitions are left out, so reading the result back needs a LedgraData that has them from the
// config.
QJsonObject LedgraDataToJson(const LedgraData& data) {
  QJsonArray files;
  for (const auto& [number, def] : data.files) {
    if (def.depth != 0) continue;
    // A file without entries is still written, with an empty list. If it were left out, reading
    // the result over seeded data would keep the seed entries.
    QJsonArray records;
    if (const LedgraTable* table = data.Table(number, {})) {
      for (const auto& [ien, entry] : *table) records.append(EntryToJson(data, def, {ien}, entry));
    }
    QJsonObject f;
    f.insert(QStringLiteral("number"), number);
    f.insert(QStringLiteral("records"), records);
    files.append(f);
  }
  QJsonObject root;
  root.insert(QStringLiteral("files"), files);
  return root;
}

}  // namespace quillet::devserver
