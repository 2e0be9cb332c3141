// Speed and memory of the call path, side by side with what it is measured
// against: a tCall round trip against a bare socket ping-pong of the same
// bytes, and reading a 64 MiB reply against a memcpy of the same bytes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "wire/ansi_text.h"
#include "wire/message_encoding.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/reply_reader.h"

namespace quillet {
namespace {

constexpr qsizetype kBigReply = qsizetype(64) << 20;
constexpr int kArrivalChunk = 32 << 10;

QByteArray Packets(const QByteArray& data) { return QByteArray(2, '\0') + data + '\x04'; }

// A server that answers every message (each ends with the byte 04) with a
// fixed reply; the first message of a connection (the handshake) gets "accept".
class EchoServer {
 public:
  explicit EchoServer(QByteArray reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const QByteArray accept = Packets("accept");
      bool first = true;
      std::vector<char> buf(1 << 16);
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[size_t(i)] != '\x04') continue;
          const QByteArray& out = first ? accept : reply_;
          first = false;
          for (qsizetype sent = 0; sent < out.size();) {
            const qsizetype piece = qMin<qsizetype>(kArrivalChunk, out.size() - sent);
            const ssize_t k = ::send(c, out.constData() + sent, size_t(piece), MSG_NOSIGNAL);
            if (k <= 0) break;
            sent += k;
          }
        }
      }
      ::close(c);
    }
  }

  QByteArray reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TParams& OneLiteral(TParams& p) {
  p[0]->SetPType(TParamType::literal);
  p[0]->SetValue(QStringLiteral("abc"));
  return p;
}

const QString kLoad = QStringLiteral("utQUILLET-TEST LOAD");
const QByteArray kSmallReply = Packets("1^utQUILLET^Routine\r\nTAG1^first\r\nTAG2^second");

void BM_TCallRoundTrip(benchmark::State& state) {
  EchoServer server(kSmallReply);
  TQNJWinsock w;
  w.SetIsBackwardsCompatible(false);
  const int sock = w.NetworkConnect(false, QStringLiteral("127.0.0.1"), server.port(), 30);
  TParams p;
  QString sec, app;
  for (auto _ : state) {
    OneLiteral(p);
    benchmark::DoNotOptimize(w.tCall(sock, kLoad, QStringLiteral("0"), p, sec, app, 30));
  }
  w.NetworkDisconnect(sock);
}
BENCHMARK(BM_TCallRoundTrip)->UseRealTime();

void BM_BarePingPong(benchmark::State& state) {
  EchoServer server(kSmallReply);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(quint16(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  TParams p;
  const QByteArray request =
      ToAnsi(BuildSingleRequest(kLoad, QStringLiteral("0"), OneLiteral(p), false));
  char buf[32767];
  auto exchange = [&](const QByteArray& bytes) {
    ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || buf[n - 1] == '\x04') break;
    }
  };
  exchange(ToAnsi(SingleConnectMessage(QStringLiteral("127.0.0.1"), QStringLiteral("bench"))));
  for (auto _ : state) exchange(request);
  ::close(fd);
}
BENCHMARK(BM_BarePingPong)->UseRealTime();

const QByteArray& BigReply() {
  static const QByteArray bytes = [] {
    QByteArray data;
    data.reserve(kBigReply);
    const QByteArray line = "T^utQUILLET^A line of a long listing, caf\xe9 \x80 10\r\n";
    while (data.size() + line.size() < kBigReply - 3) data += line;
    data += QByteArray(kBigReply - 3 - data.size(), 'x');
    return Packets(data);
  }();
  return bytes;
}

void FeedInChunks(ReplyReader& r, const QByteArray& bytes) {
  for (qsizetype i = 0; i < bytes.size(); i += kArrivalChunk)
    r.Feed(bytes.constData() + i, qMin<qsizetype>(kArrivalChunk, bytes.size() - i));
}

