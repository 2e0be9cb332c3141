// "QPL GETS ENTRY DATA", "QPL VALIDATOR" and "QPL GET DD HELP": reading one
// entry's fields, checking one typed value, and a field's help.

#include "devserver/ledgra/internal/ledgra_common.h"
#include "devserver/ledgra/internal/ledgra_store_impl.h"

#include <QRegularExpression>

#include <set>

namespace quillet::devserver {

namespace {

// Writes fields into the reply in the form the flags ask for. It holds references only, so it must
// not outlive the data, which Gets reads under its lock, or the reply. Gets sets the switches
// before the first call to Field.
struct GetsOutput {
  GetsOutput(const LedgraData& d, LedgraReply& r) : data(d), reply(r) {}
  const LedgraData& data;
  LedgraReply& reply;
  bool internal = false;
  bool external = true;
  bool omitEmpty = false;
  // The key needs the file as well, because a file and its subfile can both have a field ".01".
  // Without the set, a multiple with ten entries would repeat the same help ten times.
  std::set<std::pair<QString, QString>> helped;  // (file, field) already given help
  bool withHelp = false;

  // The test of withHelp comes first, so nothing is recorded as helped when help was not asked
  // for.
  void Help(const LedgraFileDef& def, const LedgraFieldDef& f) {
    if (withHelp && helped.insert({def.number, f.number}).second) reply.AddHelp(FieldHelp(def, f));
  }

  // Calls itself for the entries of a multiple, with the path one level longer, so nesting is
  // followed as deep as the definitions go when `deep` is set.
  void Field(const LedgraFileDef& def, const LedgraPath& path, const LedgraEntry& entry,
             const LedgraFieldDef& f, bool deep) {
    const QString head = def.number + '^' + IensText(path) + '^' + f.number + '^';
    switch (f.type) {
      case LedgraFieldType::WordProcessing: {
        const QStringList lines = entry.text.value(f.number);
        if (omitEmpty && lines.isEmpty()) return;
        // The count tells the reader how many text lines to take before the next header, as in
        // "17.9001^1,^5^W^2" followed by two lines.
        reply.Add(head + QStringLiteral("W^") + QString::number(lines.size()));
        for (const QString& l : lines) reply.Add(l);
        Help(def, f);
        return;
      }
      case LedgraFieldType::Multiple: {
        // A multiple gives the fields of each of its entries, under their own
        // IENS; nested multiples only when all levels were asked for ("**").
        const LedgraFileDef* sub = data.File(f.subfile);
        const LedgraTable* table = data.Table(f.subfile, path);
        // An entry without subentries may have no table at all; that writes nothing and is not an
        // error.
        if (!sub || !table) return;
        for (const auto& [ien, e] : *table) {
          LedgraPath p = path;
          // The path runs from the outermost entry inwards, the IENS the other way: path {1} with
          // ien 2 becomes {1, 2} and is written "2,1,".
          p.push_back(ien);
          for (const LedgraFieldDef& sf : sub->fields) {
            if (sf.type != LedgraFieldType::Multiple || deep) Field(*sub, p, e, sf, deep);
          }
        }
        return;
      }
      default: {
        const QString in = entry.values.value(f.number);
        // Leaving here also skips the field's help, so with flag N an empty field leaves no trace
        // in the reply.
        if (omitEmpty && in.isEmpty()) return;
        const QString ex = data.External(f, in);
        // The "B" header promises two value lines, external first. Both are written even when
        // empty, or the reader would take the next header for a value.
        if (internal && external) {
          reply.Add(head + QStringLiteral("B"));
          reply.Add(ex);
          reply.Add(in);
        } else {
          // A single form is read with no value lines after the header; the
          // value rides along in a sixth field for people reading the reply.
          reply.Add(head + (internal ? QStringLiteral("I^^") + in : QStringLiteral("E^^") + ex));
        }
        Help(def, f);
      }
    }
  }
};

// An IENS whose entries may be new: "+1,", "?+2,5,". Numbers above the
// first placeholder name existing entries; below it only placeholders.
bool CheckLooseIens(const LedgraData& data, const LedgraFileDef& def, const QString& iens,
                    LedgraReply& reply) {
  // At most 15 digits. Both prefixes are optional, so a plain number matches as well; the loop
  // below has to tell plain numbers apart itself.
  static const QRegularExpression placeholder(QStringLiteral("^\\??\\+?[1-9][0-9]{0,14}$"));
  QString t = iens;
  // "1" and "1," mean the same. Left in place, the final comma would give an empty last part and
  // spoil the count of levels.
  if (t.endsWith(QLatin1Char(','))) t.chop(1);
  const QStringList parts = t.split(QLatin1Char(','));
  if (t.isEmpty() || parts.size() != def.depth + 1) {
    reply.BadParameter(QStringLiteral("IENS"), iens);
    return false;
  }
  LedgraPath existing;
  bool inNew = false;
  // The outermost entry is the last part, so reading from the back goes from parent to child.
  // "+1,3," gives existing = {3} and then a new entry below it.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    const std::optional<qint64> ien = ParseIen(*it);
    if (ien && !inNew) {
      existing.push_back(*ien);
      continue;
    }
    // A plain number is refused here because an existing entry cannot lie below a new one: in
    // "1,+2," the +2 is read first, and then 1 fails.
    if (!placeholder.match(*it).hasMatch() || ien) {
      reply.BadParameter(QStringLiteral("IENS"), iens);
      return false;
    }
    inNew = true;
  }
  // Walk down the existing part: each level lives in its own file.
  std::vector<QString> files;
  // Inserting at the front turns the climb from child to parent into a list that starts with the
  // top file: for 17.90011 it is 17.9001, 17.90011. The walk below relies on def.depth agreeing
  // with this chain.
  for (const LedgraFileDef* f = &def; f; f = f->parent.isEmpty() ? nullptr : data.File(f->parent)) {
    files.insert(files.begin(), f->number);
  }
  // Checks from the outside in, so the error names the outermost entry that is missing. With
  // placeholders only, existing is empty and nothing is looked up.
  for (size_t level = 1; level <= existing.size(); ++level) {
    const LedgraPath p(existing.begin(), existing.begin() + level);
    if (!data.Find(files[level - 1], p)) {
      reply.NoEntry(files[level - 1], IensText(p));
      return false;
    }
  }
  return true;
}

}  // namespace

