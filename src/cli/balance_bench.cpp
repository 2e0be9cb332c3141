// quillet-cli run --jobs 8 over 40 GT.M routines of skewed length: six long
// routines (five tags that wait 0.4 s each) among 34 short ones (five tags of
// 0.04 s), placed by a fixed seed. The tags wait rather than compute, as tests
// that wait on the database do, so that eight jobs can overlap on any number
// of CPUs. Shared by tag count (every routine has five) the long routines
// may meet on one job; shared by an earlier run's times (--durations) they
// do not. Each repetition runs both ways, one after the other; the program
// ends with the median wall time of each against the ideal: the total work
// over eight jobs, or the longest routine if that is longer.
//   cli_bench --benchmark_filter=BalancedJobsOverGtm
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "cli/internal/report_files.h"
#include "testsupport/devserver_process.h"

namespace quillet {
namespace {

constexpr int kRoutines = 40;
constexpr int kLongRoutines = 6;
constexpr int kTags = 5;
constexpr int kJobs = 8;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool WriteRoutines(const QString& dir) {
  std::vector<bool> isLong(kRoutines, false);
  std::mt19937 random(30);
  for (int placed = 0; placed < kLongRoutines;) {
    const int at = int(random() % kRoutines);
    if (!isLong[at]) isLong[at] = true, ++placed;
  }
  for (int r = 1; r <= kRoutines; ++r) {
    const QByteArray name = "QJS" + QByteArray::number(r);
    const QByteArray wait = isLong[r - 1] ? "0.4" : "0.04";
    QByteArray source = name + " ;balance benchmark routine\n Q\n";
    for (int t = 1; t <= kTags; ++t)
      source += "T" + QByteArray::number(t) + " ;test: waits\n H " + wait + " D EQ^QASSERT(1,1,\"one\") Q\n";
    QFile f(QDir(dir).filePath(QString::fromLatin1(name + ".m")));
    if (!f.open(QIODevice::WriteOnly) || f.write(source) != source.size()) return false;
  }
  return true;
}

// Wall time of one run in milliseconds; -1 when it did not pass.
double RunCli(const testsupport::DevServer& server, const QStringList& extra) {
  QStringList args{"--jobs", QString::number(kJobs), "-q"};
  for (int r = 1; r <= kRoutines; ++r) args << "--routine" << QStringLiteral("QJS%1").arg(r);
  return testsupport::TimedCliRun(server, args + extra, nullptr, {}, 600000);
}

void BalancedJobsOverGtm(benchmark::State& state) {
  QTemporaryDir routines, reports;
  if (!WriteRoutines(routines.path())) {
    state.SkipWithError("cannot write the routines");
    return;
  }
  testsupport::DevServer server;
  if (QString why; !server.StartGtm(routines.path(), 60, &why)) {
    state.SkipWithError(why.toStdString().c_str());
    return;
  }
  // The earlier run: compiles the routines and gives the times.
  const QString earlier = reports.filePath("earlier.xml");
  if (RunCli(server, {"--junit", earlier}) < 0) {
    state.SkipWithError("the first run failed");
    return;
  }
  QString error;
  const auto doc = cli::ReadJUnitReport(earlier, &error);
  if (!doc) {
    state.SkipWithError(error.toStdString().c_str());
    return;
  }
  double work = 0, longest = 0;
  for (const cli::JUnitSuite& suite : doc->suites) {
    double routine = 0;
    for (const cli::JUnitCase& c : suite.cases) routine += c.seconds() * 1000;
    work += routine;
    longest = std::max(longest, routine);
  }
  const double ideal = std::max(work / kJobs, longest);

  std::vector<double> byCount, byTime;
  for (auto _ : state) {
    const double c = RunCli(server, {});
    const double t = RunCli(server, {"--durations", earlier});
    if (c < 0 || t < 0) {
      state.SkipWithError("quillet-cli failed");
      return;
    }
    byCount.push_back(c);
    byTime.push_back(t);
  }
  const double count = Median(byCount), time = Median(byTime);
  std::printf("quillet-cli run --jobs %d over %d GT.M routines (%d long), median of %zu runs each:\n", kJobs,
              kRoutines, kLongRoutines, byCount.size());
  std::printf("  work %.0f ms, longest routine %.0f ms, ideal %.0f ms\n", work, longest, ideal);
  std::printf("  shared by tag count      %8.0f ms   %.2f x ideal\n", count, count / ideal);
  std::printf("  shared by --durations    %8.0f ms   %.2f x ideal\n", time, time / ideal);
  state.counters["ideal_ms"] = ideal;
  state.counters["by_count_ms"] = count;
  state.counters["by_durations_ms"] = time;
  state.counters["by_durations_over_ideal"] = time / ideal;
}

BENCHMARK(BalancedJobsOverGtm)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quillet
