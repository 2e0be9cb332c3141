// Fuzzes the config readers: the file's top level, the scripted engine's and
// the GT.M engine's sections, and the record store's section. Any text is
// either taken or refused with a place and a reason; nothing may crash, and no
// number is converted before its range is checked (the sanitizers see to it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devserver/config.h"
#include "devserver/config_reader.h"
#include "devserver/gtm/gtm_config.h"
#include "devserver/ledgra/ledgra_store.h"
#include "devserver/scripted/scripted_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::devserver;
  const QByteArray json(reinterpret_cast<const char*>(bytes), qsizetype(size));
  QString error;
  const std::optional<ServerConfig> config = ParseConfig(json, QStringLiteral("fuzz.json"), &error);
  if (!config) {
    if (error.isEmpty()) std::abort();  // a refusal always says why
    return 0;
  }
  // Folders that do not exist: a section naming files reads none of ours.
  const QString nowhere = QStringLiteral("/nonexistent-quillet-fuzz");
  try {
    if (config->engineKind == QLatin1String("scripted")) (void)ReadScript(config->engine);
  } catch (const ConfigError& e) {
    if (e.reason.isEmpty()) std::abort();
  }
  if (config->engineKind == QLatin1String("gtm")) {
    GtmEngineSettings settings;
    QString gtmError;
    if (!ReadGtmEngineSettings(config->engine, nowhere, &settings, &gtmError) && gtmError.isEmpty()) std::abort();
  }
  if (config->ledgra) {
    QString ledgraError;
    if (!LedgraStore::FromJson(*config->ledgra, &ledgraError, nowhere) && ledgraError.isEmpty()) std::abort();
  }
  return 0;
}
