#include "devserver/ledgra/internal/ledgra_common.h"

namespace quillet::devserver {

namespace {

bool ResolveFile(const LedgraData& data, const QString& file, LedgraReply& reply,
                 const LedgraFileDef** def) {
  if (file.isEmpty()) {
    reply.BadParameter(QStringLiteral("FILE"), file);
    return false;
  }
  *def = data.File(file);
  if (!*def) {
    reply.NoFile(file);
    return false;
  }
  return true;
}

// Field numbers of a "fld;fld;" list, in order, empty items dropped.
QStringList FieldItems(const QString& text) {
  QStringList out;
  for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString t = item.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

bool ScalarFields(const LedgraFileDef& def, const QString& text, const QString& parameter,
                  LedgraReply& reply, std::vector<const LedgraFieldDef*>* fields) {
  for (const QString& n : FieldItems(text)) {
    const LedgraFieldDef* f = def.Field(n);
    if (!f) {
      reply.NoField(def.number, n);
      return false;
    }
    if (!f->IsScalar()) {
      LedgraError e;
      e.number = ledgra_error::kBadParameter;
      e.file = def.number;
      e.field = n;
      e.params << QStringLiteral("1^") + parameter;
      e.text << QStringLiteral("Field %1 of file #%2 holds more than one value and cannot be "
                               "returned in %3.")
                    .arg(n, def.number, parameter);
      reply.AddError(std::move(e));
      return false;
    }
    fields->push_back(f);
  }
  return true;
}

QStringList CodeLines(const LedgraFieldDef& field) {
  QStringList out;
  if (field.type != LedgraFieldType::Set) return out;
  out << QStringLiteral("Choose from:");
  for (const auto& c : field.codes) out << QStringLiteral("  ") + c.first.leftJustified(8) + c.second;
  return out;
}

}  // namespace

bool ResolveListTarget(const LedgraData& data, const LedgraKeys& keys, LedgraReply& reply,
                       ListTarget* target) {
  if (!ResolveFile(data, keys.Value(QStringLiteral("FILE")), reply, &target->def)) return false;
  const QString iens = keys.Value(QStringLiteral("IENS"));
  QString t = iens;
  if (t.startsWith(QLatin1Char(','))) t.remove(0, 1);
  const std::optional<LedgraPath> parent = ParseIens(t);
  if (!parent || int(parent->size()) != target->def->depth) {
    reply.BadParameter(QStringLiteral("IENS"), iens);
    return false;
  }
  if (!parent->empty() && !data.Find(target->def->parent, *parent)) {
    reply.NoEntry(target->def->parent, IensText(*parent));
    return false;
  }
  target->parent = *parent;
  target->table = data.Table(target->def->number, *parent);
  return true;
}

bool ResolveEntry(const LedgraData& data, const QString& file, const QString& iens,
                  LedgraReply& reply, EntryTarget* target) {
  if (!ResolveFile(data, file, reply, &target->def)) return false;
  const std::optional<LedgraPath> path = ParseIens(iens);
  if (!path || int(path->size()) != target->def->depth + 1) {
    reply.BadParameter(QStringLiteral("IENS"), iens);
    return false;
  }
  target->path = *path;
  target->entry = data.Find(file, *path);
  if (!target->entry) {
    reply.NoEntry(file, IensText(*path));
    return false;
  }
  return true;
}

bool ResolveField(const LedgraData& data, const QString& file, const QString& field,
                  LedgraReply& reply, const LedgraFileDef** def, const LedgraFieldDef** fieldDef) {
  if (!ResolveFile(data, file, reply, def)) return false;
  *fieldDef = (*def)->Field(field);
  if (!*fieldDef) {
    reply.NoField(file, field);
    return false;
  }
  return true;
}

bool ParseListFields(const LedgraFileDef& def, const QString& text, LedgraReply& reply,
                     std::vector<const LedgraFieldDef*>* fields) {
  return ScalarFields(def, text, QStringLiteral("FIELDS"), reply, fields);
}

bool ParseIdFields(const LedgraFileDef& def, const QString& text, LedgraReply& reply,
                   std::vector<const LedgraFieldDef*>* fields) {
  for (const QString& n : FieldItems(text)) {
    if (!def.Field(n)) {
      LedgraError e;
      e.number = ledgra_error::kNotRun;
      e.file = def.number;
      e.params << QStringLiteral("1^ID");
      e.text << QStringLiteral("This server does not run identifier code; the identifier "
                               "parameter may only name fields of file #%1.")
                    .arg(def.number);
      reply.AddError(std::move(e));
      return false;
    }
  }
  return ScalarFields(def, text, QStringLiteral("ID"), reply, fields);
}

bool ParseFlags(const QString& flags, const QString& allowed, const QString& file, LedgraReply& reply) {
  for (QChar c : flags) {
    if (!allowed.contains(c)) {
      reply.BadFlags(flags, file);
      return false;
    }
  }
  return true;
}

bool ParseMax(const QString& text, LedgraReply& reply, std::optional<int>* max) {
  if (text.isEmpty() || text == QLatin1String("*")) {
    max->reset();
    return true;
  }
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < 1 || QString::number(n) != text) {
    reply.BadParameter(QStringLiteral("MAX"), text);
    return false;
  }
  *max = n;
  return true;
}

bool RefuseScreen(const LedgraKeys& keys, LedgraReply& reply) {
  if (keys.Value(QStringLiteral("SCREEN")).isEmpty()) return true;
  LedgraError e;
  e.number = ledgra_error::kNotRun;
  e.params << QStringLiteral("1^SCREEN");
  e.text << QStringLiteral("This server does not run screen code sent with a request.");
  reply.AddError(std::move(e));
  return false;
}

QStringList HelpLines(const LedgraFieldDef& field, const QString& flags) {
  const QString f = flags.isEmpty() ? QStringLiteral("?") : flags;
  bool prompt = false, description = false, codes = false;
  if (f == QLatin1String("?")) {
    prompt = codes = true;
  } else if (f == QLatin1String("??")) {
    prompt = description = codes = true;
  } else {
    const bool all = f.contains(QLatin1Char('A'));
    prompt = all || f.contains(QLatin1Char('H'));
    description = all || f.contains(QLatin1Char('D'));
    codes = all || f.contains(QLatin1Char('S'));
  }
  QStringList out;
  if (description) out << field.description;
  if (prompt) out << field.help;
  if (codes) out << CodeLines(field);
  return out;
}

LedgraHelpEntry FieldHelp(const LedgraFileDef& def, const LedgraFieldDef& field) {
  LedgraHelpEntry h;
  h.file = def.number;
  h.field = field.number;
  h.lines = HelpLines(field, QStringLiteral("?"));
  return h;
}

std::optional<Checked> CheckExternal(const LedgraData& data, const LedgraFieldDef& field,
                                     const QString& value, QString* why) {
  if (value.isEmpty() || value == QLatin1String("@")) {
    if (field.IsRequired()) {
      *why = QStringLiteral("A value is required.");
      return std::nullopt;
    }
    return Checked{QStringLiteral("@"), QString()};
  }
  switch (field.type) {
    case LedgraFieldType::FreeText:
      if (!IsStorableText(value, false)) {
        *why = QStringLiteral("The value must not hold \"^\", control characters or a reply marker.");
        return std::nullopt;
      }
      if (value.size() < field.minLength || value.size() > field.maxLength) {
        *why = QStringLiteral("The answer must be %1 to %2 characters long.")
                   .arg(field.minLength)
                   .arg(field.maxLength);
        return std::nullopt;
      }
      return Checked{value, value};
    case LedgraFieldType::Numeric: {
      const std::optional<QString> n = CheckInternal(field, value, nullptr);
      if (!n) {
        QString range;
        if (field.minimum || field.maximum) {
          range = QStringLiteral(" from %1 to %2")
                      .arg(field.minimum ? QString::number(*field.minimum) : QStringLiteral("any"),
                           field.maximum ? QString::number(*field.maximum) : QStringLiteral("any"));
        }
        *why = QStringLiteral("The answer must be a number%1 with at most %2 decimal digits.")
                   .arg(range)
                   .arg(field.decimals);
        return std::nullopt;
      }
      return Checked{*n, *n};
    }
    case LedgraFieldType::Set: {
      for (const auto& c : field.codes) {
        if (c.first == value) return Checked{c.first, c.second};
      }
      const QPair<QString, QString>* match = nullptr;
      int matches = 0;
      for (const auto& c : field.codes) {
        if (c.first.compare(value, Qt::CaseInsensitive) == 0 ||
            c.second.compare(value, Qt::CaseInsensitive) == 0) {
          return Checked{c.first, c.second};
        }
        if (c.second.startsWith(value, Qt::CaseInsensitive)) {
          match = &c;
          ++matches;
        }
      }
      if (matches == 1) return Checked{match->first, match->second};
      *why = matches > 1 ? QStringLiteral("The answer matches more than one choice.")
                         : QStringLiteral("The answer is not one of the choices.");
      return std::nullopt;
    }
    case LedgraFieldType::Pointer: {
      const LedgraFileDef* target = data.File(field.pointsTo);
      const LedgraTable* table = target ? data.Table(field.pointsTo, {}) : nullptr;
      const LedgraFieldDef* name = target ? target->Field(QStringLiteral(".01")) : nullptr;
      if (value.startsWith(QLatin1Char('`'))) {
        const std::optional<qint64> ien = ParseIen(value.mid(1));
        if (ien && table && table->count(*ien)) {
          return Checked{QString::number(*ien), data.External(field, QString::number(*ien))};
        }
        *why = QStringLiteral("No entry %1 in file #%2.").arg(value.mid(1), field.pointsTo);
        return std::nullopt;
      }
      std::vector<qint64> exact, partial;
      if (table && name) {
        for (const auto& [ien, e] : *table) {
          const QString shown = data.External(*name, e.values.value(name->number));
          if (shown.compare(value, Qt::CaseInsensitive) == 0) exact.push_back(ien);
          else if (shown.startsWith(value, Qt::CaseInsensitive)) partial.push_back(ien);
        }
      }
      const std::vector<qint64>& hits = exact.empty() ? partial : exact;
      if (hits.size() == 1) {
        const QString ien = QString::number(hits.front());
        return Checked{ien, data.External(field, ien)};
      }
      if (hits.size() > 1) {
        *why = QStringLiteral("The answer matches more than one entry of file #%1.").arg(field.pointsTo);
        return std::nullopt;
      }
      if (const std::optional<qint64> ien = ParseIen(value); ien && table && table->count(*ien)) {
        return Checked{value, data.External(field, value)};
      }
      *why = QStringLiteral("No entry of file #%1 matches the answer.").arg(field.pointsTo);
      return std::nullopt;
    }
    default:
      *why = QStringLiteral("This field holds more than one value and is not checked one value "
                            "at a time.");
      return std::nullopt;
  }
}

void BadValue(LedgraReply& reply, const LedgraFileDef& def, const LedgraFieldDef& field,
              const QString& iens, const QString& value, const QString& why) {
  LedgraError e;
  const bool required = value.isEmpty() || value == QLatin1String("@");
  e.number = required ? ledgra_error::kRequired : ledgra_error::kBadValue;
  e.file = def.number;
  e.iens = iens;
  e.field = field.number;
  e.params << QStringLiteral("1^") + value << QStringLiteral("FIELD^") + field.name;
  e.text << QStringLiteral("The value '%1' for field %2 in file %3 is not valid.")
                .arg(value, field.name, def.name.isEmpty() ? def.number : def.name);
  if (!why.isEmpty()) e.text << why;
  reply.AddError(std::move(e));
  reply.AddHelp(FieldHelp(def, field));
}

}  // namespace quillet::devserver
