// "QPL FILER": files internal values into existing entries (EDIT) or into new
// ones named by placeholders (ADD: "+1," new, "?+1," found by .01 or new,
// "?1," found by .01). The filing works on a copy that replaces the data only
// when every line was accepted and, with a data file, once that file holds
// it: a rejected filing, or one the disk could not take, changes nothing.

#include "devserver/ledgra/ledgra_config.h"
#include "devserver/ledgra/internal/ledgra_common.h"
#include "devserver/ledgra/internal/ledgra_store_impl.h"
#include "devserver/server_log.h"
#include "platform/file_replace.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>

#include <map>
#include <set>

namespace quillet::devserver {

namespace {

// One comma-separated piece of an IENS: a record number, or a placeholder whose number ties
// together the lines that mean the same entry.
struct Token {
  enum Kind { Number, New, FindOrNew, Find } kind = Number;
  qint64 number = 0;  // the record number, or the placeholder's number
};

// Takes at most 15 digits without a leading zero, so the conversion to qint64 cannot overflow and
// zero is no record number. "?+12" gives FindOrNew with 12, while "0", "01" and a bare "+" give
// nothing.
std::optional<Token> ParseToken(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^(\\?\\+|\\+|\\?)?([1-9][0-9]{0,14})$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  Token t;
  t.number = m.captured(2).toLongLong();
  const QString prefix = m.captured(1);
  t.kind = prefix.isEmpty() ? Token::Number
           : prefix == QLatin1String("+") ? Token::New
           : prefix == QLatin1String("?+") ? Token::FindOrNew
                                           : Token::Find;
  return t;
}

// One filer line, parsed by ReadLines and given its path by Resolve. The two pointers are not
// owned; they come from the definitions in the working copy.
struct Line {
  int number = 0;
  const LedgraFileDef* def = nullptr;
  const LedgraFieldDef* field = nullptr;
  QString iens;               // as sent
  std::vector<Token> tokens;  // top-level entry first
  QString value;
  LedgraPath path;  // once resolved
};

// What a placeholder stands for once resolved.
struct Placeholder {
  // Kept so that a number used once as "+1" and once as "?+1" is refused rather than taken for one
  // entry.
  Token::Kind kind;
  QString file;
  LedgraPath path;
};

// Only words the refusal for the field's type; the check itself is made by CheckInternal. Types
// without a text of their own give an empty string.
QString WhyNotInternal(const LedgraData& data, const LedgraFieldDef& f) {
  switch (f.type) {
    case LedgraFieldType::FreeText:
      return QStringLiteral("The answer must be %1 to %2 characters without \"^\" or control "
                            "characters.")
          .arg(f.minLength)
          .arg(f.maxLength);
    case LedgraFieldType::Numeric:
      return QStringLiteral("The answer must be a number within the field's range with at most "
                            "%1 decimal digits.")
          .arg(f.decimals);
    case LedgraFieldType::Set: {
      QStringList codes;
      for (const auto& c : f.codes) codes << c.first;
      return QStringLiteral("The internal value must be one of the codes %1.")
          .arg(codes.join(QStringLiteral(", ")));
    }
    case LedgraFieldType::Pointer: {
      const LedgraFileDef* target = data.File(f.pointsTo);
      return QStringLiteral("The internal value must be the number of an entry of file #%1%2.")
          .arg(f.pointsTo, target && !target->name.isEmpty() ? QStringLiteral(" (") + target->name + ')'
                                                             : QString());
    }
    default:
      return QString();
  }
}

// Carries out one filing on its own copy of the data. Run comes first: once it returns true,
// work() holds the finished data and NewIens() the record numbers. After false the copy may be
// half changed and has to be dropped.
class Filing {
 public:
  Filing(LedgraData work, LedgraReply& reply) : work_(std::move(work)), reply_(reply) {}

