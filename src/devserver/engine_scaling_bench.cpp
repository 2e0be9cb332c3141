// The cost of a tag as the number of tags grows, for both test engines:
// quillet-cli runs one routine of N trivial tags (1,000 / 10,000 / 100,000)
// against a devserver that is already up and has run the routine once (warm).
// Reported per tag. The time of a run holds the program's start, sign-on and
// listing, which the larger counts spread thin.
//
// Before and after side by side: with QUILLET_BENCH_BEFORE=<folder> holding
// an earlier quillet-devserver and quillet-cli, every case runs against those
// too, right before the same case against this build. Counts whose earlier run
// would take minutes are left out on that side above QUILLET_BENCH_BEFORE_MAX
// tags (default 10000). QUILLET_BENCH_AFTER names another folder for this
// side (default: the build's own programs). Pin it: taskset -c 2
// devserver_bench --benchmark_filter=CliRun
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>


#include <unistd.h>

#include "devserver/gtm/gtm_install.h"
#include "testsupport/devserver_process.h"

namespace quillet::devserver {
namespace {

const QString kRoutine = QStringLiteral("QSCALE");

QJsonObject ScriptedEngine(int tags) {
  QJsonArray list;
  for (int i = 1; i <= tags; ++i) list.append(QJsonObject{{"name", QStringLiteral("T%1").arg(i)}});
  return QJsonObject{{"kind", "scripted"},
                     {"routines", QJsonArray{QJsonObject{{"name", kRoutine}, {"tags", list}}}}};
}

bool WriteGtmRoutine(const QString& dir, int tags) {
  QByteArray source = kRoutine.toLatin1() + " ;trivial tags\n Q\n";
  for (int i = 1; i <= tags; ++i) {
    source += "T" + QByteArray::number(i) + " ;test: trivial\n D EQ^QASSERT(1,1,\"one\") Q\n";
  }
  QFile f(QDir(dir).filePath(kRoutine + ".m"));
  return f.open(QIODevice::WriteOnly) && f.write(source) == source.size();
}

// One devserver (from `bin`) serving one routine of `tags` tags.
class Server {
 public:
  Server(const QString& bin, const QString& engine, int tags) : bin_(bin) {
    server_.SetProgram(bin + "/quillet-devserver");
    if (engine == QLatin1String("gtm")) {
      const QString routines = dir_.filePath("routines");
      QDir().mkpath(routines);
      if (WriteGtmRoutine(routines, tags)) server_.StartGtm(routines, 60);
    } else {
      QJsonObject config = testsupport::MinimalConfig();
      config["engine"] = ScriptedEngine(tags);
      server_.Start(config);
    }
  }
  int port() const { return server_.Running() ? server_.Port() : 0; }

  // CPU seconds of the devserver so far, with its M processes that ended.
  double CpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(server_.ProcessId()));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 15) return 0;
    const double ticks = double(f[11].toLongLong() + f[12].toLongLong() + f[13].toLongLong() +
                                f[14].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
  }

  // One quillet-cli run of the routine: its wall time in seconds, or -1 when
  // it did not pass. In quillet-cli's own words, a scripted tag without a
  // tests count passes; either way the exit code says whether every tag
  // passed.
  double RunCli(QString* error) {
    const double ms = testsupport::TimedCliRun(server_, {"--routine", kRoutine, "--timeout", "600"}, error,
                                               bin_ + "/quillet-cli");
    return ms < 0 ? -1 : ms / 1000;
  }

 private:
  QString bin_;
  QTemporaryDir dir_;
  testsupport::DevServer server_;
};

void BM_CliRun(benchmark::State& state, const QString& bin, const QString& engine) {
  const int tags = int(state.range(0));
  if (!QFile::exists(bin + "/quillet-cli")) {
    state.SkipWithError("quillet-cli is not built in that folder");
    return;
  }
  Server server(bin, engine, tags);
  QString error;
  if (server.port() == 0) {
    state.SkipWithError("the devserver did not start");
    return;
  }
  if (server.RunCli(&error) < 0) {  // warm: compiled, started, cached
    state.SkipWithError(error.toUtf8().constData());
    return;
  }
  double seconds = 0;
  QThread::msleep(300);  // the warm run's M process is reaped as its connection ends
  const double cpuBefore = server.CpuSeconds();
  for (auto _ : state) {
    const double took = server.RunCli(&error);
    if (took < 0) {
      state.SkipWithError(error.toUtf8().constData());
      return;
    }
    state.SetIterationTime(took);
    seconds += took;
  }
  const double runs = double(state.iterations());
  QThread::msleep(300);
  // Wall time per tag, whole run; and the server's own CPU per tag (the
  // devserver and its M process), which is where the engines' cost shows.
  state.counters["us_per_tag"] = seconds * 1e6 / runs / double(tags);
  state.counters["server_us_per_tag"] = (server.CpuSeconds() - cpuBefore) * 1e6 / runs / double(tags);
}

