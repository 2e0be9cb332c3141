// The main window's own cost against the server calls it makes, over 10,000
// tags of the scripted devserver on loopback:
//  - List: the remote call (context and load) apart from building and showing
//    the tree (the tree built, expanded and painted); reading the reply into
//    routines and tags is timed on its own, as it sits inside the first;
//  - Run: per tag, the window's work (tree marks, failure rows, totals, the
//    bar painted at once) beside the time inside the call, in the same run,
//    with the bar's paints and the tree view's change notices per call.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTreeView>
#include <QWindow>
#include <chrono>
#include <cstdio>

#include "app/internal/main_form.h"
#include "app/internal/progress_image.h"
#include "broker/rpc_broker.h"
#include "runner/test_lister.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "testsupport/devserver_process.h"
#include "testsupport/test_env.h"

namespace quillet {
namespace {

constexpr int kTags = 10000;

QJsonObject BigConfig() {
  QJsonArray tags;
  for (int i = 0; i < kTags; ++i) {
    QJsonObject tag{{"name", QStringLiteral("T%1").arg(i)}, {"description", QStringLiteral("test number %1").arg(i)},
                    {"tests", 3}};
    if (i % 100 == 99)  // one failure in a hundred, so the failure list grows too
      tag.insert("rows", QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "expected 1 got 2"}}});
    tags.append(tag);
  }
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject server = config.value("server").toObject();
  server.insert("autoSignOnDuz", "1");
  server.insert("idleTimeoutSeconds", 3600);
  config.insert("server", server);
  config.insert("engine",
                QJsonObject{{"kind", "scripted"},
                            {"delimiter", "^"},
                            {"routines", QJsonArray{QJsonObject{{"name", "ZZBIG"}, {"description", "many tags"}, {"tags", tags}}}}});
  return config;
}

// The window's broker and bar, found by their object names.
TRPCBroker& Broker(const TForm1& form) { return *form.findChild<TRPCBroker*>(QStringLiteral("RPCBroker1")); }
ProgressImage& Bar(const TForm1& form) { return *form.findChild<ProgressImage*>(QStringLiteral("Image1")); }

struct World {
  testsupport::DevServer server;
  std::unique_ptr<TForm1> form;
  bool ok = false;

  World() {
    if (!server.Start(BigConfig())) return;
    form = std::make_unique<TForm1>(
        QStringList{QStringLiteral("S=127.0.0.1"), QStringLiteral("P=%1").arg(server.Port())});
    form->show();
    // Painting happens only once the window is on screen.
    QElapsedTimer waited;
    waited.start();
    while (!(form->windowHandle() && form->windowHandle()->isExposed()) && waited.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    form->findChild<QLineEdit*>(QStringLiteral("edtPrimaryTestRoutine"))->setText(QStringLiteral("ZZBIG"));
    form->btnConnectClick();
    ok = Broker(*form).Connected();
  }
};

// Made on first use, destroyed before the application object.
std::unique_ptr<World> world;
World& TheWorld() {
  if (!world) world = std::make_unique<World>();
  return *world;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The remote half of List: the context and the load call, reply split into lines.
void BM_ListCall(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no devserver");
  TestLister lister(Broker(*w.form));
  const ListingRequest request = MakeListingRequest(QStringLiteral("ZZBIG"), {});
  for (auto _ : state) {
    TestListing listing = lister.List(request);
    benchmark::DoNotOptimize(listing.tagCount);
  }
  state.counters["tags"] = kTags;
}

// Reading the reply into routines and tags (inside BM_ListCall, and part of
// building the tree).
void BM_ListReadReply(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no devserver");
  TestLister lister(Broker(*w.form));
  lister.List(MakeListingRequest(QStringLiteral("ZZBIG"), {}));
  const QStringList reply = lister.lastReply();
  for (auto _ : state) {
    TestListing listing = ReadTestListReply(reply);
    benchmark::DoNotOptimize(listing.tagCount);
  }
}

// The window's half: the tree built from the reply, expanded, and painted.
void BM_ListShowTree(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no devserver");
  TestLister lister(Broker(*w.form));
  const TestListing listing = lister.List(MakeListingRequest(QStringLiteral("ZZBIG"), {}));
  for (auto _ : state) {
    w.form->ShowListing(listing);
    w.form->repaint();
  }
  state.counters["tags"] = listing.tagCount;
}

// A whole Run: per call, the time inside the call and the window's own time.
void BM_Run(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no devserver");
  w.form->btnListClick();
  struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } painted;
  Bar(*w.form).installEventFilter(&painted);
  // The change notices the tree view is told of: each costs it a look at
  // the rows they name.
  qint64 notices = 0;
  const QAbstractItemModel* shown = w.form->findChild<QTreeView*>(QStringLiteral("TreeView1"))->model();
  const QMetaObject::Connection counting =
      QObject::connect(shown, &QAbstractItemModel::dataChanged, [&notices] { ++notices; });
  double callSeconds = 0;
  double windowSeconds = 0;
  qint64 calls = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    w.form->btnRunClick();
    const double wall = Seconds(Clock::now() - start);
    const double inCalls = w.form->ElapsedTime() / 1e9;
    callSeconds += inCalls;
    windowSeconds += wall - inCalls;
    calls += kTags + 1;
  }
  state.counters["call_us_per_tag"] = callSeconds / calls * 1e6;
  state.counters["window_us_per_tag"] = windowSeconds / calls * 1e6;
  state.counters["window_per_call"] = windowSeconds / callSeconds;
  state.counters["bar_paints_per_call"] = double(painted.count) / calls;
  state.counters["tree_notices_per_call"] = double(notices) / calls;
  QObject::disconnect(counting);
  Bar(*w.form).removeEventFilter(&painted);
}