  // All lines are resolved before the first one is applied, so every entry a line names exists by
  // the time values are written. Reading and resolving stop at the first error, while applying
  // goes on through the lines and collects an error for each bad value.
  bool Run(bool add, const LedgraKeys& keys) {
    if (!ReadRequested(keys) || !ReadLines(keys)) return false;
    if (!add) {
      for (const Line& l : lines_) {
        for (const Token& t : l.tokens) {
          if (t.kind != Token::Number) return Placeholders(l, QStringLiteral("EDIT files existing entries only; adding entries needs ADD."));
        }
      }
    }
    for (Line& l : lines_) {
      if (!Resolve(l)) return false;
    }
    for (const Line& l : lines_) Apply(l);
    if (reply_.HasErrors()) return false;
    for (const auto& [file, path] : newEntries_) CheckNew(file, path);
    if (reply_.HasErrors()) return false;
    // Removal waits until here because Apply relies on each resolved entry still being there, even
    // when an earlier line deleted its name.
    for (const auto& [file, path] : deletions_) work_.Remove(file, path);
    return true;
  }

  // Not const, so that Filer can move the finished data out.
  LedgraData& work() { return work_; }
  // "placeholder^IEN" for every placeholder, in placeholder order.
  QStringList NewIens() const {
    // The last number of a path is the entry's own, so "+2,+1," for the first routine of a new
    // group gives "2^1". Placeholders that found an existing entry are listed too.
    QStringList out;
    for (const auto& [n, p] : placeholders_) out << QStringLiteral("%1^%2").arg(n).arg(p.path.back());
    return out;
  }

 private:
  // Returns false in every case, so callers can report and stop in one statement.
  bool Placeholders(const Line& l, const QString& why) {
    LedgraError e;
    e.number = ledgra_error::kBadPlaceholder;
    e.file = l.def ? l.def->number : QString();
    e.iens = l.iens;
    e.field = l.field ? l.field->number : QString();
    e.params << QStringLiteral("1^") + l.iens;
    e.text << QStringLiteral("The IENS '%1' of line %2 cannot be used.").arg(l.iens).arg(l.number);
    if (!why.isEmpty()) e.text << why;
    reply_.AddError(std::move(e));
    return false;
  }

  // Reads keys such as "IENs","4" with the value 77, which ask that placeholder 4 be given record
  // number 77.
  bool ReadRequested(const LedgraKeys& keys) {
    for (const auto& [sub, value] : keys.Under(QStringLiteral("IENs"))) {
      const std::optional<qint64> n = ParseIen(sub);
      const std::optional<qint64> ien = ParseIen(value);
      if (!n || !ien) {
        reply_.BadParameter(QStringLiteral("IENs"), sub + '=' + value);
        return false;
      }
      requested_[*n] = *ien;
    }
    return true;
  }

  bool ReadLines(const LedgraKeys& keys) {
    // The map sorts by line number, so 10 comes after 2 in whatever order the keys arrived. The
    // order matters because record numbers are given out and texts are built line by line.
    std::map<qint64, QString> ordered;
    for (const auto& [sub, value] : keys.Single()) {
      const std::optional<qint64> n = ParseIen(sub);
      if (!n) {
        reply_.BadParameter(QStringLiteral("line number"), sub);
        return false;
      }
      ordered[*n] = value;
    }
    for (const auto& [n, text] : ordered) {
      Line l;
      l.number = int(n);
      const QStringList parts = text.split(QLatin1Char('^'));
      // An empty value still counts as a fourth part: "17.9001^2^1,^" passes, "17.9001^2^1," does
      // not.
      if (parts.size() < 4) {
        reply_.BadParameter(QStringLiteral("line %1").arg(n), text);
        return false;
      }
      l.def = work_.File(parts[0]);
      if (!l.def) {
        reply_.NoFile(parts[0]);
        return false;
      }
      l.field = l.def->Field(parts[1]);
      if (!l.field) {
        reply_.NoField(parts[0], parts[1]);
        return false;
      }
      l.iens = parts[2];
      // Everything after the third caret is the value, so "A^B" reaches the field's check whole
      // instead of being cut to "A".
      l.value = text.section(QLatin1Char('^'), 3);
      if (l.field->type == LedgraFieldType::Multiple) {
        LedgraError e;
        e.number = ledgra_error::kNotEditable;
        e.file = l.def->number;
        e.iens = l.iens;
        e.field = l.field->number;
        e.text << QStringLiteral("Field %1 is a multiple; file its entries into subfile #%2.")
                      .arg(l.field->number, l.field->subfile);
        reply_.AddError(std::move(e));
        return false;
      }
      QString t = l.iens;
      // The trailing comma is optional: "2,1," and "2,1" both give two items, the number a file of
      // depth 1 needs.
      if (t.endsWith(QLatin1Char(','))) t.chop(1);
      const QStringList items = t.split(QLatin1Char(','));
      if (t.isEmpty() || items.size() != l.def->depth + 1) {
        return Placeholders(l, QStringLiteral("It must name one entry of file #%1.").arg(l.def->number));
      }
      bool inNew = false;
      // An IENS names the innermost entry first, so reading it backwards turns "2,1," into 1, 2. A
      // plain number below a placeholder is refused: "1,+1," would name an existing entry inside
      // one that may not exist yet.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const std::optional<Token> tok = ParseToken(*it);
        if (!tok || (inNew && tok->kind == Token::Number)) {
          return Placeholders(l, QString());
        }
        inNew = inNew || tok->kind != Token::Number;
        l.tokens.push_back(*tok);
      }
      lines_.push_back(std::move(l));
    }
    return true;
  }

