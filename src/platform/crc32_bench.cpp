// Throughput of the checksum the about box computes over the whole program.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "platform/crc32.h"

namespace {

void BM_Crc32Buffer(benchmark::State& state) {
  QByteArray data(state.range(0), '\0');
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(quillet::Crc32(data));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Buffer)->Arg(64 * 1024)->Arg(16 * 1024 * 1024);

// A file of the size of a typical quillet build, read in one piece.
void BM_Crc32File(benchmark::State& state) {
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("prog")));
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(state.range(0), 'x'));
  f.close();
  for (auto _ : state) benchmark::DoNotOptimize(quillet::FileCrc32(f.fileName()).crc);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32File)->Arg(20 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
