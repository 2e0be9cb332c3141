/*
 * Runs the shared context over D-Bus: a client joins and gets a coupon, and every later slot first
 * passes that coupon to Caller, which ties it to the calling connection. A commit goes from
 * StartContextChange to EndContextChange, which keeps the request in change_ and asks the others
 * asynchronously; Answered counts the replies, and FinishSurvey merges the items, notifies and
 * sends the delayed answer. Token requests take a similar delayed path through AskForToken, one
 * issuer at a time. Slots and later callbacks share participants_ and change_, so a callback looks
 * its participant or change up again by coupon.
 */
#include "contextd/internal/context_manager.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>

#include <cstdio>

#include "broker/context_bus.h"
#include "contextd/internal/context_requests.h"
#include "platform/safe_text.h"
#include "wire/secret_hash.h"

namespace quillet::contextd {
namespace {

using Items = QMap<QString, QString>;

QString TokenItem() { return QString::fromLatin1(contextbus::kTokenItem); }

// The items as `p` may see them: without the token unless it is the sign-on's.
Items SeenBy(const Items& items, bool signOn) {
  // QMap shares its data until written to, so returning it whole is cheap; only the copy below
  // loses the token, never the caller's map.
  if (signOn || !items.contains(TokenItem())) return items;
  Items seen = items;
  seen.remove(TokenItem());
  return seen;
}

}  // namespace

void Log(const QString& line) {
  std::fprintf(stderr, "quillet-contextd: %s\n", SafeText(line).toLocal8Bit().constData());
  std::fflush(stderr);
}

ContextManager::ContextManager(const QDBusConnection& bus, ContextdSettings settings,
                               QObject* parent)
    : QObject(parent),
      bus_(bus),
      settings_(std::move(settings)),
      watcher_(new QDBusServiceWatcher(this)) {
  // Every type of the slots is known before the object is served, so that the
  // first introspection already lists every method.
  qDBusRegisterMetaType<Items>();
  qRegisterMetaType<QDBusObjectPath>();
  // Reads the member, because the settings parameter has already been moved from. The list is
  // resolved once, here.
  for (const QString& program :
       settings_.signOnPrograms.isEmpty() ? DefaultSignOnPrograms() : settings_.signOnPrograms) {
    // Symbolic links are resolved so that the path can equal the one MaySignOn reads from /proc. A
    // program that does not exist gives an empty path and is left out, so one installed later is
    // not recognised until the manager is started again.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    if (!canonical.isEmpty()) sign_on_programs_ << canonical;
  }
  // No name is watched yet: JoinCommonContext adds each participant's connection, and Forget
  // clears up when such a connection drops off the bus.
  watcher_->setConnection(bus_);
  watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &ContextManager::Forget);
}

ContextManager::~ContextManager() = default;

bool ContextManager::Serve(QString* why) {
  if (!bus_.isConnected()) {
    *why = QStringLiteral("no session bus: %1").arg(bus_.lastError().message());
    return false;
  }
  // The object is registered before the name is claimed, so a client that sees the name appear
  // finds the object already there.
  if (!bus_.registerObject(QString::fromLatin1(contextbus::kContextPath), this,
                           QDBusConnection::ExportAllSlots)) {
    *why = QStringLiteral("cannot register %1").arg(QLatin1String(contextbus::kContextPath));
    return false;
  }
  // Without queueing, a name that is already taken fails at once instead of leaving this process
  // waiting behind the owner. Any reply but ServiceRegistered therefore counts as failure.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus_.interface()->registerService(QString::fromLatin1(contextbus::kContextService),
                                        QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    *why = reply.isValid() ? QStringLiteral("another context manager already serves this bus")
                           : reply.error().message();
    return false;
  }
  // A missing sign-on passcode does not stop the service. It only means that signOn stays false
  // for everyone who joins, so user items and token offers are refused.
  if (!settings_.passcodeHashes.contains(LabelKey(QString::fromLatin1(contextbus::kSignOnLabel))))
    Log(QStringLiteral("no passcode is set for \"%1\": no participant may set the user's sign-on "
                       "until the configuration names one")
            .arg(QLatin1String(contextbus::kSignOnLabel)));
  return true;
}

