/*
 * Lets a program join the context that quillet-contextd shares over the D-Bus session bus, read
 * it, change it and pass sign-on tokens. TContextorControl is the face callers see: after its join
 * check it hands each request to its ContextBusClient, which turns it into a bus call and turns
 * error replies into EContextorError. Run must succeed first, since it stores the coupon that
 * later requests carry. A change is a StartContextChange followed by an EndContextChange. In the
 * other direction the manager calls the client's exported slots, which answer only that manager
 * and pass the event to the handlers set on the control.
 */
#include "broker/contextor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "broker/context_bus.h"
#include "broker/internal/context_bus_client.h"

namespace quillet {

// ---------------------------------------------------------------- collection

void CoContextItemCollection::Add(const CoContextItem& item) {
  // Names are unique in the collection: a second item of the same name takes the place of the
  // first and keeps its position.
  for (CoContextItem& present : items_) {
    if (present.Name() == item.Name()) {
      present = item;
      return;
    }
  }
  items_.append(item);
}

// The pointer leads into items_, so it must not be kept across a change of the collection; nullptr
// means that no item has exactly this name.
const CoContextItem* CoContextItemCollection::Present(const QString& name) const {
  for (const CoContextItem& item : items_)
    if (item.Name() == name) return &item;
  return nullptr;
}

namespace internal {
namespace {

using Items = QMap<QString, QString>;

constexpr int kManagerStartMs = 5000;

// The map is the a{ss} form the bus calls carry; it sorts by name, so the collection's order is
// not kept.
Items ToItems(const CoContextItemCollection& collection) {
  Items items;
  for (int i = 0; i < collection.Count(); ++i)
    items.insert(collection.Item(i).Name(), collection.Item(i).Value());
  return items;
}

// Items come out in name order, whatever order they were set in.
CoContextItemCollection ToCollection(const Items& items) {
  CoContextItemCollection collection;
  for (auto it = items.begin(); it != items.end(); ++it)
    collection.Add(CoContextItem(it.key(), it.value()));
  return collection;
}

// The connection to the session bus named by DBUS_SESSION_BUS_ADDRESS, or,
// when that is not set, the user's bus socket in XDG_RUNTIME_DIR.
QDBusConnection SessionBus() {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
  if (address.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
      QFileInfo(runtimeBus).exists())
    address = QStringLiteral("unix:path=") + runtimeBus;
  if (address.isEmpty())
    throw EContextorError(QStringLiteral(
        "There is no D-Bus session bus to reach the context manager on "
        "(DBUS_SESSION_BUS_ADDRESS is not set)."));
  // The address is part of the connection's name, so clients on the same bus share one connection,
  // while a changed address gets a connection of its own.
  const QString name = QStringLiteral("quillet-context ") + address;
  QDBusConnection bus(name);
  if (!bus.isConnected()) {
    // A dead connection still holds its name, and connectToBus would hand that one back; dropping
    // the name first makes it connect anew.
    QDBusConnection::disconnectFromBus(name);
    bus = QDBusConnection::connectToBus(address, name);
  }
  if (!bus.isConnected())
    throw EContextorError(QStringLiteral("The D-Bus session bus cannot be reached: ") +
                          bus.lastError().message());
  return bus;
}

QString ManagerProgramBeside() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/quillet-contextd");
}

// Starts quillet-contextd (beside this program, else on PATH) and waits until
// it serves the bus. False when there is no such program or it did not come up.
bool StartManager(QDBusConnection& bus) {
  QString program = ManagerProgramBeside();
  if (!QFileInfo(program).isExecutable())
    program = QStandardPaths::findExecutable(QStringLiteral("quillet-contextd"));
  // Started detached, the manager outlives this program, as other participants may still be using
  // it.
  if (program.isEmpty() || !QProcess::startDetached(program, {})) return false;
  const QString service = QString::fromLatin1(contextbus::kContextService);
  // Blocks the thread, looking every 20 ms for at most about 5 seconds; a started program that
  // takes longer counts as not started.
  for (QDeadlineTimer deadline(kManagerStartMs); !deadline.hasExpired(); QThread::msleep(20))
    if (bus.interface()->isServiceRegistered(service)) return true;
  return false;
}

// The unique bus name of the manager when the process holding its name runs
// the quillet-contextd program; otherwise raises, naming what holds it.
QString OurManager(QDBusConnection& bus) {
  const QString service = QString::fromLatin1(contextbus::kContextService);
  const QDBusReply<QString> owner = bus.interface()->serviceOwner(service);
  if (!owner.isValid())
    throw EContextorError(QStringLiteral("The context manager cannot be reached: ") +
                          owner.error().message());
  // Asks about the unique name rather than the service name, so the process checked is the one
  // whose name is returned, even if the service name changes hands in between.
  const QDBusReply<uint> pid = bus.interface()->servicePid(owner.value());
  const QString executable =
      pid.isValid() ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).canonicalFilePath()
                    : QString();
  QStringList ours;
  // Both places StartManager may start the program from are accepted. Paths are compared in
  // canonical form, so a symbolic link to the program matches /proc/<pid>/exe; a program that does
  // not exist gives an empty path and is left out.
  for (const QString& program :
       {ManagerProgramBeside(), QStandardPaths::findExecutable(QStringLiteral("quillet-contextd"))}) {
    const QString canonical = program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
    if (!canonical.isEmpty()) ours << canonical;
  }
  if (executable.isEmpty() || !ours.contains(executable))
    throw EContextorError(
        QStringLiteral("The name of the context manager on the session bus is held by %1, not by "
                       "Quillet's quillet-contextd; Quillet does not take part in that context.")
            .arg(pid.isValid() ? QStringLiteral("process %1 (%2)")
                                     .arg(pid.value())
                                     .arg(executable.isEmpty() ? QStringLiteral("program unknown")
                                                               : executable)
                               : QStringLiteral("a process the bus cannot name")));
  return owner.value();
}

// Clients in one process can share a connection, so each needs an object path of its own: the
// first ends in /1, the next in /2.
int g_next_path = 1;

}  // namespace

