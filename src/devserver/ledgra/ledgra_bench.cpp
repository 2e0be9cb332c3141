// How the record store copes with big files and big filings: a page of a
// listing, a search, and one filing of many new entries (which must stay
// near linear in its lines: a client decides how many it sends).

#include "devserver/ledgra/ledgra_fixture_testing.h"

#include <benchmark/benchmark.h>

namespace quillet::devserver {
namespace {

using namespace ledgra_test;

// The test config with `n` more groups filed into it.
LedgraStore StoreWith(int n) {
  LedgraStore store = MakeStore();
  QStringList lines;
  for (int i = 0; i < n; ++i) lines << QStringLiteral("17.9001^.01^+%1,^GROUP %2").arg(i + 1).arg(i, 6, 10, QLatin1Char('0'));
  store.Filer(QStringLiteral("ADD"), Lines(lines), QString());
  return store;
}

void BM_ListerPage(benchmark::State& state) {
  const LedgraStore store = StoreWith(int(state.range(0)));
  const LedgraKeys keys = Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;2;"}, {"FLAGS", "P"},
                               {"MAX", "20"}, {"FROM", "GROUP 005000"}, {"FROM,IEN", "5004"}});
  for (auto _ : state) benchmark::DoNotOptimize(store.Lister(keys));
}
BENCHMARK(BM_ListerPage)->Arg(1000)->Arg(10000);

void BM_Finder(benchmark::State& state) {
  const LedgraStore store = StoreWith(int(state.range(0)));
  const LedgraKeys keys = Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"VALUE", "group 0099"},
                               {"MAX", "*"}});
  for (auto _ : state) benchmark::DoNotOptimize(store.Finder(keys));
}
BENCHMARK(BM_Finder)->Arg(1000)->Arg(10000);

void BM_FilerAdd(benchmark::State& state) {
  const int n = int(state.range(0));
  QStringList lines;
  for (int i = 0; i < n; ++i) {
    lines << QStringLiteral("17.9001^.01^?+%1,^NEW %2").arg(i + 1).arg(i);
    lines << QStringLiteral("17.90011^.01^+%1,?+%2,^ZZUT%3").arg(n + i + 1).arg(i + 1).arg(i);
  }
  const LedgraKeys keys = Lines(lines);
  for (auto _ : state) {
    state.PauseTiming();
    LedgraStore store = MakeStore();
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.Filer(QStringLiteral("ADD"), keys, QString()));
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_FilerAdd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet::devserver

// The program's main comes with the folder's other benchmarks.
