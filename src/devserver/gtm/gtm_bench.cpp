// Cost of the GT.M engine per tag: a trivial tag (one assertion) in the
// connection's long-lived M process, a whole routine of 100 such tags as the
// client runs it (list, 100 calls, closing call), for comparison a fresh M
// process for every tag, the work folder a server makes at start-up, and a
// connection's copy of a 100 MB template database.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "devserver/gtm/gtm_engine.h"
#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/internal/gtm_child_process.h"
#include "devserver/gtm/internal/gtm_workspace.h"

namespace quillet::devserver {
namespace {

constexpr int kTags = 100;

struct Setup {
  QTemporaryDir routines;
  std::shared_ptr<const GtmWorkspace> workspace;
  QString error;

  Setup() {
    QByteArray source = "QBENCH ;trivial tags\n Q\n";
    for (int i = 1; i <= kTags; ++i) {
      source += "T" + QByteArray::number(i) + " ;test: trivial\n D EQ^QASSERT(1,1,\"one\") Q\n";
    }
    QFile f(routines.filePath(QStringLiteral("QBENCH.m")));
    if (!f.open(QIODevice::WriteOnly)) {
      error = QStringLiteral("cannot write the routine");
      return;
    }
    f.write(source);
    f.close();
    GtmInstall install;
    if (!FindGtm(QString(), &install, &error)) return;
    workspace = GtmWorkspace::Create(install, routines.path(), QString(), &error);
  }
  std::unique_ptr<GtmEngine> Engine() const {
    return std::make_unique<GtmEngine>(workspace, std::chrono::seconds(20), nullptr);
  }
};

const Setup& Shared() {
  static Setup setup;  // its folders go when the program ends
  return setup;
}

bool Ready(benchmark::State& state) {
  if (Shared().workspace) return true;
  state.SkipWithError(Shared().error.toUtf8().constData());
  return false;
}

void BM_TrivialTag(benchmark::State& state) {
  if (!Ready(state)) return;
  auto engine = Shared().Engine();
  engine->Next(QStringLiteral("T1^QBENCH"), true);  // starts the process
  for (auto _ : state) {
    const TagResult r = engine->Next(QStringLiteral("T1^QBENCH"), true);
    if (r.tests != 1) state.SkipWithError("the tag did not pass");
  }
}
BENCHMARK(BM_TrivialTag)->Unit(benchmark::kMicrosecond);

// A new connection each time: the process start is part of the cost.
void BM_RoutineOf100Tags(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    auto engine = Shared().Engine();
    const QList<TestListLine> lines = engine->Load(QStringLiteral("QBENCH"));
    int tests = 0;
    for (const TestListLine& line : lines) {
      if (!line.tag.isEmpty()) tests += engine->Next(line.tag + "^QBENCH", true).tests;
    }
    engine->Next(QString(), true);
    if (tests != kTags) state.SkipWithError("not every tag passed");
  }
}
BENCHMARK(BM_RoutineOf100Tags)->Unit(benchmark::kMillisecond);

// What a server with the GT.M engine spends at start-up: a fresh work folder
// (own routines, database; the global directory copied from the prepared one).
void BM_WorkspaceStartUp(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    QString error;
    auto workspace = GtmWorkspace::Create(Shared().workspace->install(), Shared().routines.path(),
                                          QString(), &error);
    if (!workspace) state.SkipWithError(error.toUtf8().constData());
  }
}
BENCHMARK(BM_WorkspaceStartUp)->Unit(benchmark::kMillisecond);

// A connection's own copy of a 100 MB template database: made before its
// first M process, run down and removed when it ends.
void BM_TemplateCopy(benchmark::State& state) {
  if (!Ready(state)) return;
  const GtmInstall& install = Shared().workspace->install();
  QTemporaryDir site;
  const QString gld = site.filePath(QStringLiteral("site.gld"));
  const QStringList env{QStringLiteral("gtm_dist=") + install.dist, QStringLiteral("gtmgbldir=") + gld,
                        QStringLiteral("gtmroutines=") + install.utilityRoutines()};
  QByteArray output;
  const QByteArray gde = "change -segment DEFAULT -block_size=4096 -allocation=25600 -file_name=" +
                         QFile::encodeName(site.filePath(QStringLiteral("site.dat"))) + "\nexit\n";
  if (RunToEnd(install.mumps(), {QStringLiteral("-run"), QStringLiteral("GDE")}, env, site.path(), gde,
               std::chrono::seconds(60), &output) != 0 ||
      RunToEnd(install.mupip(), {QStringLiteral("create")}, env, site.path(), {}, std::chrono::seconds(60),
               &output) != 0) {
    return state.SkipWithError(output.constData());
  }
  GtmEngineSettings settings;
  settings.routinesDir = Shared().routines.path();
  settings.globalDirectory = gld;
  QString error;
  auto workspace = GtmWorkspace::Create(install, settings, &error);
  if (!workspace) return state.SkipWithError(error.toUtf8().constData());
  state.counters["template_mb"] =
      double(QFileInfo(site.filePath(QStringLiteral("site.dat"))).size()) / (1024.0 * 1024.0);
  for (auto _ : state) {
    QString folder;
    if (!workspace->MakeConnectionCopy(&folder, &error)) return state.SkipWithError(error.toUtf8().constData());
    if (state.range(0) == 0) state.PauseTiming();  // the copy alone
    workspace->DropConnectionCopy(folder);
    if (state.range(0) == 0) state.ResumeTiming();
  }
}
// /0: the copy alone; /1: with its rundown and removal at the connection's end.
BENCHMARK(BM_TemplateCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProcessPerTag(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    auto engine = Shared().Engine();
    engine->Next(QStringLiteral("T1^QBENCH"), true);
  }
}
BENCHMARK(BM_ProcessPerTag)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet::devserver

BENCHMARK_MAIN();
