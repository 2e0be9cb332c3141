/*
 * Carries a user's sign-on from the context manager into a broker, and back out again after a
 * connection. Before sign-on, TokenForSignOn picks a token and leaves it in the process-wide
 * CCOWToken. After the connection, PublishAfterNewConnection reads that same text: if set, the
 * context supplied the sign-on; if empty, a token is fetched and the user published. Both paths
 * fill the logon items that IsUserContextPending later compares with a proposed change. Server
 * calls go through a side broker, so the caller's own call settings survive.
 */
#include "broker/internal/shared_context.h"

#include <memory>

#include "broker/broker_ui.h"
#include "broker/context_bus.h"
#include "broker/rpc_broker.h"
#include "broker/internal/broker_state.h"
#include "broker/internal/secret_text.h"
#include "broker/signon.h"

namespace quillet {
namespace {

// The items of the user subject, in the order they are published.
constexpr const char* kLogonItem = "user.id.logon.tamsellogon";
constexpr const char* kTokenItem = contextbus::kTokenItem;
constexpr const char* kNameItem = "user.id.logon.tamselname";
constexpr const char* kKzidItem = "user.id.logon.kzid";
constexpr const char* kCoNameItem = "user.co.name";
// Ours, after those: the server the token came from.
constexpr const char* kServerItem = contextbus::kServerItem;

// Plain assignment would release the old characters unwiped. `value` must not be the same object
// as `secret`, or it is emptied before it is copied.
void Replace(QString& secret, const QString& value) {
  WipeText(secret);
  secret = value;
}

// A reply shorter than expected gives empty text, not an index out of range.
QString Line(const QStringList& lines, int i) { return i < lines.size() ? lines.at(i) : QString(); }

// One call without parameters through a broker that shares `broker`'s open
// connection, so that the caller's Param, RemoteProcedure, Results and
// failure handling stay as they were; failures always raise.
QStringList CallOnTheSide(TRPCBroker& broker, const char* procedure) {
  TRPCBroker side(&broker);
  side.ShareConnectionOf(broker);
  // The callers turn a failed call into false or an empty token by catching it, which needs the
  // call to throw.
  side.SetShowErrorMsgs(semRaise);
  side.SetRemoteProcedure(QString::fromLatin1(procedure));
  QStringList lines;
  side.lstCall(lines);
  return lines;
}

// The domain of a logon identifier ("DUZ^domain").
QString DomainOf(const QString& logonId) { return logonId.section(QLatin1Char('^'), 1, 1); }

}  // namespace

SharedContext::SharedContext(TRPCBroker& broker) : broker_(broker) {}
SharedContext::~SharedContext() = default;

// Host " Main.Example " with port 9200 gives "main.example:9200". TokenForSignOn compares this
// text exactly, so two names for one host count as different servers.
QString SharedContext::SignOnServer() const {
  return broker_.Server().trimmed().toLower() + QLatin1Char(':') +
         QString::number(broker_.ListenerPort());
}

QString SharedContext::TokenForSignOn(TContextorControl* contextor) {
  // Has to come before DomainOf: it refreshes logonIdValue from the context. It accepts a null
  // contextor, but the lines after it do not.
  QString token = GetCCOWtoken(contextor);
  QString domain = DomainOf(logonIdValue);
  const CoContextItemCollection context = contextor->CurrentContext();
  const CoContextItem* server = context.Present(QString::fromLatin1(kServerItem));
  // A context token with no server item is dropped just like one from another server.
  if (!server || server->Value() != SignOnServer()) WipeText(token);
  // A fresh token is preferred: the context's may have been used already.
  TContextorControl::TSignOnToken fresh = contextor->RequestSignOnToken(SignOnServer());
  if (!fresh.token.isEmpty()) {
    WipeText(token);
    token = std::move(fresh.token);
    // Token and domain change together, since the domain must be that of the token's issuer.
    // "12^EAST" gives "EAST"; an identifier without "^" gives an empty domain, and the token is
    // then dropped.
    domain = DomainOf(fresh.logonId);
  }
  // A token whose server names no domain cannot be bound to it: not used.
  if (domain.isEmpty()) WipeText(token);
  if (!token.isEmpty()) was_user_defined_ = true;
  SetCCOWToken(token);
  WipeText(token);
  BrokerState().ccowDomain = domain;
  return CCOWToken();
}

QString CCOWLogonID() { return BrokerState().ccowLogonId; }
QString VaultName() { return BrokerState().vaultName; }
QString VaultPassPart() { return BrokerState().vaultPassPart; }

QString SharedContext::GetCCOWtoken(TContextorControl* contextor) {
  QString result;
  if (!contextor) return result;
  const CoContextItemCollection context = contextor->CurrentContext();
  if (const CoContextItem* token = context.Present(QString::fromLatin1(kTokenItem))) {
    result = token->Value();
    if (!result.isEmpty()) was_user_defined_ = true;
  }
  logonIdName = QString::fromLatin1(kLogonItem);
  logonName = QString::fromLatin1(kNameItem);
  logonKzid = QString::fromLatin1(kKzidItem);
  // An item missing from the context leaves the value recorded earlier in place.
  if (const CoContextItem* item = context.Present(logonIdName)) logonIdValue = item->Value();
  if (const CoContextItem* item = context.Present(logonName)) logonNameValue = item->Value();
  if (const CoContextItem* item = context.Present(logonKzid)) logonKzidValue = item->Value();
  return result;
}

bool SharedContext::IsUserCleared() {
  TContextorControl* contextor = broker_.Contextor();
  if (!contextor) return false;
  const CoContextItemCollection context = contextor->CurrentContext();
  const CoContextItem* logon = context.Present(QString::fromLatin1(kLogonItem));
  // A missing logon item and an empty one both mean cleared; having no contextor does not.
  if (!logon || logon->Value().isEmpty()) return true;
  was_user_defined_ = true;
  return false;
}

bool SharedContext::IsUserContextPending(const CoContextItemCollection& aContextItemCollection) {
  if (!was_user_defined_) return false;
  QString difference;
  const auto compare = [&](const char* name, const QString& recorded) {
    const CoContextItem* item = aContextItemCollection.Present(QString::fromLatin1(name));
    // The "^" is added even for an empty value, so an item blanked by the change still counts:
    // recorded "A" against "" gives "^", which is pending. An item absent from the change is
    // ignored.
    if (item && item->Value() != recorded) difference += QLatin1Char('^') + item->Value();
  };
  compare(kLogonItem, logonIdValue);
  compare(kNameItem, logonNameValue);
  compare(kKzidItem, logonKzidValue);
  compare(kCoNameItem, broker_.User().Name);
  return !difference.isEmpty();
}

void SharedContext::FetchCCOWToken() {
  try {
    const QStringList token = CallOnTheSide(broker_, "QKL GET CCOW TOKEN");
    BrokerProcessState& state = BrokerState();
    SetCCOWToken(Line(token, 0));
    Replace(state.ccowLogonId, Line(token, 1));
    // A token is kept only if the vault call also worked, so a non-empty CCOWToken tells
    // PublishAfterNewConnection that both calls succeeded.
    if (!FetchVault()) SetCCOWToken(QString());
  } catch (const std::exception&) {
    SetCCOWToken(QString());
  }
}

bool SharedContext::FetchVault() {
  try {
    BrokerProcessState& state = BrokerState();
    const QStringList vault = CallOnTheSide(broker_, "QKL CCOW VAULT PARAM");
    // Reached only once the call has returned, so a failed call leaves the earlier vault texts
    // unchanged.
    Replace(state.vaultName, Line(vault, 0));
    Replace(state.vaultPassPart, Line(vault, 1));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TContextorControl::TSignOnToken SharedContext::IssueToken() {
  if (!broker_.Connected()) return {};
  try {
    QStringList lines = CallOnTheSide(broker_, "QKL GET CCOW TOKEN");
    TContextorControl::TSignOnToken t{Line(lines, 0), Line(lines, 1)};
    for (QString& line : lines) WipeText(line);
    return t;
  } catch (const std::exception&) {
    return {};
  }
}

void SharedContext::PublishUserContext(const QString& name, const QString& token,
                                       const QString& logonId, const QString& kzid,
                                       TContextorControl& control) {
  control.StartContextChange();
  CoContextItemCollection items;
  const std::pair<const char*, QString> table[] = {
      {kLogonItem, logonId}, {kTokenItem, token},  {kNameItem, name},
      {kKzidItem, kzid},     {kCoNameItem, name}, {kServerItem, SignOnServer()},
  };
  for (const auto& [itemName, value] : table) {
    CoContextItem item;
    item.SetName(QString::fromLatin1(itemName));
    item.SetValue(value);
    items.Add(item);
  }
  // The answer (committed, or canceled by a participant) changes nothing here.
  control.EndContextChange(true, items);
}

void SharedContext::PublishAfterNewConnection() {
  // Drops the previous connection's offer first, so that the early return below leaves no issuer
  // behind.
  issuer_.reset();
  // Signed on by a token of the context, the broker publishes nothing; it
  // still issues tokens, for the context's sign-on to outlive the first window.
  const bool byToken = !CCOWToken().isEmpty();
  // byToken must be read before this, because FetchCCOWToken sets the same text. A token sign-on
  // needs just the vault lines for the passcode; a sign-on with codes fetches token and vault, and
  // stops here if the token ends up empty.
  if (byToken ? !FetchVault() : (FetchCCOWToken(), CCOWToken().isEmpty())) return;
  std::unique_ptr<TContextorControl> control;
  try {
    control = broker_.ContextorFactory()();
    QString passcode = VaultName() + VaultPassPart();
    // Wipes the passcode on leaving the block, also when Run throws.
    struct Wipe {
      QString& text;
      ~Wipe() { WipeText(text); }
    } wipe{passcode};
    control->Run(QString::fromLatin1(contextbus::kSignOnLabel), passcode, true, QStringLiteral("*"));
    const TTamselUser& user = broker_.User();
    if (!byToken) {
      PublishUserContext(user.Name, CCOWToken(), CCOWLogonID(), user.Kzid, *control);
      // Records what was just published, so that IsUserContextPending does not take the broker's
      // own user for a different one.
      logonIdName = QString::fromLatin1(kLogonItem);
      logonIdValue = CCOWLogonID();
      logonName = QString::fromLatin1(kNameItem);
      logonNameValue = user.Name;
      if (!user.Name.isEmpty()) was_user_defined_ = true;
      logonKzid = QString::fromLatin1(kKzidItem);
      logonKzidValue = user.Kzid;
    }
    // The callback holds `this`, so the control must not outlive this object; issuer_ owns it for
    // that reason.
    control->OfferSignOnTokens(SignOnServer(), [this] { return IssueToken(); });
    // Kept only after every step has succeeded; after an exception issuer_ stays empty and the
    // local control is destroyed.
    issuer_ = std::move(control);
  } catch (const std::exception& e) {
    CurrentBrokerUi().ShowMessage(BrokerMessageKind::ContextorProblem,
                                  QStringLiteral("Problem with Contextor.Run: ") +
                                      QString::fromUtf8(e.what()));
  }
}

}  // namespace quillet