  // The files from the top level down to `def`.
  std::vector<const LedgraFileDef*> Chain(const LedgraFileDef* def) const {
    // Subfile 17.90011 gives 17.9001, 17.90011. Resolve indexes the result by token level, so it
    // must be as long as the line's token list.
    std::vector<const LedgraFileDef*> out;
    for (; def; def = def->parent.isEmpty() ? nullptr : work_.File(def->parent)) {
      out.insert(out.begin(), def);
    }
    return out;
  }

  // The .01 value filed for the entry that placeholder `n` names, if any.
  QString NameFor(qint64 n) {
    // The names are gathered from all lines, since the .01 line may come after the line that first
    // uses its placeholder. An empty result counts as no match in Resolve.
    if (!namesRead_) {
      // One pass over the lines: a filing may carry many thousands of them.
      for (const Line& l : lines_) {
        // Only the innermost token matters, because the line's field belongs to that entry. The
        // first .01 line of a placeholder wins.
        const Token& own = l.tokens.back();
        if (own.kind != Token::Number && l.field->number == QLatin1String(".01") &&
            !names_.count(own.number)) {
          names_[own.number] = l.value;
        }
      }
      namesRead_ = true;
    }
    auto it = names_.find(n);
    return it == names_.end() ? QString() : it->second;
  }

  // Walks the tokens from the top level down, adding one record number to the path at each level.
  // A plain number must exist, a known placeholder supplies its path, and one met for the first
  // time is looked up or created in the copy.
  bool Resolve(Line& l) {
    const std::vector<const LedgraFileDef*> chain = Chain(l.def);
    LedgraPath path;
    for (size_t level = 0; level < l.tokens.size(); ++level) {
      const Token& t = l.tokens[level];
      const QString file = chain[level]->number;
      if (t.kind == Token::Number) {
        path.push_back(t.number);
        if (!work_.Find(file, path)) {
          reply_.NoEntry(file, IensText(path));
          return false;
        }
        continue;
      }
      auto known = placeholders_.find(t.number);
      if (known != placeholders_.end()) {
        const Placeholder& p = known->second;
        // The stored path without its last number must equal the path walked so far, so "+2,1,"
        // followed by "+2,3," is refused.
        if (p.kind != t.kind || p.file != file ||
            !std::equal(path.begin(), path.end(), p.path.begin(), p.path.end() - 1) ||
            p.path.size() != path.size() + 1) {
          return Placeholders(l, QStringLiteral("Placeholder %1 stands for two different entries.")
                                     .arg(t.number));
        }
        path = p.path;
        continue;
      }
      LedgraTable& table = work_.MutableTable(file, path);
      std::optional<qint64> ien;
      if (t.kind != Token::New) {
        // Look the entry up by the .01 value this filing gives it.
        const QString name = NameFor(t.number);
        // Entries created by this filing have no values until Apply runs, so only names stored
        // before it can match. The empty name is skipped because entries without a name share that
        // key.
        const QHash<QString, qint64>& byName = NamesOf(file, path, table);
        if (auto hit = byName.constFind(name); !name.isEmpty() && hit != byName.constEnd()) {
          ien = *hit;
        }
        if (!ien && t.kind == Token::Find) {
          return Placeholders(l, QStringLiteral("No entry of file #%1 has the name '%2'.").arg(file, name));
        }
      }
      if (!ien) {
        // A requested number counts only when an entry is created; a lookup that succeeded keeps
        // the entry's own number. Numbers given out earlier in this filing are in use as well.
        auto want = requested_.find(t.number);
        if (want != requested_.end()) {
          if (table.count(want->second)) {
            LedgraError e;
            e.number = ledgra_error::kIenInUse;
            e.file = file;
            e.iens = l.iens;
            e.params << QStringLiteral("1^%1").arg(want->second);
            e.text << QStringLiteral("Record number %1 is already in use in file #%2.")
                          .arg(want->second)
                          .arg(file);
            reply_.AddError(std::move(e));
            return false;
          }
          ien = want->second;
        } else {
          // Gaps are not refilled: a table holding 1, 2, 3 and 77 gives 78, and an empty one gives
          // 1.
          ien = table.empty() ? 1 : table.rbegin()->first + 1;
        }
        // Creating the empty entry at once reserves its number, so the next placeholder in this
        // table gets a different one.
        table[*ien];
        LedgraPath created = path;
        created.push_back(*ien);
        newEntries_.push_back({file, created});
        newSet_.insert({file, created});
      }
      path.push_back(*ien);
      // Stores the path down to this level only, so that a later line can use the placeholder as a
      // parent or as the entry itself.
      placeholders_[t.number] = Placeholder{t.kind, file, path};
    }
    l.path = path;
    return true;
  }

