// Fuzzes the record store's data file loader: any text as the data file of a
// fixed set of definitions is either read or refused with a place and a
// reason, and what is read writes back to a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>
#include <QJsonObject>

#include "devserver/ledgra/ledgra_config.h"
#include "devserver/ledgra/ledgra_fixture_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::devserver;
  static const LedgraData seeded = [] {
    LedgraData data;
    QString dataFile, error;
    if (!ParseLedgraSection(ledgra_test::ConfigSection(), &data, &dataFile, &error)) std::abort();
    return data;
  }();
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));
  if (!doc.isObject()) return 0;
  LedgraData data = seeded;
  QString error;
  if (!ParseLedgraDataFile(doc.object(), QStringLiteral("fuzz.json"), &data, &error)) {
    if (error.isEmpty()) std::abort();  // a refusal always says why
    return 0;
  }
  // What was read is written back whole: reading that again gives the same.
  const QJsonObject written = LedgraDataToJson(data);
  LedgraData again = seeded;
  if (!ParseLedgraDataFile(written, QStringLiteral("again.json"), &again, &error)) std::abort();
  if (LedgraDataToJson(again) != written) std::abort();
  return 0;
}
