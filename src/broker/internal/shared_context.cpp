/*
 * Moves the signed-on user between a broker and the shared context. Reading takes the token and
 * logon items from a control's current context; publishing first gets a token and vault lines from
 * the server, then commits the user's items through a short-lived control. Both ways record the
 * logon values and was_user_defined_, which IsUserContextPending later uses as its baseline. The
 * token, logon identifier and vault texts are process-wide, so a fetch for one broker replaces
 * them for the others too.
 */
#include "broker/internal/shared_context.h"

#include <memory>

#include "broker/broker_ui.h"
#include "broker/contextor.h"
#include "broker/rpc_broker.h"
#include "broker/internal/broker_state.h"
#include "broker/internal/secret_text.h"
#include "broker/signon.h"

namespace quillet {
namespace {

// The items of the user subject, in the order they are published.
constexpr const char* kLogonItem = "user.id.logon.tamsellogon";
constexpr const char* kTokenItem = "user.id.logon.tamseltoken";
constexpr const char* kNameItem = "user.id.logon.tamselname";
constexpr const char* kKzidItem = "user.id.logon.kzid";
constexpr const char* kCoNameItem = "user.co.name";

// The label the publishing control joins with.
constexpr const char* kPublisherLabel = "BrokerLoginModule#";

// The value must not be a reference to the secret itself, as it would be emptied before it is
// copied.
void Replace(QString& secret, const QString& value) {
  WipeText(secret);
  secret = value;
}

// A reply with too few lines gives empty text instead of an index out of range.
QString Line(const QStringList& lines, int i) { return i < lines.size() ? lines.at(i) : QString(); }

// One call without parameters through a broker that shares `broker`'s open
// connection, so that the caller's Param, RemoteProcedure, Results and
// failure handling stay as they were; failures always raise.
QStringList CallOnTheSide(TRPCBroker& broker, const char* procedure) {
  TRPCBroker side(&broker);
  side.ShareConnectionOf(broker);
  side.SetShowErrorMsgs(semRaise);
  side.SetRemoteProcedure(QString::fromLatin1(procedure));
  QStringList lines;
  side.lstCall(lines);
  return lines;
}

}  // namespace

QString CCOWLogonID() { return BrokerState().ccowLogonId; }
QString VaultName() { return BrokerState().vaultName; }
QString VaultPassPart() { return BrokerState().vaultPassPart; }

QString SharedContext::GetCCOWtoken(TContextorControl* contextor) {
  QString result;
  if (!contextor) return result;
  const CoContextItemCollection context = contextor->CurrentContext();
  if (const CoContextItem* token = context.Present(QString::fromLatin1(kTokenItem))) {
    result = token->Value();
    // An empty token does not count as a user, so IsUserContextPending stays false until a user
    // has been seen.
    if (!result.isEmpty()) was_user_defined_ = true;
  }
  logonIdName = QString::fromLatin1(kLogonItem);
  logonName = QString::fromLatin1(kNameItem);
  logonKzid = QString::fromLatin1(kKzidItem);
  // An item that is absent from the context leaves the value recorded earlier in place.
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
  // A missing logon item and an empty one both mean cleared; with no contextor the answer is
  // false, as there is no context to be cleared from.
  if (!logon || logon->Value().isEmpty()) return true;
  was_user_defined_ = true;
  return false;
}

bool SharedContext::IsUserContextPending(const CoContextItemCollection& aContextItemCollection) {
  if (!was_user_defined_) return false;
  QString difference;
  const auto compare = [&](const char* name, const QString& recorded) {
    const CoContextItem* item = aContextItemCollection.Present(QString::fromLatin1(name));
    // Items the proposal leaves out are no change. A recorded 123 against a proposed 456 adds
    // "^456"; a proposed empty value still adds "^", so clearing the user counts as a change as
    // well.
    if (item && item->Value() != recorded) difference += QLatin1Char('^') + item->Value();
  };
  compare(kLogonItem, logonIdValue);
  compare(kNameItem, logonNameValue);
  compare(kKzidItem, logonKzidValue);
  // The company name item is compared with the signed-on user's name, matching PublishUserContext,
  // which publishes that name under both items.
  compare(kCoNameItem, broker_.User().Name);
  return !difference.isEmpty();
}

void SharedContext::FetchCCOWToken() {
  try {
    const QStringList token = CallOnTheSide(broker_, "QKL GET CCOW TOKEN");
    BrokerProcessState& state = BrokerState();
    SetCCOWToken(Line(token, 0));
    Replace(state.ccowLogonId, Line(token, 1));
    const QStringList vault = CallOnTheSide(broker_, "QKL CCOW VAULT PARAM");
    Replace(state.vaultName, Line(vault, 0));
    Replace(state.vaultPassPart, Line(vault, 1));
  } catch (const std::exception&) {
    // An empty token is the one sign of failure that PublishAfterNewConnection checks. A failing
    // vault call therefore also discards the token that the first call had already brought.
    SetCCOWToken(QString());
  }
}

void SharedContext::PublishUserContext(const QString& name, const QString& token,
                                       const QString& logonId, const QString& kzid,
                                       TContextorControl& control) {
  // The change must be open before EndContextChange can commit the items; a failure in between
  // goes to the caller as an exception.
  control.StartContextChange();
  CoContextItemCollection items;
  const std::pair<const char*, QString> table[] = {
      {kLogonItem, logonId}, {kTokenItem, token}, {kNameItem, name},
      {kKzidItem, kzid},     {kCoNameItem, name},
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
  FetchCCOWToken();
  if (CCOWToken().isEmpty()) return;
  std::unique_ptr<TContextorControl> control;
  try {
    control = broker_.ContextorFactory()();
    QString passcode = VaultName() + VaultPassPart();
    // Declared after passcode, so it is destroyed first and wipes the text while it still exists,
    // also when Run or the publishing throws.
    struct Wipe {
      QString& text;
      ~Wipe() { WipeText(text); }
    } wipe{passcode};
    control->Run(QString::fromLatin1(kPublisherLabel), passcode, true, QStringLiteral("*"));
    const TTamselUser& user = broker_.User();
    PublishUserContext(user.Name, CCOWToken(), CCOWLogonID(), user.Kzid, *control);
    // Recorded once the publishing has returned, so that this broker's own user is not later taken
    // for a change. An exception before this point keeps the earlier values.
    logonIdName = QString::fromLatin1(kLogonItem);
    logonIdValue = CCOWLogonID();
    logonName = QString::fromLatin1(kNameItem);
    logonNameValue = user.Name;
    if (!user.Name.isEmpty()) was_user_defined_ = true;
    logonKzid = QString::fromLatin1(kKzidItem);
    logonKzidValue = user.Kzid;
  } catch (const std::exception&) {
    CurrentBrokerUi().ShowMessage(BrokerMessageKind::ContextorProblem,
                                  QStringLiteral("Problem with Contextor.Run"));
  }
  control.reset();
}

}  // namespace quillet
