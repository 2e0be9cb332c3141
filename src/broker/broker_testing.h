#pragma once
// Test helpers of the broker's tests and later folders' (header only): a
// scripted BrokerUi that records what the broker shows, devserver configs
// with users whose codes are known, a broker aimed at a server, and the
// process's open descriptors.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <ostream>

#include "broker/broker_ui.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/exception.h"
#include "testsupport/devserver_process.h"
#include "testsupport/event_loop.h"
#include "testsupport/qt_print.h"

namespace quillet::testsupport {

// A BrokerUi whose answers come from the test. Registered for its lifetime.
class ScriptedBrokerUi : public BrokerUi {
 public:
  ScriptedBrokerUi() { previous_ = SetBrokerUi(this); }
  ~ScriptedBrokerUi() override { SetBrokerUi(previous_); }

  // The sign-on form: by default it types `access`/`verify` as a user would
  // (through the form's protocol side) and succeeds when they are accepted.
  std::function<bool(TRPCBroker&)> signOn;
  QString access = QStringLiteral("DEMO");
  QString verify = QStringLiteral("DEMO1!");
  // The division list: by default the entry whose identifier is `division`,
  // or nothing when that is empty.
  std::function<QString(const QStringList&, int)> selectDivision;
  QString division;

  int signOnCalls = 0;
  int divisionWindows = 0;
  QStringList shownDivisionLines;
  QList<QPair<BrokerMessageKind, QString>> messages;
  QStringList debugInfo;
  QStringList exceptions;

  bool SignOnInteractively(TRPCBroker& broker) override {
    ++signOnCalls;
    if (signOn) return signOn(broker);
    const SignOnSetup setup = PrepareSignOn(broker);
    if (!setup.needsForm) return true;
    if (setup.server.isEmpty()) return false;
    const AccessVerifyReply reply = SendAccessVerifyCodes(broker, access, verify);
    if (reply.outcome == AccessVerifyReply::Accepted) return true;
    broker.LogIn().SetErrorText(reply.reason);
    return false;
  }

  QString SelectDivision(const QStringList& lines, int count) override {
    ++divisionWindows;
    shownDivisionLines = lines;
    if (selectDivision) return selectDivision(lines, count);
    for (int i = 1; i <= count && i < lines.size(); ++i) {
      const QStringList f = lines.at(i).split(QLatin1Char('^'));
      if (f.size() > 2 && f.at(2) == division)
        return QStringLiteral("(") + f.at(2) + QStringLiteral(") ") + f.at(1);
    }
    return QString();
  }

  // Whether the "application" has an error handler of its own to put back.
  bool appHasHandler = true;
  int handlerInstalls = 0;
  int handlerRestores = 0;
  bool InstallErrorWindowHandler() override {
    ++handlerInstalls;
    return appHasHandler;
  }
  void RestoreApplicationErrorHandler() override { ++handlerRestores; }

  // Runs while a message box "is open", as a user's clicks elsewhere would.
  std::function<void(BrokerMessageKind)> whileMessageOpen;
  void ShowMessage(BrokerMessageKind kind, const QString& text) override {
    messages.append({kind, text});
    if (whileMessageOpen) whileMessageOpen(kind);
  }
  void ShowDebugInfo(const QString& text) override { debugInfo << text; }
  // The two SSH prompts: the answers given, and how often each was asked.
  QString sshUser;
  QString sshPassword;
  int sshUserPrompts = 0;
  int sshPasswordPrompts = 0;
  QString AskSSHUser() override {
    ++sshUserPrompts;
    return sshUser;
  }
  QString AskSSHPassword() override {
    ++sshPasswordPrompts;
    return sshPassword;
  }
  void ShowException(const Exception& e) override { exceptions << e.message(); }

  bool Shown(BrokerMessageKind kind) const {
    for (const auto& m : messages)
      if (m.first == kind) return true;
    return false;
  }

 private:
  BrokerUi* previous_ = nullptr;
};

// A config user "USER,<duz>" with known codes; `extra` adds or replaces keys.
inline QJsonObject UserWithCodes(const QString& duz, const QString& access, const QString& verify,
                                 const QJsonObject& extra = {}) {
  return ConfigUser(duz, QStringLiteral("USER,") + duz, access, verify, extra);
}

// Several divisions for a user: "<id>" named "DIV<id>"; `defaultId` marked.
inline QJsonArray Divisions(const QStringList& ids, const QString& defaultId = {}) {
  QJsonArray a;
  int ien = 1;
  for (const QString& id : ids)
    a.append(QJsonObject{{"ien", QString::number(ien++)},
                         {"name", QStringLiteral("DIV") + id},
                         {"id", id},
                         {"default", id == defaultId}});
  return a;
}

// A broker named RPCBroker1 aimed at `port` on loopback.
inline std::unique_ptr<TRPCBroker> BrokerFor(quint16 port) {
  auto b = std::make_unique<TRPCBroker>();
  b->setObjectName(QStringLiteral("RPCBroker1"));
  b->SetServer(QStringLiteral("127.0.0.1"));
  b->SetListenerPort(port);
  return b;
}

// The message of the sign-on failure, as RPCBError starts after one.
inline QString SignOnNotCompleted() {
  return QStringLiteral("Error encountered.\r\nFunction was: \r\nError was: Sign-on was not completed.");
}

// What this process's descriptors lead to (/proc/self/fd), one entry per
// descriptor, sorted: two lists differ when a descriptor was left open.
inline QStringList OpenDescriptors() {
  QStringList open;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    open << QFile::symLinkTarget(fds.filePath(fd));
  open.removeAll(QString());  // the listing's own, closed by now
  open.sort();
  return open;
}

}  // namespace quillet::testsupport
