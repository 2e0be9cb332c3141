#pragma once
// ScriptedPeer: a small TCP peer on 127.0.0.1 that plays a script in its own
// thread, for tests of the socket transport. The script gets a PeerSide to
// accept connections, read whole requests (either message format), send
// bytes (whole, in chunks, slowly), connect back to a callback listener, and
// close. Whatever goes wrong in the script (a read that times out, a check
// that fails) is recorded and reported by Finish(), never hangs the test.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quillet::testsupport {

class PeerSide;

class ScriptedPeer {
 public:
  ScriptedPeer();  // listens on 127.0.0.1, any free port
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  quint16 port() const { return port_; }

  // Plays `script` in the peer's thread.
  void Start(std::function<void(PeerSide&)> script);
  // Waits for the script to end (at most timeoutMs) and returns what went
  // wrong in it, empty when nothing did.
  QStringList Finish(int timeoutMs = 10000);

  // Named events between the test and the script.
  void Signal(const std::string& name);
  bool WaitSignal(const std::string& name, int timeoutMs = 5000);

  // A reply as the server sends it: security packet, application packet,
  // data and the end byte.
  static QByteArray Reply(const QByteArray& data, const QByteArray& security = {},
                          const QByteArray& application = {});

 private:
  friend class PeerSide;
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> signals_;
  QStringList failures_;
  bool done_ = false;
};

class PeerSide {
 public:
  // Raised inside a script to end it with a failure.
  struct Failure {
    QString what;
  };

  explicit PeerSide(ScriptedPeer& peer) : peer_(peer) {}
  ~PeerSide();

  // Accepts the next connection on the peer's listener; returns its handle.
  int Accept(int timeoutMs = 5000);
  // Reads one complete request from connection c: "[QNJ]" messages up to
  // their end byte (parsed field by field), "{QNJ}" messages by their length.
  QByteArray ReadMessage(int c, int timeoutMs = 5000);
  // True when the connection delivers end-of-stream (or a reset) within the
  // time, without any further bytes.
  bool SeesClose(int c, int timeoutMs = 5000);
  void Send(int c, const QByteArray& bytes);
  // Sends in pieces of `chunk` bytes, pausing `pauseMs` between them.
  void SendChunked(int c, const QByteArray& bytes, int chunk, int pauseMs);
  // Connects to the listener named by a callback connect message, from the
  // local address `from`; returns the new connection's handle.
  int ConnectBack(const QByteArray& callbackConnect, const char* from = "127.0.0.1");
  void Close(int c);
  void Reset(int c);  // close with an immediate reset
  void Sleep(int ms);
  void Signal(const std::string& name) { peer_.Signal(name); }
  bool WaitSignal(const std::string& name, int timeoutMs = 5000) {
    return peer_.WaitSignal(name, timeoutMs);
  }
  // Records a failure when `ok` is false, and goes on.
  void Check(bool ok, const QString& what);

 private:
  QByteArray ReadExact(int c, int n, int timeoutMs);
  ScriptedPeer& peer_;
  std::set<int> open_;
};

}  // namespace quillet::testsupport