// Reading replies one after another as the broker's line-splitting calls do:
// each reply's text is handed back once split, and the next is decoded into
// the same memory. Compare with BM_Memcpy64MiB (into a warm buffer).
void BM_ReadReply64MiB(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  ReplyReader r;
  QString text;
  for (auto _ : state) {
    r.Reset();
    r.Recycle(std::move(text));
    FeedInChunks(r, bytes);
    text = r.TakeData();
    benchmark::DoNotOptimize(text.constData());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
  state.SetLabel("recycled text; baseline: memcpy into a warm buffer");
}
BENCHMARK(BM_ReadReply64MiB)->Unit(benchmark::kMillisecond);

// A first large reply: its 2N bytes of text are fresh from the system, and
// first touching them is most of the cost. Compare with BM_MemcpyFresh64MiB
// (which touches only N fresh bytes).
void BM_ReadReplyFresh64MiB(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  for (auto _ : state) {
    ReplyReader r;
    FeedInChunks(r, bytes);
    benchmark::DoNotOptimize(r.Data().constData());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
  state.SetLabel("fresh memory; baseline: memcpy into fresh memory");
}
BENCHMARK(BM_ReadReplyFresh64MiB)->Unit(benchmark::kMillisecond);

void BM_Memcpy64MiB(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  std::vector<char> to(size_t(bytes.size()));
  std::memset(to.data(), 1, to.size());
  for (auto _ : state) {
    std::memcpy(to.data(), bytes.constData(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
  state.SetLabel("baseline: into a warm buffer");
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

// The memcpy again, into memory fresh from the system as a reply's text must
// be: the cost of first touching pages is part of reading any reply.
void BM_MemcpyFresh64MiB(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  const size_t n = size_t(bytes.size());
  for (auto _ : state) {
    void* to = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memcpy(to, bytes.constData(), n);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    munmap(to, n);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
  state.SetLabel("baseline: into fresh memory");
}
BENCHMARK(BM_MemcpyFresh64MiB)->Unit(benchmark::kMillisecond);

// Decoding alone, into memory already touched: the reader's own work.
void BM_DecodeWarm64MiB(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  std::vector<char16_t> to(size_t(bytes.size()), u'x');
  for (auto _ : state) {
    for (qsizetype i = 0; i < bytes.size(); i += kArrivalChunk)
      DecodeAnsi(to.data() + i, bytes.constData() + i, qMin<qsizetype>(kArrivalChunk, bytes.size() - i));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeWarm64MiB)->Unit(benchmark::kMillisecond);

// The same reply through the socket and tCall, arriving in 32 KiB pieces;
// each text is handed back as the broker's line-splitting calls do.
void BM_TCall64MiBReply(benchmark::State& state) {
  EchoServer server(BigReply());
  TQNJWinsock w;
  w.SetIsBackwardsCompatible(false);
  const int sock = w.NetworkConnect(false, QStringLiteral("127.0.0.1"), server.port(), 60);
  TParams p;
  QString sec, app;
  for (auto _ : state) {
    OneLiteral(p);
    QString text = w.tCall(sock, kLoad, QStringLiteral("0"), p, sec, app, 60);
    benchmark::DoNotOptimize(text.size());
    w.RecycleReply(std::move(text));
  }
  state.SetBytesProcessed(state.iterations() * BigReply().size());
  w.NetworkDisconnect(sock);
}
BENCHMARK(BM_TCall64MiBReply)->Unit(benchmark::kMillisecond)->UseRealTime();

qint64 ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return qint64(resident) * sysconf(_SC_PAGESIZE);
}

// Memory held for an N-byte reply while it is read and once it is complete,
// as a multiple of N: what malloc hands out (capacity) and what is resident.
void BM_ReplyMemory(benchmark::State& state) {
  const QByteArray& bytes = BigReply();
  double peakHeld = 0, peakResident = 0, finalHeld = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const qint64 heldBefore = qint64(mallinfo2().hblkhd + mallinfo2().uordblks);
    const qint64 residentBefore = ResidentBytes();
    qint64 held = 0, resident = 0;
    {
      ReplyReader r;
      for (qsizetype i = 0; i < bytes.size(); i += kArrivalChunk) {
        r.Feed(bytes.constData() + i, qMin<qsizetype>(kArrivalChunk, bytes.size() - i));
        if ((i / kArrivalChunk) % 64 == 0 || r.status() != ReplyReader::Status::NeedMore) {
          const struct mallinfo2 m = mallinfo2();
          held = qMax(held, qint64(m.hblkhd + m.uordblks) - heldBefore);
          resident = qMax(resident, ResidentBytes() - residentBefore);
        }
      }
      const QString text = r.TakeData();
      const struct mallinfo2 m = mallinfo2();
      finalHeld = double(qint64(m.hblkhd + m.uordblks) - heldBefore) / double(bytes.size());
      benchmark::DoNotOptimize(text.constData());
    }
    peakHeld = double(held) / double(bytes.size());
    peakResident = double(resident) / double(bytes.size());
  }
  state.counters["peak_held_per_byte"] = peakHeld;
  state.counters["peak_resident_per_byte"] = peakResident;
  state.counters["final_held_per_byte"] = finalHeld;
}
BENCHMARK(BM_ReplyMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