// The empty connection name leaves bus_ unconnected until Join. The map type must be registered
// before it can travel as a{ss}, in requests as well as in the slots.
ContextBusClient::ContextBusClient()
    : bus_(QStringLiteral("")), path_(QStringLiteral("/org/quillet/ContextParticipant/%1").arg(g_next_path++)) {
  qDBusRegisterMetaType<Items>();
}

// An unconnected bus_ means there is nothing to undo. The leave is sent without waiting for an
// answer, so destruction does not hang on the manager; a join that failed after registering has
// coupon 0 and only gives up its object.
ContextBusClient::~ContextBusClient() {
  if (!bus_.isConnected()) return;
  if (coupon_ != 0) bus_.send(Request(QStringLiteral("LeaveCommonContext"), {coupon_}));
  bus_.unregisterObject(path_);
}

QDBusMessage ContextBusClient::Request(const QString& member, const QList<QVariant>& args) const {
  // Sent to the manager that took the join and to no other process, should
  // another take its name later.
  QDBusMessage request = QDBusMessage::createMethodCall(
      manager_, QString::fromLatin1(contextbus::kContextPath),
      QString::fromLatin1(contextbus::kContextInterface), member);
  request.setArguments(args);
  request.setAutoStartService(false);
  return request;
}

// Blocks without an event loop, so this object's slots cannot run in the same thread until the
// reply or the timeout comes.
QDBusMessage ContextBusClient::Call(const QString& member, const QList<QVariant>& args,
                                    int timeoutMs) {
  return Checked(bus_.call(Request(member, args), QDBus::Block, timeoutMs), timeoutMs);
}

// Passes a good reply through and raises for an error. The order matters: NotParticipant also
// begins with the manager's error prefix, so it has to be tested before the general refusal. What
// is left is a bus failure, worded by whether a join had succeeded. A timeout of 5000 ms is
// reported as 5 seconds.
QDBusMessage ContextBusClient::Checked(const QDBusMessage& reply, int timeoutMs) const {
  if (reply.type() != QDBusMessage::ErrorMessage) return reply;
  const QString name = reply.errorName();
  const QString text = reply.errorMessage();
  if (name == QLatin1String(contextbus::kErrorNotParticipant))
    throw EContextorError(
        QStringLiteral("The context manager no longer knows this program (it was restarted "
                       "and the shared context is lost): ") +
        text);
  if (name.startsWith(QLatin1String("org.quillet.ContextManager1.Error.")))
    throw EContextorError(QStringLiteral("The context manager refused the request: ") + text);
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    throw EContextorError(
        QStringLiteral("The context manager did not answer within %1 seconds.")
            .arg(timeoutMs / 1000.0));
  if (coupon_ != 0)
    throw EContextorError(
        QStringLiteral("The context manager is no longer running; the shared context is gone (") +
        text + QStringLiteral(")."));
  throw EContextorError(QStringLiteral("The context manager cannot be reached: ") + text);
}

