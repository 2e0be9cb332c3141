#pragma once
// A private D-Bus session bus for one test, and quillet-contextd on it. The bus
// is a dbus-daemon of its own (its own config and socket in a temporary
// folder); while it runs, DBUS_SESSION_BUS_ADDRESS of this process points at
// it, so the programs the test starts and the context controls it makes all
// use it. Stopping ends the daemon and puts the variable back; the manager and
// anything else on the bus end with it.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace quillet::testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();  // Stop()
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Starts dbus-daemon; `serviceDir`, when given, is where it looks for the
  // service files of programs it may start on demand. False (after an
  // ADD_FAILURE) when it does not come up.
  bool Start(const QString& serviceDir = {});
  QString Address() const { return address_; }
  void Stop();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QProcess> daemon_;
  QString address_;
  QByteArray saved_address_;
  bool had_address_ = false;
};

// quillet-contextd on the current session bus, with `config` as its
// configuration file; without "signOnPrograms" there, the test program is the
// one program that may ask it for sign-on tokens.
class ContextManagerProcess {
 public:
  ContextManagerProcess();
  ~ContextManagerProcess();  // Stop()
  ContextManagerProcess(const ContextManagerProcess&) = delete;
  ContextManagerProcess& operator=(const ContextManagerProcess&) = delete;

  // Starts it and waits until it says it serves the bus. False (after an
  // ADD_FAILURE showing its output) when it does not.
  bool Start(const QJsonObject& config = {});
  bool Running() const;
  // SIGTERM and wait (a hard kill after a few seconds).
  void Stop();
  // Everything it printed so far.
  QString Output() const;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QProcess> process_;
  QString output_path_;
};

// The path of the quillet-contextd program.
QString ContextManagerProgram();

}  // namespace quillet::testsupport
