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
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "devserver/ledgra/ledgra_store.h"

namespace {

quillet::devserver::LedgraStore& Store() {
  static auto* store = new quillet::devserver::LedgraStore(quillet::devserver::ledgra_test::MakeStore());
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
    store = ledgra_test::MakeStore();
  }
  return 0;
}