void ContextBusClient::Join(const QString& label, const QString& passcode, bool survey,
                            const QString& filter) {
  if (coupon_ != 0)
    throw EContextorError(QStringLiteral("This control has already joined the context."));
  bus_ = SessionBus();
  // The object is registered before the join names its path, so the manager can reach it from then
  // on. After a failed join it may still be registered, and a second try then goes on with it.
  if (!bus_.objectRegisteredAt(path_) &&
      !bus_.registerObject(path_, this, QDBusConnection::ExportAllSlots))
    throw EContextorError(QStringLiteral("The participant object cannot be registered on the bus."));
  const QList<QVariant> args{label, passcode, survey, filter,
                             QVariant::fromValue(QDBusObjectPath(path_))};
  const QString service = QString::fromLatin1(contextbus::kContextService);
  QDBusConnectionInterface& daemon = *bus_.interface();
  // Tried in turn, stopping at the first that works: a manager already running, one the bus can
  // start itself, and last the program started from here.
  if (!daemon.isServiceRegistered(service) &&
      !(daemon.activatableServiceNames().value().contains(service) &&
        daemon.startService(service).isValid()) &&
      !StartManager(bus_))
    throw EContextorError(QStringLiteral(
        "No context manager serves the session bus, and quillet-contextd could not be started."));
  // Must be set before the call, because Request addresses manager_ and FromManager compares
  // callers with it.
  manager_ = OurManager(bus_);
  const QDBusMessage reply =
      Call(QStringLiteral("JoinCommonContext"), args, contextbus::kCallTimeoutMs);
  // Coupon 0 stands for "not joined" here, so only a positive one is accepted; an answer that is
  // no number reads as 0 and is refused too.
  if (reply.arguments().size() != 1 || reply.arguments().at(0).toInt() <= 0)
    throw EContextorError(QStringLiteral("The context manager answered the join with no coupon."));
  // Set last, so a join that raised earlier leaves the client unjoined and Join can be called
  // again.
  coupon_ = reply.arguments().at(0).toInt();
  label_ = label;
}

QMap<QString, QString> ContextBusClient::Context() {
  const QDBusMessage reply =
      Call(QStringLiteral("GetContext"), {coupon_}, contextbus::kCallTimeoutMs);
  if (reply.arguments().size() != 1)
    throw EContextorError(QStringLiteral("The context manager sent a context of the wrong form."));
  // A map arrives still in its wire form, so it has to be unpacked with qdbus_cast.
  return qdbus_cast<Items>(reply.arguments().at(0));
}

void ContextBusClient::StartChange() {
  const QDBusMessage reply =
      Call(QStringLiteral("StartContextChange"), {coupon_}, contextbus::kCallTimeoutMs);
  change_ = reply.arguments().value(0).toInt();
}

QString ContextBusClient::EndChange(bool commit, const QMap<QString, QString>& items) {
  const int change = change_;
  // Cleared before the call, so the change coupon is not used twice even when the call raises.
  change_ = 0;
  const QDBusMessage reply =
      Call(QStringLiteral("EndContextChange"),
           {coupon_, change, commit, QVariant::fromValue(items)}, contextbus::kEndChangeTimeoutMs);
  const QList<QVariant> out = reply.arguments();
  // Replaced only after a successful call; when Call raises, the answers of the previous change
  // remain.
  answers = out.size() > 1 ? out.at(1).toStringList() : QStringList();
  return out.value(0).toString();
}

