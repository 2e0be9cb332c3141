// quillet-cli run --watch on the GT.M engine: from saving a test routine of
// 20 tags to its first tag's new result in the run's events. Each iteration
// rewrites the routine so that its first tag fails with a message of its own,
// and waits for that message; the counters give the median and the worst.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include "testsupport/devserver_process.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

QByteArray TwentyTags(int version) {
  QByteArray text = "ZZWBENCH ;watched\n Q\n";
  for (int i = 1; i <= 20; ++i) {
    text += "T" + QByteArray::number(i) + " ;test: tag " + QByteArray::number(i) + "\n D EQ^QASSERT(" +
            (i == 1 ? QByteArray::number(version) : QByteArray("1")) + ",1,\"v" + QByteArray::number(version) +
            "\")\n Q\n";
  }
  return text;
}

void SaveToFirstResult(benchmark::State& state) {
  QTemporaryDir dir;
  const QString routine = dir.filePath("ZZWBENCH.m");
  const QString events = dir.filePath("e.jsonl");
  testsupport::WriteTestFile(routine, TwentyTags(1));
  testsupport::DevServer server;
  if (QString why; !server.StartGtm(dir.path(), 0, &why)) {
    state.SkipWithError(why.toStdString().c_str());
    return;
  }
  QProcess cli;
  cli.setProcessEnvironment(testsupport::DemoCodesEnvironment());
  cli.setStandardOutputFile(QProcess::nullDevice());
  cli.setStandardErrorFile(QProcess::nullDevice());
  cli.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            {"run", "--watch", "--server", server.Host(), "--port", QString::number(server.Port()), "--routine",
             "ZZWBENCH", "--json", events});
  const auto waitFor = [&](const QByteArray& text) {
    for (;;) {
      QFile file(events);
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
      if (cli.state() == QProcess::NotRunning) return false;
      QThread::usleep(500);
    }
  };
  if (!waitFor("\"run-end\"")) {
    state.SkipWithError("quillet-cli ended");
    return;
  }
  std::vector<double> ms;
  int version = 1;
  for (auto _ : state) {
    ++version;
    QThread::msleep(100 + (version * 137) % 900);  // saves at any point of the watch's second
    const auto saved = std::chrono::steady_clock::now();
    testsupport::WriteTestFile(routine, TwentyTags(version));
    if (!waitFor("v" + QByteArray::number(version) + "\"")) {
      state.SkipWithError("quillet-cli ended");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - saved).count());
    state.SetIterationTime(ms.back() / 1000);
    waitFor("\"run-end\"");
  }
  ::kill(pid_t(cli.processId()), SIGINT);
  cli.waitForFinished(10000);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}

BENCHMARK(SaveToFirstResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace quillet
