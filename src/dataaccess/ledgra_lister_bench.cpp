// How long reading a list reply takes as it grows: the packed form, and the
// sectioned form with identifier, index and write-identifier sections.

#include <benchmark/benchmark.h>

#include "dataaccess/ledgra_lister.h"

namespace quillet {
namespace {

QStringList PackedReply(int records) {
  QStringList lines{"[Misc]", "MORE^LAST^1", "[BEGIN_lqDATA]"};
  for (int i = 1; i <= records; ++i)
    lines << QString::number(i) + "^GROUP " + QString::number(i) + "^ACTIVE^owner";
  lines << "[END_lqDATA]";
  return lines;
}

QStringList SectionedReply(int records) {
  QStringList lines{"BEGIN_IDVALUES", ".01;2^2"};
  for (int i = 1; i <= records; ++i) lines << "GROUP " + QString::number(i) << "ACTIVE";
  lines << "END_IDVALUES" << "BEGIN_IXVALUES" << "1";
  for (int i = 1; i <= records; ++i) lines << "GROUP " + QString::number(i);
  lines << "END_IXVALUES" << "BEGIN_IENs";
  for (int i = 1; i <= records; ++i) lines << QString::number(i);
  lines << "END_IENs" << "BEGIN_WIDVALUES";
  for (int i = 1; i <= records; ++i) lines << "WID^" + QString::number(i) + "^1" << "owner";
  lines << "END_WIDVALUES";
  return lines;
}

// Reads `reply` into the lister's Results and a target, once per iteration.
void LoadReply(benchmark::State& state, const QStringList& reply, TLedgraListerOptions options) {
  TLedgraLister lister;
  lister.SetListerOptions(options);
  lister.SetFieldNumbers({".01", "2"});
  for (auto _ : state) {
    lister.Results().Clear();
    TLedgraRecordList target;
    lister.LoadResults(reply, &target);
    benchmark::DoNotOptimize(target.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PackedReply(benchmark::State& state) {
  LoadReply(state, PackedReply(int(state.range(0))), loPackedResults | loReturnWriteIDs);
}
BENCHMARK(BM_PackedReply)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SectionedReply(benchmark::State& state) {
  LoadReply(state, SectionedReply(int(state.range(0))), loReturnIXValues | loReturnWriteIDs);
}
BENCHMARK(BM_SectionedReply)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace quillet
