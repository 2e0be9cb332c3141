// Load on one devserver over loopback: 200 connections at once, each signing
// on and then calling for 10 seconds. Every reply is checked against what its
// own connection asked for, so a lost, mixed-up or wrong reply is counted.
// Reports calls per second and the round-trip percentiles.

#include "testsupport/devserver_process.h"
#include "wire/ansi_text.h"
#include "wire/message_encoding.h"
#include "wire/params.h"
#include "wire/reply_reader.h"
#include "wire/scramble.h"

#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 200;
constexpr auto kRunFor = std::chrono::seconds(10);

// One blocking loopback connection speaking the single-connection format.
class LoadClient {
 public:
  explicit LoadClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};  // bounded: a stuck reply fails the call
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          Exchange(quillet::ToAnsi(quillet::SingleConnectMessage("127.0.0.1", "load"))) == "accept";
  }
  ~LoadClient() {
    if (ok_) Exchange(quillet::ToAnsi(quillet::SingleDisconnectMessage()));
    ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The reply text, or "\x01" plus a reason when the exchange failed.
  QString Call(const QString& name, const QStringList& literals) {
    quillet::TParams params;
    for (int i = 0; i < literals.size(); ++i) {
      params[i]->SetValue(literals[i]);
      params[i]->SetPType(quillet::TParamType::literal);
    }
    return Exchange(quillet::ToAnsi(quillet::BuildSingleRequest(name, "0", params, false)));
  }

 private:
  QString Exchange(const QByteArray& request) {
    if (::send(fd_, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
      return QStringLiteral("\x01send");
    quillet::ReplyReader reader;
    char buf[32767];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return QStringLiteral("\x01recv");
      switch (reader.Feed(buf, n)) {
        case quillet::ReplyReader::Status::Complete:
          if (!reader.Security().isEmpty()) return QStringLiteral("\x01security: ") + reader.Security();
          return reader.TakeData();
        case quillet::ReplyReader::Status::BadInput:
          return QStringLiteral("\x01bad reply");
        case quillet::ReplyReader::Status::NeedMore:
          break;
      }
    }
  }

  int fd_ = -1;
  bool ok_ = false;
};

struct Tally {
  std::vector<double> roundTripsMs;
  long calls = 0;
  long wrong = 0;
  long failed = 0;
};

void RunConnection(quint16 port, int index, Clock::time_point until, Tally* tally) {
  LoadClient c(port);
  if (!c.ok()) {
    ++tally->failed;
    return;
  }
  auto timed = [&](const QString& name, const QStringList& args, const QString& expected) {
    const auto start = Clock::now();
    const QString reply = c.Call(name, args);
    tally->roundTripsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++tally->calls;
    if (reply.startsWith(QChar(1)))
      ++tally->failed;
    else if (reply != expected)
      ++tally->wrong;
  };
  timed("QKL AV CODE", {quillet::Encrypt("DEMO;DEMO1!")}, "1\r\n0\r\n0\r\n\r\n0\r\n0\r\n");
  timed("QNJ CREATE CONTEXT", {quillet::Encrypt("QVQUILLET")}, "1");
  // Each listing names a routine that does not exist and is unique to this
  // connection and call, so its echo shows whose reply came back.
  for (long k = 0; Clock::now() < until; ++k) {
    if (k % 2 == 0) {
      const QString routine = QStringLiteral("ZZ%1X%2").arg(index).arg(k);
      timed("utQUILLET-TEST LOAD", {routine}, routine + "^^ROUTINE NAME NOT FOUND\r\n");
    } else {
      timed("utQUILLET-TEST NEXT", {"T2^ZZUTDEMO"}, "1^1^0\r\nT2^ZZUTDEMO^Failure^Expected 1 got 2^at line 3\r\n");
    }
  }
}

void BM_DevServer200Connections(benchmark::State& state) {
  quillet::Encrypt(QString());  // settle the scramble table before the threads start
  QJsonObject config = quillet::testsupport::MinimalConfig();
  // All of them come from one address and sign on at once.
  config["listener"] = QJsonObject{{"maxConnections", kConnections + 16},
                                   {"maxNotSignedOn", kConnections + 16},
                                   {"maxNotSignedOnPerAddress", kConnections + 16}};
  quillet::testsupport::DevServer server;
  if (!server.Start(config)) {
    state.SkipWithError("quillet-devserver did not start");
    return;
  }
  Tally total;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<Tally> tallies(kConnections);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + kRunFor;
    for (int i = 0; i < kConnections; ++i)
      threads.emplace_back(RunConnection, server.Port(), i, until, &tallies[size_t(i)]);
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (Tally& t : tallies) {
      total.roundTripsMs.insert(total.roundTripsMs.end(), t.roundTripsMs.begin(), t.roundTripsMs.end());
      total.calls += t.calls;
      total.wrong += t.wrong;
      total.failed += t.failed;
    }
  }
  std::sort(total.roundTripsMs.begin(), total.roundTripsMs.end());
  auto percentile = [&](double p) {
    if (total.roundTripsMs.empty()) return 0.0;
    return total.roundTripsMs[size_t(p * double(total.roundTripsMs.size() - 1))];
  };
  state.counters["connections"] = kConnections;
  state.counters["calls"] = double(total.calls);
  state.counters["calls_per_s"] = double(total.calls) / seconds;
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["max_ms"] = percentile(1.0);
  state.counters["wrong_replies"] = double(total.wrong);
  state.counters["failed_calls"] = double(total.failed);
  if (total.wrong || total.failed) state.SkipWithError("lost, mixed-up or wrong replies");
}
BENCHMARK(BM_DevServer200Connections)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