QStringList LedgraStore::Gets(const LedgraKeys& keys) const {
  // Held until the reply is complete, because the definitions and the entry used below are
  // pointers into the shared data.
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  LedgraReply reply;
  // The data markers come even when there is an error: the client skips the
  // first line and reads field headers until one of them.
  reply.Add(QLatin1String(ledgra_marker::kBeginData));
  // Each return from here on goes through this, which puts the end marker ahead of the errors that
  // Finish adds.
  auto finish = [&reply] {
    reply.Add(QLatin1String(ledgra_marker::kEndData));
    return reply.Finish();
  };
  EntryTarget target;
  if (!ResolveEntry(data, keys.Value(QStringLiteral("FILE")), keys.Value(QStringLiteral("IENS")),
                    reply, &target)) {
    return finish();
  }
  const LedgraFileDef& def = *target.def;
  const QString flags = keys.Value(QStringLiteral("FLAGS"));
  if (!ParseFlags(flags, QStringLiteral("IEN"), def.number, reply)) return finish();
  GetsOutput out(data, reply);
  out.internal = flags.contains(QLatin1Char('I'));
  // External is the default: "" and "N" give external only, "I" internal only, "IE" both.
  out.external = flags.contains(QLatin1Char('E')) || !out.internal;
  out.omitEmpty = flags.contains(QLatin1Char('N'));
  out.withHelp = keys.Value(QStringLiteral("OPTIONS")).contains(QLatin1Char('?'));

  // The whole list is resolved before any field is written, so an unknown number late in FIELDS
  // still leaves the data section empty.
  std::vector<std::pair<const LedgraFieldDef*, bool>> fields;  // field, all levels
  for (const QString& item : keys.Value(QStringLiteral("FIELDS")).split(QLatin1Char(';'),
                                                                       Qt::SkipEmptyParts)) {
    if (item == QLatin1String("*") || item == QLatin1String("**")) {
      const bool deep = item.size() == 2;
      for (const LedgraFieldDef& f : def.fields) {
        if (f.type != LedgraFieldType::Multiple || deep) fields.push_back({&f, deep});
      }
      continue;
    }
    const LedgraFieldDef* f = def.Field(item);
    if (!f) {
      reply.NoField(def.number, item);
      return finish();
    }
    // A multiple asked for by its number gives its entries' own fields but not the multiples
    // nested in them.
    fields.push_back({f, false});
  }
  for (const auto& [f, deep] : fields) out.Field(def, target.path, *target.entry, *f, deep);
  return finish();
}

// Checks a typed value and stores nothing. A good value gives two lines, internal and then
// external: "SE" for field 6 gives "7" and "SEVEN".
QStringList LedgraStore::Validator(const LedgraKeys& keys) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  LedgraReply reply;
  reply.Add(QLatin1String(ledgra_marker::kData));
  const QString file = keys.Value(QStringLiteral("FILE"));
  const QString iens = keys.Value(QStringLiteral("IENS"));
  const QString fieldNumber = keys.Value(QStringLiteral("FIELD"));
  const QString value = keys.Value(QStringLiteral("VALUE"));
  const LedgraFileDef* def = nullptr;
  const LedgraFieldDef* field = nullptr;
  // The order matters: ResolveField sets def, which CheckLooseIens dereferences.
  if (ResolveField(data, file, fieldNumber, reply, &def, &field) &&
      CheckLooseIens(data, *def, iens, reply)) {
    QString why;
    if (const std::optional<Checked> ok = CheckExternal(data, *field, value, &why)) {
      reply.Add(ok->internal);
      reply.Add(ok->external);
      return reply.Finish();
    }
    BadValue(reply, *def, *field, iens, value, why);
  }
  // Reached by each failure, whether of file, field, IENS or value. The caret stands where the
  // internal value would be, and an accepted value does not contain one.
  reply.Add(QStringLiteral("^"));
  return reply.Finish();
}

QStringList LedgraStore::DdHelp(const LedgraKeys& keys) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  LedgraReply reply;
  const QString file = keys.Value(QStringLiteral("FILE"));
  const QString fieldNumber = keys.Value(QStringLiteral("FIELD"));
  QString flags = keys.Value(QStringLiteral("FLAGS"));
  // Set before use because the flags are repeated in the help header as well as choosing the text.
  if (flags.isEmpty()) flags = QStringLiteral("?");
  const LedgraFileDef* def = nullptr;
  const LedgraFieldDef* field = nullptr;
  QList<LedgraHelpEntry> help;
  if (ResolveField(data, file, fieldNumber, reply, &def, &field)) {
    help << LedgraHelpEntry{def->number, field->number, flags, HelpLines(*field, flags)};
  }
  // Written straight into the lines before Finish, so the help section precedes the errors. For an
  // unknown field the list is empty and the section consists of its two markers.
  AppendHelpSection(reply.lines(), help);
  return reply.Finish();
}

}  // namespace quillet::devserver
