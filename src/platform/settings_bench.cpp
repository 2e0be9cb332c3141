// Reading a settings file: one pass however many values a section holds
// (compare the time per value at 1,000 and 40,000 values), and a look-up of
// an unchanged file reads nothing.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/registry.h"
#include "platform/settings_store.h"

namespace {

QByteArray Section(int values) {
  QByteArray text = "[Software\\Tamsel\\Broker\\Servers]\n";
  for (int i = 0; i < values; ++i) text += "host" + QByteArray::number(i) + ".example,9200=\n";
  return text;
}

void BM_ParseSection(benchmark::State& state) {
  const QByteArray text = Section(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillet::SettingsDocument::Parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSection)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_LookUpInAnUnchangedFile(benchmark::State& state) {
  QTemporaryDir dir;
  qputenv("QUILLET_USER_CONFIG_DIR", dir.path().toLocal8Bit());
  QFile f(quillet::SettingsFilePath(quillet::RegistryRoot::CurrentUser));
  f.open(QIODevice::WriteOnly);
  f.write(Section(40000) + "[Software\\Tamsel\\Broker]\nServer=x\n");
  f.close();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quillet::ReadRegistryText(quillet::RegistryRoot::CurrentUser, "Software\\Tamsel\\Broker", "Server"));
  }
}
BENCHMARK(BM_LookUpInAnUnchangedFile)->Unit(benchmark::kMicrosecond);

}  // namespace
