// What the runner costs per tag, beside the call itself. Against one scripted
// devserver, in the same program run:
//   bare    10,000 "utQUILLET-TEST NEXT" round trips (and the closing call)
//           straight through the transport's tCall on a signed-on connection;
//   runner  the same calls made by the runner (TestRun through the broker's
//           Call, the text report printed to a sink);
//   cli     quillet-cli run over the 10,000 tags, as a program, less the same
//           program over one tag (its start, sign-on and listing).
// The program ends with the time per tag of each and the overheads.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "broker/rpc_broker.h"
#include "cli/internal/console_report.h"
#include "runner/test_lister.h"
#include "testsupport/devserver_process.h"
#include "testsupport/test_env.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"

namespace quillet {
namespace {

constexpr int kTags = 10000;
const QString kBigRoutine = QStringLiteral("ZZBIG");
const QString kOneRoutine = QStringLiteral("ZZONE");

using Clock = std::chrono::steady_clock;

// CPU time of this thread, and of the children reaped so far.
double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}
double ChildrenCpuNs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e9 +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1e3;
}

// Time per tag of every repetition, in nanoseconds; the summary takes medians,
// since the machine may be busy with other work while this runs.
std::vector<double> bare, brokerCall, runner, cliBig, cliOne;
std::vector<double> brokerRatio, runnerRatio, cliRatio;  // to the bare calls around them
std::vector<double> bareCpu, brokerCallCpu, runnerCpu, cliBigCpu;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QJsonObject BenchConfig() {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonArray tags;
  for (int i = 1; i <= kTags; ++i) {
    QJsonObject tag{{"name", QStringLiteral("T%1").arg(i)}, {"description", QStringLiteral("tag %1").arg(i)}, {"tests", 3}};
    if (i % 10 == 0)
      tag["rows"] = QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "Expected 1 got 2"}, {"extra", "at line 3"}}};
    tags.append(tag);
  }
  QJsonObject engine = config["engine"].toObject();
  engine["routines"] = QJsonArray{
      QJsonObject{{"name", kBigRoutine}, {"description", "Many tags"}, {"tags", tags}},
      QJsonObject{{"name", kOneRoutine}, {"description", "One tag"}, {"tags", QJsonArray{tags[0]}}}};
  config["engine"] = engine;
  return config;
}

std::unique_ptr<testsupport::DevServer>& ServerSlot() {
  static std::unique_ptr<testsupport::DevServer> server;
  return server;
}

testsupport::DevServer& Server() {
  std::unique_ptr<testsupport::DevServer>& server = ServerSlot();
  if (!server) {
    server = std::make_unique<testsupport::DevServer>();
    if (!server->Start(BenchConfig())) std::fprintf(stderr, "the devserver did not start\n");
  }
  return *server;
}

// A signed-on broker with the test context, and the listing of the big routine.
struct Connected {
  TRPCBroker broker;
  TestLister lister{broker};
  TestListing listing;

  Connected() {
    broker.SetAccessVerifyCodes(QStringLiteral("DEMO;DEMO1!"));
    broker.SetServer(Server().Host());
    broker.SetListenerPort(Server().Port());
    broker.SetConnected(true);
    listing = lister.List(MakeListingRequest(kBigRoutine, {}));
  }
};

// Wall time of one quillet-cli run; its CPU time goes to *cpu.
double RunCliOnce(const QString& routine, double* cpu) {
  const double cpuBefore = ChildrenCpuNs();
  QProcess p;
  p.setProcessEnvironment(testsupport::DemoCodesEnvironment());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  const Clock::time_point start = Clock::now();
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
          {"run", "--server", Server().Host(), "--port", QString::number(Server().Port()), "--routine", routine});
  p.closeWriteChannel();
  p.waitForFinished(600000);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  *cpu = ChildrenCpuNs() - cpuBefore;
  return p.exitCode() == 1 || p.exitCode() == 0 ? ns : -1;
}