// The window's Run against bare transport calls of the same requests, in
// alternating blocks: one block makes the 10,001 "utQUILLET-TEST NEXT" calls
// of a run straight through tCall (no broker, no window), the next runs them
// through the window. The window's own cost per tag is its run time less the
// bare calls' time; the counters give it as a share of the bare call, for the
// first Run after List and the worst of the Runs after it.
void BM_RunAgainstBareCall(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no devserver");
  w.form->btnListClick();
  TRPCBroker& broker = Broker(*w.form);
  QStringList arguments;
  for (int i = 0; i < kTags; ++i) arguments << QStringLiteral("T%1^ZZBIG").arg(i);
  arguments << QString();
  TParams params;
  const auto bareBlock = [&] {
    const Clock::time_point start = Clock::now();
    for (const QString& argument : arguments) {
      TParamRecord* p = params[0];
      p->SetValue(argument);
      p->SetPType(TParamType::literal);
      QString sec, app;
      const QString reply =
          broker.QNJWinsock().tCall(broker.Socket(), kNextProcedure, broker.RpcVersion(), params, sec, app, broker.RPCTimeLimit());
      benchmark::DoNotOptimize(reply.size());
    }
    return Seconds(Clock::now() - start) / arguments.size();
  };
  BrokerTagCaller brokerCaller(broker);
  const auto brokerBlock = [&] {
    const Clock::time_point start = Clock::now();
    for (const QString& argument : arguments) benchmark::DoNotOptimize(brokerCaller.CallNext(argument, QStringLiteral("^")));
    return Seconds(Clock::now() - start) / arguments.size();
  };
  double viaBroker = 0;
  double bare = 0, run = 0, first = -1, worstLater = 0;
  int blocks = 0;
  for (auto _ : state) {
    const double b = bareBlock();
    viaBroker += brokerBlock();
    const Clock::time_point start = Clock::now();
    w.form->btnRunClick();
    const double r = Seconds(Clock::now() - start) / arguments.size();
    const double own = (r - b) / b;
    if (first < 0)
      first = own;
    else
      worstLater = std::max(worstLater, own);
    bare += b;
    run += r;
    ++blocks;
  }
  state.counters["bare_call_us"] = bare / blocks * 1e6;
  state.counters["run_us_per_tag"] = run / blocks * 1e6;
  state.counters["broker_call_us"] = viaBroker / blocks * 1e6;
  state.counters["own_over_call_first_run"] = first;
  state.counters["own_over_call_worst_later_run"] = worstLater;
}

BENCHMARK(BM_ListCall)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListReadReply)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListShowTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Run)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunAgainstBareCall)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace quillet

// A QApplication must exist before any widget.
int main(int argc, char** argv) {
  quillet::testsupport::UsePrivateSettingsFolders();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillet::world.reset();
  return 0;
}
