/*
 * Resolves a host name for a caller that blocks while events go on being processed.
 * ResolveHostName settles empty, refused and dotted names at once; otherwise it starts a look-up,
 * runs a local event loop, and leaves when the completion handler or the timer quits it. Task
 * records, the chosen look-up, the limit and a per-task generation counter sit in the shared wire
 * state. The counter is what separates a current answer from one whose wait was given up.
 */
#include "wire/host_resolver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <array>

#include "wire/internal/wire_state.h"

namespace quillet {
namespace {

QString FirstIPv4(const QHostInfo& info) {
  if (info.error() != QHostInfo::NoError) return {};
  for (const QHostAddress& a : info.addresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString();
  return {};
}

class SystemHostLookup : public HostLookup {
 public:
  int Start(const QString& name, Done done) override {
    // The context object makes QHostInfo deliver the answer on this thread.
    auto* context = new QObject;
    return QHostInfo::lookupHost(name, context, [context, done](const QHostInfo& info) {
      context->deleteLater();
      done(info.lookupId(), FirstIPv4(info));
    });
  }
  void Abort(int id) override { QHostInfo::abortHostLookup(id); }
};

ResolverState& State() { return WireState().resolver; }

HostLookup& Lookup() {
  // Stateless: one for the process is as good as one per look-up.
  static SystemHostLookup system;
  ResolverState& s = State();
  return s.lookup ? *s.lookup : system;
}

// Pairs the hook calls through scope, so every return of ResolveHostName, refusals included, ends
// with false.
class BusyScope {
 public:
  BusyScope() {
    if (State().busyHook) State().busyHook(true);
  }
  ~BusyScope() {
    if (State().busyHook) State().busyHook(false);
  }
};

}  // namespace

// Task 1 maps to 0 and 128 to 127; 0 or 129 falls back to 0, so the array index stays in range.
static int TaskIndex(int task) { return (task < 1 || task > kResolverTaskCount) ? 0 : task - 1; }

WinTaskRec& ResolverTask(int task) { return State().tasks[TaskIndex(task)]; }

int StartResolver() {
  ResolverTask(1).InUse = true;
  return 1;
}

void StopResolver(int task) { ResolverTask(task).InUse = false; }

bool IsDottedDecimalAddress(const QString& name) {
  const QStringList parts = name.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    // The length limit comes before toInt, so "0001" fails here and the number cannot overflow.
    if (p.isEmpty() || p.size() > 3) return false;
    for (QChar c : p)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    if (p.toInt() > 255) return false;
  }
  return true;
}

int ResolveHostName(int task, const QString& name, QString& result) {
  WinTaskRec& rec = ResolverTask(task);
  result.clear();
  BusyScope busy;
  if (name.isEmpty()) {
    result = kNoNameToResolve;
    return -1;
  }
  // Reached when an event handled by the waiting loop asks again for the same task.
  if (rec.CallWait) {
    result = kCallInProgress;
    return -1;
  }
  if (IsDottedDecimalAddress(name)) {
    result = name;
    return 0;
  }

  ResolverState& s = State();
  if (!QCoreApplication::instance()) {
    // No event loop to wait in: ask the system directly.
    const QString address = FirstIPv4(QHostInfo::fromName(name));
    rec.chrTemp = address.isEmpty() ? kUnknownHost : address;
    result = rec.chrTemp;
    return 0;
  }

  rec.CallWait = true;
  rec.CallAbort = false;
  quint64& generations = s.generations[TaskIndex(task)];
  const quint64 generation = ++generations;
  QEventLoop loop;
  // Becomes null when the loop goes out of scope, so a late handler holds no dangling pointer to
  // it.
  QPointer<QEventLoop> waiting(&loop);

  // The completion handler: runs on this thread while the loop below
  // processes events.
  auto complete = [&rec, &generations, generation, waiting](int id, const QString& address) {
    if (generations != generation || !rec.CallWait) return;  // abandoned
    rec.hTCP = id;
    rec.CallWait = false;
    rec.strTemp.clear();
    rec.chrTemp = address.isEmpty() ? kUnknownHost : address;
    if (waiting) waiting->quit();
  };
  rec.hTCP = Lookup().Start(name, complete);

  // False if the answer was already given inside Start; waiting then would last until the limit.
  if (rec.CallWait) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(s.waitLimitMs);
    loop.exec();
    if (rec.CallWait) {
      // No answer in time: give up on it rather than wait for ever.
      Lookup().Abort(rec.hTCP);
      // With the wait begun as generation 5, the counter is now 6, so a late answer carrying 5 is
      // dropped.
      ++generations;
      rec.CallWait = false;
      rec.strTemp.clear();
      rec.chrTemp = kUnknownHost;
    }
  }
  result = rec.chrTemp;
  return 0;
}

void SetHostLookup(HostLookup* lookup) { State().lookup = lookup; }

int ResolverWaitLimitMs() { return State().waitLimitMs; }
void SetResolverWaitLimitMs(int ms) { State().waitLimitMs = ms < 0 ? 0 : ms; }

void SetResolverBusyHook(std::function<void(bool)> hook) { State().busyHook = std::move(hook); }

}  // namespace quillet