// Usable only while a D-Bus call is being handled, since message() and sendErrorReply refer to
// that call. Once the error is sent, Qt ignores what the slot returns, so the callers' 0 or empty
// values after a refusal are placeholders.
void ContextManager::Refuse(const char* errorName, const QString& text) {
  Log(QStringLiteral("refused %1 from %2: %3")
          .arg(message().member(), message().service(), text));
  sendErrorReply(QString::fromLatin1(errorName), text);
}

// An unknown coupon and one held by another connection get the same error, so guessing a number
// gains nothing. The pointer leads into participants_ and holds only until that map is changed;
// after nullptr the error has already been sent and the slot just returns.
const ContextManager::Participant* ContextManager::Caller(int coupon) {
  const auto it = participants_.constFind(coupon);
  if (it == participants_.constEnd() || it->service != message().service()) {
    Refuse(contextbus::kErrorNotParticipant,
           QStringLiteral("%1 is not a participant of this context manager (never joined, left, "
                          "or the manager was restarted)")
               .arg(coupon));
    return nullptr;
  }
  return &*it;
}

int ContextManager::JoinCommonContext(const QString& applicationLabel, const QString& passcode,
                                      bool survey, const QString& notificationFilter,
                                      const QDBusObjectPath& participant) {
  if (const QString why = CheckLabel(applicationLabel); !why.isEmpty()) {
    Refuse(contextbus::kErrorMalformed, why);
    return 0;
  }
  // The length is bounded before the passcode gets as far as SecretMatches. All checks of form and
  // number come ahead of that comparison.
  if (passcode.size() > kMaxPasscode) {
    Refuse(contextbus::kErrorMalformed,
           QStringLiteral("the passcode is longer than %1 characters").arg(kMaxPasscode));
    return 0;
  }
  const std::optional<QStringList> filter = ParseFilter(notificationFilter);
  if (!filter) {
    Refuse(contextbus::kErrorMalformed,
           QStringLiteral("the notification filter must be \"*\" or subject names separated by "
                          "commas"));
    return 0;
  }
  const QString service = message().service();
  int onConnection = 0;
  // Each comparison adds 0 or 1. With 15 participants on this connection a sixteenth may join;
  // with 16 the request is refused.
  for (const Participant& other : std::as_const(participants_)) onConnection += other.service == service;
  if (onConnection >= kMaxJoinsPerConnection) {
    Refuse(contextbus::kErrorTooMany,
           QStringLiteral("one bus connection may take part at most %1 times").arg(kMaxJoinsPerConnection));
    return 0;
  }
  // The user id comes from the bus daemon and not from the request, so a client cannot choose
  // whose quota it uses. If the lookup fails, the test below refuses the join whatever ofUser came
  // to.
  const QDBusReply<uint> uid = bus_.interface()->serviceUid(service);
  int ofUser = 0;
  for (const Participant& other : std::as_const(participants_)) ofUser += other.uid == uid.value();
  if (!uid.isValid() || ofUser >= kMaxParticipantsPerUser) {
    Refuse(contextbus::kErrorTooMany,
           QStringLiteral("one user may have at most %1 participants").arg(kMaxParticipantsPerUser));
    return 0;
  }
  const QString key = LabelKey(applicationLabel);
  // A label without a stored hash joins whatever passcode is sent. The same lookup decides signOn
  // further down, so the sign-on label alone, with no hash configured, gives no sign-on rights.
  const auto hash = settings_.passcodeHashes.constFind(key);
  if (hash != settings_.passcodeHashes.constEnd() &&
      !SecretMatches(passcode.toUtf8(), *hash)) {
    Refuse(contextbus::kErrorWrongPasscode,
           QStringLiteral("wrong passcode for the application label \"%1\"").arg(applicationLabel));
    return 0;
  }
  // Coupons start at 1 and count up, which leaves 0 free to mean refusal. A coupon kept by a
  // pending callback therefore cannot come to mean a later participant.
  const int coupon = next_coupon_++;
  Participant p;
  p.label = applicationLabel;
  p.survey = survey;
  p.filter = *filter;
  p.service = service;
  p.path = participant.path();
  p.uid = uid.value();
  p.signOn = hash != settings_.passcodeHashes.constEnd() &&
             key == LabelKey(QString::fromLatin1(contextbus::kSignOnLabel));
  participants_.insert(coupon, p);
  watcher_->addWatchedService(p.service);
  Log(QStringLiteral("participant %1 joined as \"%2\"").arg(coupon).arg(applicationLabel));
  return coupon;
}