// Waits in a local event loop instead of blocking, so calls from the manager to participants in
// this thread are still served. The longer limit leaves time for another participant to issue the
// token. Both fields are empty when nobody offers one.
TContextorControl::TSignOnToken ContextBusClient::RequestToken(const QString& server) {
  const int timeoutMs = contextbus::kEndChangeTimeoutMs;
  QDBusPendingCallWatcher watcher(
      bus_.asyncCall(Request(QStringLiteral("RequestSignOnToken"), {coupon_, server}), timeoutMs));
  if (!watcher.isFinished()) {
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // User input is held back so that a click cannot start something else halfway through, but
    // timers and other events do run, so callers must expect their handlers to be entered here. A
    // timeout also finishes the call and ends the loop.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // A program the manager gives no tokens to signs on with codes.
  if (watcher.reply().errorName() == QLatin1String(contextbus::kErrorAccessDenied)) return {};
  const QList<QVariant> out = Checked(watcher.reply(), timeoutMs).arguments();
  return {out.value(0).toString(), out.value(1).toString()};
}

void ContextBusClient::Offer(const QString& server) {
  Call(QStringLiteral("OfferSignOnTokens"), {coupon_, server}, contextbus::kCallTimeoutMs);
  // Noted only once the manager has taken the offer; IssueSignOnToken gives tokens for this one
  // server, and a later offer replaces it.
  offered_ = server;
}

// The return value and the logonId reference become the two strings of the reply. Without an
// issuer, or for a server other than the one offered, the answer is empty rather than an error.
QString ContextBusClient::IssueSignOnToken(const QString& server, QString& logonId) {
  if (!FromManager() || !onIssue || offered_.isEmpty() || server != offered_) return {};
  const TContextorControl::TSignOnToken t = onIssue();
  logonId = t.logonId;
  return t.token;
}

// To be called only from a slot the bus invoked, as message() is the call being handled. Its
// sender is a unique name, like manager_, so the two compare directly. On false the error reply
// has already been sent, and the slot's own return value is not.
bool ContextBusClient::FromManager() {
  if (!manager_.isEmpty() && message().service() == manager_) return true;
  sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the context manager may call"));
  return false;
}

QString ContextBusClient::ContextChangesPending(int, const QMap<QString, QString>& proposed) {
  if (!FromManager()) return {};
  // An empty answer accepts the change, so a program without a handler agrees to whatever is
  // proposed.
  return onPending ? onPending(ToCollection(proposed)) : QString();
}

void ContextBusClient::ContextChangesAccepted(int) {
  if (FromManager() && onCommitted) onCommitted();
}

void ContextBusClient::ContextChangesCanceled(int) {
  if (FromManager() && onCanceled) onCanceled();
}

}  // namespace internal

// ------------------------------------------------------------------- control

TContextorControl::TContextorControl(QObject* parent)
    : QObject(parent), client_(std::make_unique<internal::ContextBusClient>()) {}

// Destroying client_ also leaves the context when it was joined.
TContextorControl::~TContextorControl() = default;

void TContextorControl::Run(const QString& applicationLabel, const QString& passcode, bool survey,
                            const QString& initialNotificationFilter) {
  client_->Join(applicationLabel, passcode, survey, initialNotificationFilter);
}

bool TContextorControl::Running() const { return client_->Joined(); }

namespace {
// Raises before anything is sent, so a control that has not joined never makes a request with
// coupon 0.
void RequireRunning(const internal::ContextBusClient& client) {
  if (!client.Joined())
    throw EContextorError(
        QStringLiteral("The context manager control has not joined the context (Run first)."));
}
}  // namespace

CoContextItemCollection TContextorControl::CurrentContext() {
  RequireRunning(*client_);
  return internal::ToCollection(client_->Context());
}

void TContextorControl::StartContextChange() {
  RequireRunning(*client_);
  client_->StartChange();
}

QString TContextorControl::EndContextChange(bool commit,
                                            const CoContextItemCollection& aContextItemCollection) {
  RequireRunning(*client_);
  return client_->EndChange(commit, internal::ToItems(aContextItemCollection));
}

// The answers from the last change that ended without an exception, each as "label: answer".
QStringList TContextorControl::SurveyAnswers() const { return client_->answers; }

TContextorControl::TSignOnToken TContextorControl::RequestSignOnToken(const QString& server) {
  RequireRunning(*client_);
  return client_->RequestToken(server);
}

void TContextorControl::OfferSignOnTokens(const QString& server, std::function<TSignOnToken()> issue) {
  RequireRunning(*client_);
  // Stored before the offer goes out, so an issuer is in place by the time the server counts as
  // offered.
  client_->onIssue = std::move(issue);
  client_->Offer(server);
}

// Handlers are kept in the client, which exists from construction, so they can be set before Run
// and miss no call that follows the join.
void TContextorControl::SetOnPending(TPendingEvent handler) { client_->onPending = std::move(handler); }
void TContextorControl::SetOnCommitted(TContextEvent handler) {
  client_->onCommitted = std::move(handler);
}
void TContextorControl::SetOnCanceled(TContextEvent handler) {
  client_->onCanceled = std::move(handler);
}

std::unique_ptr<TContextorControl> NewContextorControl() {
  return std::make_unique<TContextorControl>();
}

}  // namespace quillet
