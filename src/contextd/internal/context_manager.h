#pragma once
// ContextManager: the common context of one user session (items by name) and
// the programs taking part in it, served on a D-Bus connection under the names
// of broker/context_bus.h.
//
// Rules:
// - A participant joins under an application label; a label that has a
//   passcode in the settings must give it (labels compared as LabelKey says).
//   Every later request names the participant's coupon and must come from the
//   bus connection that joined. One connection may hold kMaxJoinsPerConnection
//   participants, one user kMaxParticipantsPerUser.
// - The sign-on (broker/context_bus.h): only a participant that joined under
//   the sign-on label with its passcode may change items of the user subject,
//   see the token item or offer tokens; the others never see the token item,
//   in the context or in a proposed change. A fresh token is handed only to a
//   program of the settings' signOnPrograms, judged by the executable of the
//   process the bus daemon names for the asking connection.
// - One change at a time: StartContextChange, then EndContextChange with the
//   proposed items. Committing surveys the other participants that asked to be
//   surveyed and whose notification filter covers a changed subject (the part
//   of an item name before its first "."), except those on the instigator's own
//   bus connection, which wait with it and could not answer. An empty answer
//   accepts, any other text refuses with that reason; a participant that does
//   not answer within the survey time limit does not hold the change up. With
//   no refusal the items are merged into the context and the others are told
//   "accepted"; with a refusal nothing changes and the surveyed are told
//   "canceled". A change not ended within the change time limit lapses.
// - Malformed requests are refused with kErrorMalformed and change nothing;
//   an end of a change that is refused cancels that change.
// - The context lives in memory only. The log (standard error) names labels,
//   coupons and item names, never an item's value, a token or a passcode;
//   every line goes through SafeText.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "contextd/internal/contextd_config.h"

class QDBusServiceWatcher;

namespace quillet::contextd {

class ContextManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillet.ContextManager1")

 public:
  ContextManager(const QDBusConnection& bus, ContextdSettings settings, QObject* parent = nullptr);
  ~ContextManager() override;

  // Registers the object and claims the service name. False with the reason
  // when another manager already serves this bus or the bus refuses.
  bool Serve(QString* why);

 public slots:
  int JoinCommonContext(const QString& applicationLabel, const QString& passcode, bool survey,
                        const QString& notificationFilter, const QDBusObjectPath& participant);
  void LeaveCommonContext(int participantCoupon);
  QMap<QString, QString> GetContext(int participantCoupon);
  int StartContextChange(int participantCoupon);
  QString EndContextChange(int participantCoupon, int changeCoupon, bool commit,
                           const QMap<QString, QString>& items, QStringList& answers);
  void OfferSignOnTokens(int participantCoupon, const QString& server);
  QString RequestSignOnToken(int participantCoupon, const QString& server, QString& logonId);

 private:
  struct Participant {
    QString label;
    bool survey = false;
    QStringList filter;  // subjects, lower case; "*" for all
    QString service;     // unique bus name of the joining connection
    QString path;
    uint uid = 0;        // of the joining connection's process
    bool signOn = false;  // joined under the sign-on label with its passcode
    QString offers;       // the server it issues tokens for, if any
  };
  struct Change {
    int coupon = 0;
    int instigator = 0;
    QElapsedTimer started;
    bool surveying = false;
    QMap<QString, QString> items;
    QDBusMessage request;        // answered when the survey ends
    QMap<int, QString> asked;    // participant -> label, as asked
    QMap<int, QString> answers;  // participant -> answer ("" accepts)
    int outstanding = 0;
  };

  // The participant `coupon` when it belongs to the caller; otherwise refuses
  // the request and gives nullptr.
  const Participant* Caller(int coupon);
  void Refuse(const char* errorName, const QString& text);
  bool Covers(const Participant& p, const QMap<QString, QString>& items) const;
  void Answered(int changeCoupon, int participant, const std::optional<QString>& answer);
  void FinishSurvey();
  void Notify(const Participant& p, const char* member, int changeCoupon);
  void Forget(const QString& service);
  // Asks the next participant offering tokens for the request's server.
  struct TokenRequest;
  void AskForToken(std::shared_ptr<TokenRequest> request);
  bool MaySignOn(const QString& service, QString* executable) const;

  QDBusConnection bus_;
  ContextdSettings settings_;
  QDBusServiceWatcher* watcher_;  // child
  QMap<int, Participant> participants_;
  QMap<QString, QString> context_;
  std::optional<Change> change_;
  int next_coupon_ = 1;
  int next_change_ = 1;
  int token_requests_ = 0;  // in flight
  QStringList sign_on_programs_;  // canonical paths
};

inline constexpr int kMaxJoinsPerConnection = 16;
inline constexpr int kMaxParticipantsPerUser = 128;
inline constexpr int kMaxTokenRequests = 8;

// Writes one line to the manager's log (standard error).
void Log(const QString& line);

}  // namespace quillet::contextd