void ContextManager::LeaveCommonContext(int participantCoupon) {
  const Participant* p = Caller(participantCoupon);
  if (!p) return;
  Log(QStringLiteral("participant %1 (\"%2\") left").arg(participantCoupon).arg(p->label));
  // Copied before the removal, which destroys the participant that p points to.
  const QString service = p->service;
  participants_.remove(participantCoupon);
  // An open change goes with its instigator, or it would block others until it lapsed. One already
  // being surveyed stays, because its callbacks still have to finish it and answer the stored
  // request.
  if (change_ && change_->instigator == participantCoupon && !change_->surveying) change_.reset();
  // One watch serves all participants of a connection, so it ends only with the last of them.
  // Dropping it earlier would leave the others behind when the connection closes.
  for (const Participant& other : std::as_const(participants_))
    if (other.service == service) return;
  watcher_->removeWatchedService(service);
}

QMap<QString, QString> ContextManager::GetContext(int participantCoupon) {
  const Participant* p = Caller(participantCoupon);
  if (!p) return {};
  return SeenBy(context_, p->signOn);
}

int ContextManager::StartContextChange(int participantCoupon) {
  const Participant* p = Caller(participantCoupon);
  if (!p) return 0;
  // No timer enforces the limit; it is tested only when somebody wants to start a change. Until
  // then an overdue change can still be ended normally. A change under survey is exempt, as the
  // time limit on each call already bounds it.
  if (change_ && !change_->surveying && change_->started.hasExpired(settings_.changeTimeoutMs)) {
    Log(QStringLiteral("change %1 lapsed: not ended in time").arg(change_->coupon));
    change_.reset();
  }
  if (change_) {
    Refuse(contextbus::kErrorChangeInProgress,
           QStringLiteral("another change (by \"%1\") is in progress; try again later")
               .arg(participants_.value(change_->instigator).label));
    return 0;
  }
  change_ = Change{};  // not emplace(): clang judges a nested type with member initialisers not default-constructible here
  change_->coupon = next_change_++;
  change_->instigator = participantCoupon;
  change_->started.start();
  return change_->coupon;
}

