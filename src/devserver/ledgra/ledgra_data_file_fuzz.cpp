// Fuzzes the record store's data file loader: any text as the data file of a
// fixed set of definitions is either read or refused with a place and a
// reason, and what is read writes back to a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>
#include <QJsonObject>

#include "devserver/ledgra/ledgra_config.h"

namespace {

const char kSection[] = R"({"files": [
  {"number": "200", "name": "USER", "fields": [{"number": ".01", "name": "NAME", "maxLength": 35}],
   "xrefs": [{"name": "B", "field": ".01"}], "records": [{"ien": 1, ".01": "DEMO,USER"}]},
  {"number": "17.9001", "name": "GROUP",
   "fields": [
     {"number": ".01", "name": "NAME", "minLength": 3, "maxLength": 30},
     {"number": "1", "name": "ROUTINE", "type": "multiple",
      "subfile": {"number": "17.90011", "name": "ROUTINE",
                  "fields": [{"number": ".01", "name": "ROUTINE", "maxLength": 16}]}},
     {"number": "2", "name": "STATUS", "type": "set", "codes": "A:ACTIVE;I:INACTIVE;"},
     {"number": "3", "name": "OWNER", "type": "pointer", "file": "200"},
     {"number": "4", "name": "COUNT", "type": "numeric", "minimum": 0, "maximum": 99, "decimals": 2},
     {"number": "5", "name": "NOTES", "type": "wordProcessing"}],
   "xrefs": [{"name": "B", "field": ".01"}]}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::devserver;
  static const LedgraData seeded = [] {
    LedgraData data;
    QString dataFile, error;
    if (!ParseLedgraSection(QJsonDocument::fromJson(kSection).object(), &data, &dataFile, &error)) std::abort();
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
