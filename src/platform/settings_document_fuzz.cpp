// Fuzzes the settings file reader: any file content reads without failing,
// and what is written back reads as the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/settings_store.h"

namespace {

// Every key with its values, as the document answers for them.
QStringList Content(const quillet::SettingsDocument& d) {
  QStringList out;
  for (const QString& key : d.Keys()) {
    out << QStringLiteral("[") + key;
    for (const QString& name : d.ValueNames(key)) out << name + QStringLiteral("=") + d.Value(key, name).value_or(QStringLiteral("<none>"));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using quillet::SettingsDocument;
  const SettingsDocument d = SettingsDocument::Parse(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));
  const QByteArray written = d.Serialize();
  const SettingsDocument again = SettingsDocument::Parse(written);
  if (Content(again) != Content(d)) std::abort();
  if (again.Serialize() != written) std::abort();
  return 0;
}