QString ContextManager::EndContextChange(int participantCoupon, int changeCoupon, bool commit,
                                         const QMap<QString, QString>& items,
                                         QStringList& answers) {
  const Participant* caller = Caller(participantCoupon);
  if (!caller) return {};
  // A second end during the survey lands here too. It gets a plain refusal that leaves change_
  // alone, so the running survey is not disturbed.
  if (!change_ || change_->coupon != changeCoupon || change_->instigator != participantCoupon ||
      change_->surveying) {
    Refuse(contextbus::kErrorNoSuchChange,
           QStringLiteral("change %1 is not a change this participant started and may end")
               .arg(changeCoupon));
    return {};
  }
  if (!commit) {
    Log(QStringLiteral("change %1 by \"%2\": canceled").arg(changeCoupon).arg(caller->label));
    change_.reset();
    return QString::fromLatin1(contextbus::kOutcomeCanceled);
  }
  // A refused end cancels the change, so that nobody waits for it to lapse.
  const auto refuseAndCancel = [&](const char* error, const QString& why) {
    change_.reset();
    Refuse(error, why + QStringLiteral("; the change is canceled"));
    return QString();
  };
  if (const QString why = CheckItems(items); !why.isEmpty())
    return refuseAndCancel(contextbus::kErrorMalformed, why);
  // Only names new to the context count against its limit, as the rest overwrite. With 1020 items
  // held, a change of 10 items of which 4 are new gives 1024 and passes; with 5 new ones it gives
  // 1025 and is refused.
  int added = 0;
  for (auto it = items.begin(); it != items.end(); ++it) added += !context_.contains(it.key());
  if (context_.size() + added > kMaxContextItems)
    return refuseAndCancel(
        contextbus::kErrorMalformed,
        QStringLiteral("the context would hold more than %1 items").arg(kMaxContextItems));
  // One user item is enough to refuse the whole change; the remaining items are not applied on
  // their own.
  if (!caller->signOn) {
    for (auto it = items.begin(); it != items.end(); ++it)
      if (Subject(it.key()) == QLatin1String(contextbus::kUserSubject))
        return refuseAndCancel(
            contextbus::kErrorAccessDenied,
            QStringLiteral("only a participant that gave the passcode of \"%1\" may set the "
                           "user's items")
                .arg(QLatin1String(contextbus::kSignOnLabel)));
  }

  change_->items = items;
  // message() is valid only while this slot runs, so the call is kept for FinishSurvey to reply
  // to.
  change_->request = message();
  change_->surveying = true;
  for (auto it = participants_.begin(); it != participants_.end(); ++it) {
    const Participant& p = *it;
    if (it.key() == participantCoupon || !p.survey || p.service == caller->service ||
        !Covers(p, items))
      continue;
    // The label is stored with the coupon so that the report can still name a participant that
    // leaves before the survey ends.
    change_->asked.insert(it.key(), p.label);
    QDBusMessage ask = QDBusMessage::createMethodCall(
        p.service, p.path, QString::fromLatin1(contextbus::kParticipantInterface),
        QStringLiteral("ContextChangesPending"));
    ask << changeCoupon << QVariant::fromValue(SeenBy(items, p.signOn));
    ask.setAutoStartService(false);
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(ask, settings_.surveyTimeoutMs), this);
    // The callback gets the coupon by value, since the iterator may be invalid by the time the
    // reply arrives.
    const int who = it.key();
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, w, who, changeCoupon] {
              const QDBusPendingReply<QString> reply = *w;
              w->deleteLater();
              // An error or a time-out leaves this unset, which is distinct from an empty string:
              // unset is reported as "no answer", empty as "accepted", and neither refuses the
              // change.
              std::optional<QString> answer;
              if (reply.isValid()) answer = reply.value().left(kMaxAnswer);
              Answered(changeCoupon, who, answer);
            });
  }
  // The answer goes out when the survey ends (at once when nobody is asked).
  setDelayedReply(true);
  // Setting the count after the loop is early enough, because the watchers report from the event
  // loop and not during asyncCall. With nobody asked no callback would ever come, so the survey is
  // finished directly.
  change_->outstanding = change_->asked.size();
  if (change_->outstanding == 0) FinishSurvey();
  (void)answers;
  // Ignored by Qt because the reply is delayed; the outcome and the answers are sent by
  // FinishSurvey.
  return {};
}

void ContextManager::OfferSignOnTokens(int participantCoupon, const QString& server) {
  const Participant* p = Caller(participantCoupon);
  if (!p) return;
  if (const QString why = CheckServer(server); !why.isEmpty()) {
    Refuse(contextbus::kErrorMalformed, why);
    return;
  }
  if (!p->signOn) {
    Refuse(contextbus::kErrorAccessDenied,
           QStringLiteral("only a participant that gave the passcode of \"%1\" may offer sign-on "
                          "tokens")
               .arg(QLatin1String(contextbus::kSignOnLabel)));
    return;
  }
  // A participant holds one server at a time: a new offer replaces the earlier one, and
  // AskForToken notices the difference for requests already under way.
  participants_[participantCoupon].offers = server;
  Log(QStringLiteral("participant %1 issues sign-on tokens for %2").arg(participantCoupon).arg(server));
}

// Shared by the successive callbacks of one request, so it lives until the last of them has
// answered or given up.
struct ContextManager::TokenRequest {
  QDBusMessage request;
  QString server;
  QList<int> candidates;  // most recent offer first
};