// The GT.M engine against the scripted engine and against no engine at all,
// measured side by side: quillet-cli runs one routine of 2,000 trivial tags
// on each engine in turn, three times, and the same 2,000 tags are DOne in
// one mumps process (their assertions write to a file). Each figure is
// the best of its three, per tag; gtm_over_scripted is their ratio.
void BM_ThreeWay(benchmark::State& state) {
  constexpr int kTagCount = 2000;
  const QString bin = QStringLiteral(QUILLET_BIN_DIR);
  GtmInstall install;
  QString error;
  if (!FindGtm(QString(), &install, &error)) {
    state.SkipWithError(error.toUtf8().constData());
    return;
  }
  Server gtm(bin, QStringLiteral("gtm"), kTagCount), scripted(bin, QStringLiteral("scripted"), kTagCount);
  if (gtm.port() == 0 || scripted.port() == 0 || gtm.RunCli(&error) < 0 || scripted.RunCli(&error) < 0) {
    state.SkipWithError(error.isEmpty() ? "a devserver did not start" : error.toUtf8().constData());
    return;
  }
  // The tags DOne one after another by a routine of its own, which times
  // itself with $ZUT (microseconds).
  QTemporaryDir dir;
  if (!WriteGtmRoutine(dir.path(), kTagCount)) return state.SkipWithError("cannot write the routine");
  QByteArray done = "QSCALED ;\n N T O \"/dev/fd/4\":(WRITEONLY:STREAM:NOWRAP) S T=$ZUT\n";
  for (int i = 1; i <= kTagCount; ++i) done += " D T" + QByteArray::number(i) + "^" + kRoutine.toLatin1() + "\n";
  done += " W $ZUT-T,!\n Q\n";
  QFile doneFile(dir.filePath("QSCALED.m"));
  QFile assertIn(QStringLiteral(QUILLET_SOURCE_DIR "/src/devserver/gtm/m/QASSERT.m"));
  if (!doneFile.open(QIODevice::WriteOnly) || doneFile.write(done) != done.size() ||
      !assertIn.copy(dir.filePath("QASSERT.m"))) {
    return state.SkipWithError("cannot write the routines");
  }
  doneFile.close();
  auto runDone = [&]() -> double {
    QProcess mumps;
    QProcessEnvironment env;
    env.insert("gtm_dist", install.dist);
    env.insert("gtmroutines", dir.path() + " " + install.utilityRoutines());
    env.insert("gtm_chset", "M");
    mumps.setProcessEnvironment(env);
    mumps.setWorkingDirectory(dir.path());
    mumps.start("/bin/sh", {"-c", "exec 4>records; exec \"$gtm_dist/mumps\" -run QSCALED"});
    if (!mumps.waitForFinished(60000)) return -1;
    return mumps.readAllStandardOutput().trimmed().toDouble() / 1e6;
  };
  runDone();  // compiles
  double best[3] = {1e9, 1e9, 1e9};
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const double took[3] = {gtm.RunCli(&error), scripted.RunCli(&error), runDone()};
      for (int i = 0; i < 3; ++i) {
        if (took[i] < 0) return state.SkipWithError(error.isEmpty() ? "a run failed" : error.toUtf8().constData());
        best[i] = std::min(best[i], took[i]);
      }
    }
    state.SetIterationTime(best[0] + best[1] + best[2]);
  }
  state.counters["gtm_us_per_tag"] = best[0] * 1e6 / kTagCount;
  state.counters["scripted_us_per_tag"] = best[1] * 1e6 / kTagCount;
  state.counters["done_us_per_tag"] = best[2] * 1e6 / kTagCount;
  state.counters["gtm_over_scripted"] = best[0] / best[1];
}
BENCHMARK(BM_ThreeWay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool Register() {
  const QString after = qEnvironmentVariableIsSet("QUILLET_BENCH_AFTER")
                            ? qEnvironmentVariable("QUILLET_BENCH_AFTER")
                            : QStringLiteral(QUILLET_BIN_DIR);
  const QString before = qEnvironmentVariable("QUILLET_BENCH_BEFORE");
  const int beforeMax = qEnvironmentVariableIsSet("QUILLET_BENCH_BEFORE_MAX")
                            ? qEnvironmentVariableIntValue("QUILLET_BENCH_BEFORE_MAX")
                            : 10000;
  for (const char* kind : {"scripted", "gtm"}) {
    const QString engine = QString::fromLatin1(kind);
    for (const int tags : {1000, 10000, 100000}) {
      const int iterations = tags >= 100000 ? 1 : tags >= 10000 ? 2 : 5;
      auto add = [&](const char* side, const QString& bin) {
        benchmark::RegisterBenchmark(
            QStringLiteral("CliRun/%1/%2").arg(engine, QLatin1String(side)).toUtf8().constData(),
            [bin, engine](benchmark::State& s) { BM_CliRun(s, bin, engine); })
            ->Arg(tags)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      };
      if (!before.isEmpty() && tags <= beforeMax) add("before", before);
      add("after", after);
    }
  }
  return true;
}

const bool registered = Register();

}  // namespace
}  // namespace quillet::devserver
