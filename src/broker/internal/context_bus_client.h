#pragma once
// The D-Bus side of TContextorControl: one participant's requests to
// quillet-contextd, and the object through which the manager asks and tells
// it (exported on the session bus). Only contextor.cpp uses it.
//
// Connection: a named connection per session bus address (read from
// DBUS_SESSION_BUS_ADDRESS, else the user's bus in XDG_RUNTIME_DIR, when the
// control joins), shared by every control of the process, made again when the
// bus it led to went away. Calls block without running the event loop, so the
// manager's calls to this process wait until the caller returns to it; the
// manager does not survey participants on the caller's own connection for that
// reason. RequestToken alone waits in a local event loop (no user input), so
// that a participant of this very process may issue the token asked for.

#include <QDBusConnection>
#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "broker/contextor.h"

namespace quillet::internal {

class ContextBusClient : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillet.ContextParticipant1")

 public:
  ContextBusClient();
  ~ContextBusClient() override;

  void Join(const QString& label, const QString& passcode, bool survey, const QString& filter);
  bool Joined() const { return coupon_ != 0; }
  QMap<QString, QString> Context();
  void StartChange();
  QString EndChange(bool commit, const QMap<QString, QString>& items);
  QStringList answers;
  TContextorControl::TSignOnToken RequestToken(const QString& server);
  void Offer(const QString& server);
  std::function<TContextorControl::TSignOnToken()> onIssue;

  TContextorControl::TPendingEvent onPending;
  TContextorControl::TContextEvent onCommitted;
  TContextorControl::TContextEvent onCanceled;

 public slots:
  QString ContextChangesPending(int changeCoupon, const QMap<QString, QString>& proposed);
  void ContextChangesAccepted(int changeCoupon);
  void ContextChangesCanceled(int changeCoupon);
  QString IssueSignOnToken(const QString& server, QString& logonId);

 private:
  QDBusMessage Request(const QString& member, const QList<QVariant>& args) const;
  QDBusMessage Call(const QString& member, const QList<QVariant>& args, int timeoutMs);
  // `reply` when it is no error; otherwise raises the error it stands for.
  QDBusMessage Checked(const QDBusMessage& reply, int timeoutMs) const;
  bool FromManager();

  QDBusConnection bus_;
  QString path_;
  QString manager_;  // unique bus name of the manager that took the join
  QString label_;
  QString offered_;  // the server this participant issues tokens for
  int coupon_ = 0;
  int change_ = 0;
};

}  // namespace quillet::internal
