#pragma once
// Host-name resolution that keeps the windows responsive: ResolveHostName
// starts a background look-up and waits in a loop that goes on processing
// the application's events, so the calling dialog repaints and reacts while
// the name is looked up. The answer arrives on the calling (window) thread.
//
// Results: 0 with the first IPv4 address in dotted decimal, or "Unknown!"
// when the name does not resolve, has no IPv4 address, or no answer came
// within ResolverWaitLimitMs() (30 seconds unless changed); -1 with
// "No Name to Resolve!" for an empty name or "Call in Progress" while a
// look-up of the same task is still waiting. A dotted address is returned
// as it is, without a look-up.
//
// One thread only (the window thread); there are 128 task records, and the
// server list uses task 1.

#include <QString>
#include <functional>

namespace quillet {

inline constexpr int kResolverTaskCount = 128;
inline constexpr int kResolverDefaultWaitLimitMs = 30000;

inline const QString kNoNameToResolve = QStringLiteral("No Name to Resolve!");
inline const QString kCallInProgress = QStringLiteral("Call in Progress");
inline const QString kUnknownHost = QStringLiteral("Unknown!");

// The state of one resolver task.
struct WinTaskRec {
  bool InUse = false;      // started and not stopped
  QString strTemp;         // emptied on completion; carries nothing
  QString chrTemp;         // the last completed look-up's text
  int hTCP = 0;            // the running (or last) look-up's id
  bool CallWait = false;   // a look-up is waiting
  bool CallAbort = false;  // cleared at each look-up
};

// The record of `task` (1 to kResolverTaskCount); out-of-range numbers give
// task 1's record.
WinTaskRec& ResolverTask(int task);

// Makes the resolver ready; returns its task number, always 1.
int StartResolver();
// Marks the task stopped. A look-up still waiting for it is left to finish:
// its caller's wait ends by the answer or the time limit as usual.
void StopResolver(int task);
// See the top of this file.
int ResolveHostName(int task, const QString& name, QString& result);

// True for four dot-separated decimal numbers of 0 to 255 ("10.0.0.1").
bool IsDottedDecimalAddress(const QString& name);

// Where the look-ups are made. The default asks the system's resolver
// through QHostInfo; tests put a stand-in here.
class HostLookup {
 public:
  using Done = std::function<void(int id, const QString& dottedAddress)>;
  virtual ~HostLookup() = default;
  // Starts looking `name` up and returns an id. Calls `done` later, from the
  // event loop of the calling thread, with the first IPv4 address in dotted
  // decimal, or empty text when there is none. `done` may be called after
  // Abort; it is then ignored.
  virtual int Start(const QString& name, Done done) = 0;
  virtual void Abort(int id) = 0;
};
// Installs `lookup` (not owned; nullptr puts the default back).
void SetHostLookup(HostLookup* lookup);

int ResolverWaitLimitMs();
void SetResolverWaitLimitMs(int ms);

// Called with true when a wait begins and false when it ends, so a window
// layer can show the wait cursor meanwhile.
void SetResolverBusyHook(std::function<void(bool busy)> hook);

}  // namespace quillet
