// Fuzzes the data-access requests as a client sends them: filer lines
// (file^field^IENS^value, with requested record numbers) in either mode, and
// the IENS and flags of the lister and the entry reader. Any request is either
// filed or refused with errors; nothing may crash, and a refused filing
// changes nothing (checked against a copy of the entries).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>
#include <QJsonObject>

#include "devserver/ledgra/ledgra_config.h"
#include "devserver/ledgra/ledgra_store.h"

namespace {

const char kConfig[] = R"({"files": [
  {"number": "200", "name": "USER", "fields": [{"number": ".01", "name": "NAME", "maxLength": 35}],
   "xrefs": [{"name": "B", "field": ".01"}], "records": [{"ien": 1, ".01": "DEMO,USER"}]},
  {"number": "17.9001", "name": "GROUP",
   "fields": [
     {"number": ".01", "name": "NAME", "minLength": 3, "maxLength": 30},
     {"number": "1", "name": "ROUTINE", "type": "multiple",
      "subfile": {"number": "17.90011", "name": "ROUTINE",
                  "fields": [{"number": ".01", "name": "ROUTINE", "maxLength": 16}],
                  "xrefs": [{"name": "B", "field": ".01"}]}},
     {"number": "2", "name": "STATUS", "type": "set", "codes": "A:ACTIVE;I:INACTIVE;"},
     {"number": "3", "name": "OWNER", "type": "pointer", "file": "200"},
     {"number": "4", "name": "COUNT", "type": "numeric", "minimum": 0, "maximum": 99, "decimals": 2},
     {"number": "5", "name": "NOTES", "type": "wordProcessing"}],
   "xrefs": [{"name": "B", "field": ".01"}],
   "writeIdentifiers": ["2"],
   "records": [{"ien": 1, ".01": "ALPHA TESTS", "2": "A", "3": 1,
                "1": [{"ien": 1, ".01": "ZZUTA1"}]}]}]})";

quillet::devserver::LedgraStore& Store() {
  static quillet::devserver::LedgraStore* store = [] {
    QString error;
    auto s = quillet::devserver::LedgraStore::FromJson(QJsonDocument::fromJson(kConfig).object(), &error);
    if (!s) std::abort();
    return new quillet::devserver::LedgraStore(std::move(*s));
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::devserver;
  if (size == 0) return 0;
  const bool add = bytes[0] & 1;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
  const QStringList lines = text.split(QLatin1Char('\n'));
  // A line "N=IEN" asks for a record number; "@IENS" is read back; the rest
  // are filer lines, numbered as the client numbers them.
  QList<QPair<QString, QString>> filer;
  QStringList iens;
  int n = 0;
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1Char('@'))) {
      iens << line.mid(1);
    } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0 && eq < 6 && !line.contains(QLatin1Char('^'))) {
      filer.append({QStringLiteral("\"IENs\",\"%1\"").arg(line.left(eq)), line.mid(eq + 1)});
    } else {
      filer.append({QString::number(++n), line});
    }
  }
  LedgraStore& store = Store();
  const QJsonObject before = LedgraDataToJson(store.Snapshot());
  const QStringList reply = store.Filer(add ? QStringLiteral("ADD") : QStringLiteral("EDIT"), LedgraKeys(filer),
                                        (bytes[0] & 2) ? QStringLiteral("K") : QString());
  if (reply.isEmpty()) std::abort();
  if (reply.contains(QStringLiteral("[BEGIN_lqERRORS]")) && LedgraDataToJson(store.Snapshot()) != before) std::abort();
  for (const QString& i : iens) {
    (void)store.Gets(LedgraKeys({{QStringLiteral("\"FILE\""), QStringLiteral("17.9001")},
                                 {QStringLiteral("\"IENS\""), i},
                                 {QStringLiteral("\"FIELDS\""), QStringLiteral("*")},
                                 {QStringLiteral("\"FLAGS\""), QStringLiteral("IE")}}));
    (void)store.Lister(LedgraKeys({{QStringLiteral("\"FILE\""), QStringLiteral("17.90011")},
                                   {QStringLiteral("\"IENS\""), i},
                                   {QStringLiteral("\"FIELDS\""), QStringLiteral(".01;")},
                                   {QStringLiteral("\"FLAGS\""), QStringLiteral("P")}}));
  }
  // Keep the store small: a long run must not grow it without end.
  if (store.Snapshot().Table(QStringLiteral("17.9001"), {}) &&
      store.Snapshot().Table(QStringLiteral("17.9001"), {})->size() > 200) {
    QString error;
    auto fresh = LedgraStore::FromJson(QJsonDocument::fromJson(kConfig).object(), &error);
    store = std::move(*fresh);
  }
  return 0;
}