// The bus daemon names the process, and its executable is resolved to a canonical path like those
// in sign_on_programs_. A failed lookup leaves an empty path, which never matches; the caller also
// uses the path in its refusal text.
bool ContextManager::MaySignOn(const QString& service, QString* executable) const {
  const QDBusReply<uint> pid = bus_.interface()->servicePid(service);
  *executable = pid.isValid()
                    ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).canonicalFilePath()
                    : QString();
  return !executable->isEmpty() && sign_on_programs_.contains(*executable);
}

QString ContextManager::RequestSignOnToken(int participantCoupon, const QString& server,
                                           QString& logonId) {
  const Participant* p = Caller(participantCoupon);
  if (!p) return {};
  if (const QString why = CheckServer(server); !why.isEmpty()) {
    Refuse(contextbus::kErrorMalformed, why);
    return {};
  }
  QString executable;
  if (!MaySignOn(p->service, &executable)) {
    Refuse(contextbus::kErrorAccessDenied,
           QStringLiteral("sign-on tokens go only to Quillet's own programs, not to %1")
               .arg(executable.isEmpty() ? QStringLiteral("a process the bus cannot name")
                                         : executable));
    return {};
  }
  if (token_requests_ >= kMaxTokenRequests) {
    Refuse(contextbus::kErrorTooMany, QStringLiteral("too many sign-on token requests at once"));
    return {};
  }
  auto request = std::make_shared<TokenRequest>();
  request->request = message();
  request->server = server;
  // The map runs by ascending coupon and each match is put in front, so the highest coupon is
  // asked first: offers from 3, 7 and 9 give 9, 7, 3. The asking participant is left out.
  for (auto it = participants_.begin(); it != participants_.end(); ++it)
    if (it->offers == server && it.key() != participantCoupon) request->candidates.prepend(it.key());
  // Counted once per request, not per candidate. Each way out of AskForToken that sends the final
  // answer takes it off again; a new exit must do the same, or the limit would fill up for good.
  ++token_requests_;
  setDelayedReply(true);
  AskForToken(request);
  (void)logonId;
  return {};
}

// Asks one candidate and returns; the callback calls this again on failure. Every round removes a
// candidate from the list, so the chain ends, at the latest with two empty strings as the answer.
void ContextManager::AskForToken(std::shared_ptr<TokenRequest> request) {
  while (!request->candidates.isEmpty()) {
    const int who = request->candidates.takeFirst();
    const auto it = participants_.constFind(who);
    // While earlier candidates were being asked, this one may have left or switched to another
    // server.
    if (it == participants_.constEnd() || it->offers != request->server) continue;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        it->service, it->path, QString::fromLatin1(contextbus::kParticipantInterface),
        QStringLiteral("IssueSignOnToken"));
    ask << request->server;
    ask.setAutoStartService(false);
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(ask, settings_.surveyTimeoutMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, who, request] {
      const QDBusMessage reply = w->reply();
      w->deleteLater();
      const QList<QVariant> out = reply.arguments();
      const QString token = out.value(0).toString().left(kMaxItemValue);
      // The type is tested as well as the text, because an error reply can carry its message as
      // first argument, which would otherwise pass for a token. A missing argument reads as an
      // empty string.
      if (reply.type() != QDBusMessage::ReplyMessage || token.isEmpty()) {
        AskForToken(request);
        return;
      }
      Log(QStringLiteral("participant %1 issued a sign-on token for %2").arg(who).arg(request->server));
      --token_requests_;
      QDBusMessage answer = request->request.createReply();
      answer << token << out.value(1).toString().left(kMaxItemValue);
      bus_.send(answer);
    });
    return;
  }
  --token_requests_;
  QDBusMessage answer = request->request.createReply();
  answer << QString() << QString();
  bus_.send(answer);
}