  // The existing entries of one table by .01 value (the lowest number wins),
  // made once per table and filing.
  const QHash<QString, qint64>& NamesOf(const QString& file, const LedgraPath& parent,
                                        const LedgraTable& table) {
    auto [it, added] = byName_.try_emplace({file, parent});
    if (added) {
      // Goes from the highest number down because insert overwrites an equal key: with entries 5
      // and 2 of the same name, 2 is written last and stays.
      for (auto e = table.rbegin(); e != table.rend(); ++e) {
        it->second.insert(e->second.values.value(QStringLiteral(".01")), e->first);
      }
    }
    return it->second;
  }

  bool IsNew(const QString& file, const LedgraPath& path) const {
    return newSet_.count({file, path}) > 0;
  }

  void Apply(const Line& l) {
    // Resolve found or created this entry and removals wait for the end of Run, so the lookup
    // finds it.
    LedgraEntry* entry = work_.MutableFind(l.def->number, l.path);
    const LedgraFieldDef& f = *l.field;
    const bool deleting = l.value.isEmpty() || l.value == QLatin1String("@");
    if (f.type == LedgraFieldType::WordProcessing) {
      // For a text only "@" deletes; an empty value is not a deletion here.
      if (l.value == QLatin1String("@")) {
        entry->text.remove(f.number);
        return;
      }
      if (!IsStorableText(l.value, true)) {
        BadValue(reply_, *l.def, f, l.iens, l.value,
                 QStringLiteral("A line must not hold control characters or a reply marker."));
        return;
      }
      // The first line filed for a text replaces it; later lines add to it.
      const auto key = std::make_tuple(l.def->number, l.path, f.number);
      // The insert succeeds only once per text, so the old lines are cleared once and the second
      // line filed is added to the first.
      if (textStarted_.insert(key).second) entry->text[f.number].clear();
      entry->text[f.number] << l.value;
      return;
    }
    if (deleting) {
      // An entry created by this filing is not deleted by an empty name; the line goes on to the
      // check for required fields instead.
      if (f.number == QLatin1String(".01") && !IsNew(l.def->number, l.path)) {
        // Deleting the name deletes the entry.
        deletions_.push_back({l.def->number, l.path});
        return;
      }
      if (f.IsRequired()) {
        BadValue(reply_, *l.def, f, l.iens, l.value, QStringLiteral("A value is required."));
        return;
      }
      entry->values.remove(f.number);
      return;
    }
    // The check is given the copy, in which every entry this filing creates already exists. What
    // it returns is stored, not the text as sent.
    const std::optional<QString> value = CheckInternal(f, l.value, &work_);
    if (!value) {
      BadValue(reply_, *l.def, f, l.iens, l.value, WhyNotInternal(work_, f));
      return;
    }
    entry->values[f.number] = *value;
  }

