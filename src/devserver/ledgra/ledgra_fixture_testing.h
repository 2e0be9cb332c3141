#pragma once
// Shared by the Ledgra store's tests and fuzzers: a small config (test groups
// with their routines, a user file they point to), request keys written the
// way the client sends them, and a reader of the errors and help sections
// that follows the client's own reading of them.

#include "devserver/ledgra/ledgra_reply.h"
#include "devserver/ledgra/ledgra_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

namespace quillet::devserver::ledgra_test {

inline const char kConfig[] = R"({
  "files": [
    {"number": "200", "name": "USER",
     "fields": [{"number": ".01", "name": "NAME", "maxLength": 35}],
     "xrefs": [{"name": "B", "field": ".01"}],
     "records": [{"ien": 1, ".01": "DEMO,USER"}, {"ien": 2, ".01": "SMITH,JANE"}]},
    {"number": "17.9001", "name": "QUILLET TEST GROUP",
     "fields": [
       {"number": ".01", "name": "NAME", "minLength": 3, "maxLength": 30,
        "help": ["Answer must be 3-30 characters in length."],
        "description": ["The name of the test group."]},
       {"number": "1", "name": "ROUTINE", "type": "multiple",
        "subfile": {"number": "17.90011", "name": "ROUTINE",
                    "fields": [{"number": ".01", "name": "ROUTINE", "maxLength": 16}],
                    "xrefs": [{"name": "B", "field": ".01"}]}},
       {"number": "2", "name": "STATUS", "type": "set", "codes": "A:ACTIVE;I:INACTIVE;"},
       {"number": "3", "name": "OWNER", "type": "pointer", "file": "200"},
       {"number": "4", "name": "COUNT", "type": "numeric", "minimum": 0, "maximum": 99},
       {"number": "5", "name": "NOTES", "type": "wordProcessing"},
       {"number": "6", "name": "LEVEL", "type": "set", "codes": "7:SEVEN;8:EIGHT;",
        "help": ["Pick a level."]},
       {"number": "7", "name": "WEIGHT", "type": "numeric", "minimum": 0, "maximum": 10, "decimals": 2}
     ],
     "xrefs": [{"name": "B", "field": ".01"}, {"name": "C", "field": "3"}],
     "writeIdentifiers": ["2"],
     "records": [
       {"ien": 1, ".01": "ALPHA TESTS", "2": "A", "3": 1, "5": ["first", "second"],
        "1": [{"ien": 1, ".01": "ZZUTA1"}, {"ien": 2, ".01": "ZZUTA2"}]},
       {"ien": 2, ".01": "ALPINE TESTS", "2": "I", "3": 2},
       {"ien": 3, ".01": "BETA TESTS", "1": [{"ien": 1, ".01": "ZZUTB1"}]}
     ]}
  ]
})";

inline QJsonValue ConfigSection(const char* json = kConfig) {
  return QJsonDocument::fromJson(QByteArray(json)).object();
}

inline LedgraStore MakeStore(const char* json = kConfig) {
  QString error;
  std::optional<LedgraStore> store = LedgraStore::FromJson(ConfigSection(json), &error);
  if (!store) qFatal("test config refused: %s", qPrintable(error));
  return std::move(*store);
}

// A subscript as the client writes it: each key of "FROM,IEN" in double quotes.
inline QString Quoted(const QString& key) {
  QStringList parts;
  for (const QString& k : key.split(QLatin1Char(','))) parts << '"' + k + '"';
  return parts.join(QLatin1Char(','));
}

inline LedgraKeys Keys(std::initializer_list<std::pair<const char*, QString>> entries) {
  QList<QPair<QString, QString>> list;
  for (const auto& e : entries) list.append({Quoted(QString::fromUtf8(e.first)), e.second});
  return LedgraKeys(list);
}

// Filer lines: subscripts 1, 2, ... unquoted, as the client numbers them.
inline LedgraKeys Lines(const QStringList& lines,
                        std::initializer_list<std::pair<int, QString>> requested = {}) {
  QList<QPair<QString, QString>> list;
  for (qsizetype i = 0; i < lines.size(); ++i) list.append({QString::number(i + 1), lines[i]});
  for (const auto& r : requested) {
    list.append({QStringLiteral("\"IENs\",\"%1\"").arg(r.first), r.second});
  }
  return LedgraKeys(list);
}

struct ReadError {
  QString number, file, iens, field;
  QStringList params, text;
};
struct ReadHelp {
  QString file, field;
  QStringList text;
};
struct Sections {
  QList<ReadError> errors;
  QList<ReadHelp> help;
};

// Reads both sections the way the client does: headers with counts, then
// exactly that many lines; a count that is not a number fails the read.
inline std::optional<Sections> ReadSections(const QStringList& lines) {
  Sections s;
  auto count = [](const QString& field, int* n) {
    if (field.isEmpty()) {
      *n = 0;
      return true;
    }
    bool ok = false;
    *n = field.toInt(&ok);
    return ok && *n >= 0;
  };
  const qsizetype help = lines.indexOf(QStringLiteral("[BEGIN_lqHELP]"));
  if (help >= 0) {
    for (qsizetype i = help + 1; i < lines.size() && lines[i] != QLatin1String("[END_lqHELP]");) {
      const QStringList f = lines[i].split(QLatin1Char('^'));
      int n = 0;
      if (f.size() < 4 || !count(f[3], &n)) return std::nullopt;
      s.help.append({f[0], f[1], lines.mid(i + 1, n)});
      i += 1 + n;
    }
  }
  const qsizetype errors = lines.indexOf(QStringLiteral("[BEGIN_lqERRORS]"));
  if (errors >= 0) {
    for (qsizetype i = errors + 1;
         i < lines.size() && lines[i] != QLatin1String("[END_lqERRORS]");) {
      const QStringList f = lines[i].split(QLatin1Char('^'));
      int t = 0, p = 0;
      if (f.size() < 6 || !count(f[1], &t) || !count(f[5], &p)) return std::nullopt;
      ReadError e{f[0], f[2], f[3], f[4], lines.mid(i + 1, p), lines.mid(i + 1 + p, t)};
      s.errors.append(e);
      i += 1 + p + t;
    }
  }
  return s;
}

// The error numbers of a reply, in order.
inline QStringList ErrorNumbers(const QStringList& lines) {
  QStringList out;
  if (const std::optional<Sections> s = ReadSections(lines)) {
    for (const ReadError& e : s->errors) out << e.number;
  } else {
    out << QStringLiteral("unreadable");
  }
  return out;
}

}  // namespace quillet::devserver::ledgra_test