// Filters are stored in lower case and Subject lowers the item's, so the filter "Patient" covers
// "patient.id". An empty filter covers nothing, which means neither a survey call nor an
// "accepted" note.
bool ContextManager::Covers(const Participant& p, const QMap<QString, QString>& items) const {
  if (p.filter.contains(QStringLiteral("*"))) return true;
  for (auto it = items.begin(); it != items.end(); ++it)
    if (p.filter.contains(Subject(it.key()))) return true;
  return false;
}

// Runs once for each participant asked, whether it answered or failed, so the count reaches zero
// with the last one. The coupon test keeps a reply from touching a different change.
void ContextManager::Answered(int changeCoupon, int participant,
                              const std::optional<QString>& answer) {
  if (!change_ || change_->coupon != changeCoupon || !change_->surveying) return;
  if (answer) change_->answers.insert(participant, *answer);
  if (--change_->outstanding == 0) FinishSurvey();
}

void ContextManager::FinishSurvey() {
  // Taken out and cleared first, so the manager is free for the next change while everything below
  // works on its own copy.
  Change c = std::move(*change_);
  change_.reset();
  QStringList answers;
  bool refused = false;
  for (auto it = c.asked.begin(); it != c.asked.end(); ++it) {
    const auto a = c.answers.constFind(it.key());
    if (a == c.answers.constEnd()) {
      answers << it.value() + QStringLiteral(": no answer");
    } else if (a->isEmpty()) {
      answers << it.value() + QStringLiteral(": accepted");
    } else {
      refused = true;
      answers << it.value() + QStringLiteral(": ") + *a;
    }
  }
  const QString label = participants_.value(c.instigator).label;
  QString outcome;
  if (refused) {
    outcome = QString::fromLatin1(contextbus::kOutcomeCanceled);
    // Some of those asked may have left during the survey; the test also keeps operator[] from
    // inserting an empty participant under their coupon.
    for (auto it = c.asked.begin(); it != c.asked.end(); ++it)
      if (participants_.contains(it.key()))
        Notify(participants_[it.key()], "ContextChangesCanceled", c.coupon);
  } else {
    outcome = QString::fromLatin1(contextbus::kOutcomeCommitted);
    for (auto it = c.items.begin(); it != c.items.end(); ++it) context_.insert(it.key(), it.value());
    // Goes through the participants of this moment, surveyed or not, so one that joined during the
    // survey is told as well.
    for (auto it = participants_.begin(); it != participants_.end(); ++it)
      if (it.key() != c.instigator && Covers(*it, c.items))
        Notify(*it, "ContextChangesAccepted", c.coupon);
  }
  // The texts are filled in by a single arg call, so a label that itself contains "%4" is not
  // expanded again.
  Log(QStringLiteral("change %1 by \"%2\": %3 (items: %4; survey: %5)")
          .arg(c.coupon)
          .arg(label, outcome, c.items.keys().join(QStringLiteral(", ")),
               answers.isEmpty() ? QStringLiteral("nobody asked") : answers.join(QStringLiteral("; "))));
  QDBusMessage reply = c.request.createReply();
  reply << outcome << answers;
  bus_.send(reply);
}

// Sends without waiting for a reply, so a slow participant holds nobody up. Only the coupon is
// passed, no items.
void ContextManager::Notify(const Participant& p, const char* member, int changeCoupon) {
  QDBusMessage note = QDBusMessage::createMethodCall(
      p.service, p.path, QString::fromLatin1(contextbus::kParticipantInterface),
      QString::fromLatin1(member));
  note << changeCoupon;
  note.setAutoStartService(false);
  bus_.send(note);
}

// Removes every participant of the vanished connection, as one may hold several coupons. As on
// leaving, a change under survey is kept so that its callbacks can complete it.
void ContextManager::Forget(const QString& service) {
  for (auto it = participants_.begin(); it != participants_.end();) {
    if (it->service != service) {
      ++it;
      continue;
    }
    Log(QStringLiteral("participant %1 (\"%2\") is gone").arg(it.key()).arg(it->label));
    if (change_ && change_->instigator == it.key() && !change_->surveying) change_.reset();
    it = participants_.erase(it);
  }
  watcher_->removeWatchedService(service);
}

}  // namespace quillet::contextd