  // Runs after all lines are applied, so any line may have supplied a required field. Entries that
  // a lookup found are not checked.
  void CheckNew(const QString& file, const LedgraPath& path) {
    const LedgraFileDef* def = work_.File(file);
    const LedgraEntry* entry = work_.Find(file, path);
    for (const LedgraFieldDef& f : def->fields) {
      if (!f.IsRequired() || !f.IsScalar() || entry->values.contains(f.number)) continue;
      LedgraError e;
      e.number = ledgra_error::kMissingIdentifier;
      e.file = file;
      e.iens = IensText(path);
      e.field = f.number;
      e.params << QStringLiteral("FIELD^") + f.name;
      e.text << QStringLiteral("The new entry %1 of file #%2 lacks a value for %3 (field %4).")
                    .arg(IensText(path), file, f.name, f.number);
      reply_.AddError(std::move(e));
    }
  }

  LedgraData work_;
  LedgraReply& reply_;
  std::vector<Line> lines_;
  std::map<qint64, qint64> requested_;
  // Filled by Resolve and sorted by placeholder number, which gives NewIens its order.
  std::map<qint64, Placeholder> placeholders_;
  std::vector<std::pair<QString, LedgraPath>> newEntries_;
  // The same entries as in newEntries_, for the lookups of IsNew; the vector keeps the order of
  // creation for CheckNew.
  std::set<std::pair<QString, LedgraPath>> newSet_;
  std::vector<std::pair<QString, LedgraPath>> deletions_;
  std::map<qint64, QString> names_;
  std::map<std::pair<QString, LedgraPath>, QHash<QString, qint64>> byName_;
  // A flag of its own, because names_ can still be empty after the pass.
  bool namesRead_ = false;
  std::set<std::tuple<QString, LedgraPath, QString>> textStarted_;
};

}  // namespace

// The data marker goes into the reply before anything is checked, so refusals start with it too.
QStringList LedgraStore::Filer(const QString& mode, const LedgraKeys& lines,
                               const QString& lockFlag) {
  LedgraReply reply;
  reply.Add(QLatin1String(ledgra_marker::kData));
  if (mode != QLatin1String("ADD") && mode != QLatin1String("EDIT")) {
    reply.BadParameter(QStringLiteral("filing mode (ADD or EDIT)"), mode);
    return reply.Finish();
  }
  // "K" asks for the entries to be locked while they are filed; a filing
  // holds the whole store alone, which covers it.
  if (!lockFlag.isEmpty() && lockFlag != QLatin1String("K")) {
    reply.BadFlags(lockFlag);
    return reply.Finish();
  }
  // Filings queue here; readers go on with the present data until a filing
  // is stored and takes its place.
  std::lock_guard filingLock(d_->filingMutex);
  // The shared lock lasts only for the copying. The filing mutex stays held to the end, since two
  // filings starting from the same data would each lose the other's changes.
  LedgraData work;
  {
    std::shared_lock lock(d_->mutex);
    work = d_->data;
  }
  Filing filing(std::move(work), reply);
  if (!filing.Run(mode == QLatin1String("ADD"), lines)) return reply.Finish();
  if (!d_->dataFile.isEmpty()) {
    // The file is written before the data in memory changes, so when writing fails the store still
    // serves the old data.
    const QByteArray bytes = QJsonDocument(LedgraDataToJson(filing.work())).toJson(QJsonDocument::Indented);
    QString error;
    if (!ReplaceFile(d_->dataFile, bytes, &error)) {
      LogLine(QStringLiteral("ledgra: a filing was refused, it could not be stored: ") + error);
      LedgraError e;
      e.number = ledgra_error::kNotStored;
      e.text << QStringLiteral("The filing could not be stored, so nothing was filed: %1.").arg(error);
      reply.AddError(std::move(e));
      return reply.Finish();
    }
  }
  {
    std::unique_lock lock(d_->mutex);
    d_->data = std::move(filing.work());
  }
  // The data has been moved out by now, but the numbers come from the placeholders, which the
  // filing still holds.
  for (const QString& l : filing.NewIens()) reply.Add(l);
  return reply.Finish();
}

}  // namespace quillet::devserver
