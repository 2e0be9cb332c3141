#pragma once
// The user's shared context as the broker and the window see it: an item
// (CoContextItem), a collection of items (CoContextItemCollection), and the
// control through which one program takes part in the context
// (TContextorControl). The control speaks to the user's context manager,
// quillet-contextd, on the D-Bus session bus; no other part of the broker
// knows how. It joins only a manager whose bus name is held by the
// quillet-contextd program (beside this program or on the PATH), judged by the
// executable of the process the bus daemon names, and from then on speaks
// only to that process; the manager's calls to it are taken only from there. A control belongs to the thread that made it; the manager's
// notifications reach it through that thread's event loop. Every failure of
// the manager (not running, gone, refusing) arrives as EContextorError with a
// message that says which.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/exception.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EContextorError, Exception);

namespace internal {
class ContextBusClient;
}

// One context item: a name such as "user.co.name" and its value.
class CoContextItem {
 public:
  CoContextItem() = default;
  CoContextItem(QString name, QString value) : name_(std::move(name)), value_(std::move(value)) {}
  QString Name() const { return name_; }
  void SetName(const QString& name) { name_ = name; }
  QString Value() const { return value_; }
  void SetValue(const QString& value) { value_ = value; }

 private:
  QString name_;
  QString value_;
};

// Items by name, in the order they were added. Names are compared exactly.
class CoContextItemCollection {
 public:
  // Adds `item`; an item of the same name is replaced in its place.
  void Add(const CoContextItem& item);
  // The item named `name`, or nullptr when there is none.
  const CoContextItem* Present(const QString& name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const CoContextItem& Item(int index) const { return items_.at(index); }

 private:
  QList<CoContextItem> items_;
};

class TContextorControl : public QObject {
  Q_OBJECT

 public:
  explicit TContextorControl(QObject* parent = nullptr);
  // Leaves the common context when it joined it.
  ~TContextorControl() override;

  // Joins the common context of the session under `applicationLabel`, with
  // the passcode the manager may ask for that label. `survey` true: the
  // manager asks this control (OnPending) before others change the context;
  // `initialNotificationFilter` names the subjects whose changes it hears of
  // ("*" for all, "user" for the user subject, "" for none). Starts the
  // manager when the session has none yet. Raises EContextorError.
  void Run(const QString& applicationLabel, const QString& passcode, bool survey,
           const QString& initialNotificationFilter);
  bool Running() const;

  // The items of the common context now. Raises EContextorError.
  CoContextItemCollection CurrentContext();
  // Begins a change of the common context. Raises EContextorError.
  void StartContextChange();
  // Ends the change begun last: commit true proposes the items (the other
  // participants are surveyed first), false drops it. Returns the outcome,
  // "committed" or "canceled" (a participant refused); SurveyAnswers() then
  // holds "label: answer" per participant asked. Raises EContextorError.
  QString EndContextChange(bool commit, const CoContextItemCollection& aContextItemCollection);
  QStringList SurveyAnswers() const;

  // The sign-on shared between the user's programs, bound to one server
  // ("host:port", the host in lower case, as the broker names it). A fresh
  // single-use token for `server` from a participant that offers them (both
  // texts empty when none does), and offering them: `issue` is called, on this
  // control's thread, each time another program asks. Only Quillet's own
  // programs get a token; only a control that joined under the sign-on label
  // with its passcode may offer. Raises EContextorError.
  struct TSignOnToken {
    QString token;
    QString logonId;  // "DUZ^domain", as the server gave it with the token
  };
  TSignOnToken RequestSignOnToken(const QString& server);
  void OfferSignOnTokens(const QString& server, std::function<TSignOnToken()> issue);

  // Events, called on this control's thread. OnPending answers a proposed
  // change: empty accepts (so does an unset handler), any other text refuses
  // with that reason. OnCommitted and OnCanceled tell the end of a change that
  // touched a subject of the filter.
  using TPendingEvent = std::function<QString(const CoContextItemCollection& proposed)>;
  using TContextEvent = std::function<void()>;
  void SetOnPending(TPendingEvent handler);
  void SetOnCommitted(TContextEvent handler);
  void SetOnCanceled(TContextEvent handler);

 private:
  std::unique_ptr<internal::ContextBusClient> client_;
};

// Makes a control that has not joined yet; the broker's publication step asks
// one for each publication and releases it afterwards.
using TContextorFactory = std::function<std::unique_ptr<TContextorControl>()>;
// The factory every broker starts with: a new control on the session bus.
std::unique_ptr<TContextorControl> NewContextorControl();

}  // namespace quillet
