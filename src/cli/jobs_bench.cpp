// quillet-cli run --jobs N against the GT.M engine, where each connection has
// an M process of its own: 1,000 tags in 20 routines of 50, each tag a little
// M work (a few milliseconds) and one assertion. Each repetition runs 1, 2, 4
// and 8 jobs in turn, so that all share whatever load the machine has; the
// program ends with the median wall time of each and its speed-up over one.
//   cli_bench --benchmark_filter=JobsOverGtm
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "testsupport/devserver_process.h"

namespace quillet {
namespace {

constexpr int kRoutines = 20;
constexpr int kTagsPerRoutine = 50;
constexpr int kJobs[] = {1, 2, 4, 8};

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool WriteRoutines(const QString& dir) {
  for (int r = 1; r <= kRoutines; ++r) {
    const QByteArray name = "QJB" + QByteArray::number(r);
    QByteArray source = name + " ;jobs benchmark routine\n Q\n";
    for (int t = 1; t <= kTagsPerRoutine; ++t) {
      source += "T" + QByteArray::number(t) +
                " ;test: a little work\n N I,X S X=0 F I=1:1:100000 S X=X+I\n D EQ^QASSERT(5000050000,X,\"sum\") Q\n";
    }
    QFile f(QDir(dir).filePath(QString::fromLatin1(name + ".m")));
    if (!f.open(QIODevice::WriteOnly) || f.write(source) != source.size()) return false;
  }
  return true;
}

// Wall time of one run in milliseconds; -1 when it did not end as expected.
double RunCli(const testsupport::DevServer& server, int jobs) {
  QStringList args{"--jobs", QString::number(jobs), "--tag", "*^QJB*", "-q"};
  for (int r = 1; r <= kRoutines; ++r) args << "--routine" << QStringLiteral("QJB%1").arg(r);
  return testsupport::TimedCliRun(server, args, nullptr, {}, 600000);
}

void JobsOverGtm(benchmark::State& state) {
  QTemporaryDir routines;
  if (!WriteRoutines(routines.path())) {
    state.SkipWithError("cannot write the routines");
    return;
  }
  testsupport::DevServer server;
  if (QString why; !server.StartGtm(routines.path(), 60, &why)) {
    state.SkipWithError(why.toStdString().c_str());
    return;
  }
  std::map<int, std::vector<double>> ms;
  RunCli(server, 1);  // the M routines compiled once, before anything is timed
  for (auto _ : state) {
    for (int jobs : kJobs) {
      const double t = RunCli(server, jobs);
      if (t < 0) {
        state.SkipWithError("quillet-cli failed");
        return;
      }
      ms[jobs].push_back(t);
    }
  }
  const double one = MedianOf(ms[1]);
  std::printf("quillet-cli run over %d tags on GT.M, median of %zu runs each:\n", kRoutines * kTagsPerRoutine,
              ms[1].size());
  for (int jobs : kJobs) {
    const double m = MedianOf(ms[jobs]);
    std::printf("  --jobs %d  %8.0f ms   %.2fx\n", jobs, m, one / m);
    state.counters["jobs" + std::to_string(jobs) + "_ms"] = m;
  }
}

BENCHMARK(JobsOverGtm)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quillet