// One repetition measures all four in turn, so that they share whatever load
// the machine has at that moment.
void PerTag(benchmark::State& state) {
  Connected c;
  QStringList arguments;
  for (const RoutineNode& r : c.listing.routines)
    for (const TestNode& t : r.tags) arguments << t.name() + u'^' + r.name();
  arguments << QString();  // the closing call, as the run makes it
  TParams params;
  TParamRecord* p0 = params[0];
  p0->SetPType(TParamType::literal);
  QString sec, app;
  BrokerTagCaller caller(c.broker);
  qint64 sink = 0;
  cli::ConsoleReportWriter console(false, [&sink](const QString& line) { sink += line.size(); });

  // Bare calls, measured before and after the others in each repetition; the
  // overheads compare each with the mean of the two around it.
  auto measureBare = [&] {
    const Clock::time_point start = Clock::now();
    const double cpu = ThreadCpuNs();
    for (const QString& a : arguments) {
      p0->SetValue(a);
      benchmark::DoNotOptimize(c.broker.QNJWinsock().tCall(c.broker.Socket(), kNextProcedure, QStringLiteral("0"),
                                                           params, sec, app, 30));
    }
    bareCpu.push_back((ThreadCpuNs() - cpu) / kTags);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kTags;
  };

  for (auto _ : state) {
    const double bareBefore = measureBare();
    Clock::time_point start;
    double cpu;

    start = Clock::now();
    cpu = ThreadCpuNs();
    for (const QString& a : arguments) {
      c.broker.SetRemoteProcedure(kNextProcedure);
      TParamRecord* q = c.broker.Param()[0];
      q->SetValue(a);
      q->SetPType(TParamType::literal);
      c.broker.Call();
    }
    brokerCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kTags);
    brokerCallCpu.push_back((ThreadCpuNs() - cpu) / kTags);

    start = Clock::now();
    cpu = ThreadCpuNs();
    TestRun run(c.listing, c.lister.resultDelimiter());
    console.RunStarted(c.listing, QDateTime::currentDateTime());
    run.RunAll(caller, [&](const TagOutcome& o) { console.CallDone(run, o); });
    console.RunEnded(run, {});
    runner.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kTags);
    runnerCpu.push_back((ThreadCpuNs() - cpu) / kTags);
    if (run.totals().tests != 3 * kTags) state.SkipWithError("wrong totals");

    double oneCpu = 0, bigCpu = 0;
    const double one = RunCliOnce(kOneRoutine, &oneCpu);
    const double big = RunCliOnce(kBigRoutine, &bigCpu);
    cliBigCpu.push_back((bigCpu - oneCpu) / (kTags - 1));
    if (one < 0 || big < 0) state.SkipWithError("quillet-cli failed");
    cliOne.push_back(one);
    cliBig.push_back((big - one) / (kTags - 1));

    const double bareMean = (bareBefore + measureBare()) / 2;
    bare.push_back(bareMean);
    brokerRatio.push_back(brokerCall.back() / bareMean);
    runnerRatio.push_back(runner.back() / bareMean);
    cliRatio.push_back(cliBig.back() / bareMean);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["bare_us"] = Median(bare) / 1000;
  state.counters["runner_us"] = Median(runner) / 1000;
  state.counters["cli_us"] = Median(cliBig) / 1000;
}

BENCHMARK(PerTag)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quillet::testsupport::UsePrivateSettingsFolders();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillet::ServerSlot().reset();  // stops the devserver
  using namespace quillet;
  if (!bare.empty()) {
    // bareCpu holds two entries per repetition; the median is taken over all.
    auto line = [](const char* what, const std::vector<double>& wall, const std::vector<double>& ratio,
                   const std::vector<double>& cpu) {
      const double bc = Median(bareCpu), c = Median(cpu);
      std::printf("%-20s wall %7.1f us, %+6.1f%% over the bare calls around it   client CPU %6.1f us (%+5.1f us)\n",
                  what, Median(wall) / 1000, ratio.empty() ? 0.0 : 100.0 * (Median(ratio) - 1), c / 1000,
                  (c - bc) / 1000);
    };
    std::printf("medians over %zu repetitions of %d tags, time per tag\n", bare.size(), kTags);
    line("bare tCall", bare, {}, bareCpu);
    line("broker Call", brokerCall, brokerRatio, brokerCallCpu);
    line("runner in process", runner, runnerRatio, runnerCpu);
    line("quillet-cli run", cliBig, cliRatio, cliBigCpu);
    std::printf("quillet-cli start, sign-on and listing: %.1f ms\n", Median(cliOne) / 1e6);
  }
  return 0;
}
