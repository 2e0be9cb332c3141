#pragma once
// SharedContext: a broker's part in the user's shared context (single sign-on
// through the context manager, broker/contextor.h): reading a sign-on token and
// the logon items from the context, telling whether the user was cleared or
// would change, and publishing the signed-on user after a new connection.
// Owned by one TRPCBroker; with no Contextor assigned the broker calls none of
// it. The process-wide texts below are secrets: wiped when replaced and by
// ResetProcessState.

#include <QString>

namespace quillet {

class TRPCBroker;
class TContextorControl;
class CoContextItemCollection;

// The logon identifier that came with the context token, and the two lines of
// the vault reply (joined, the passcode of the publishing control).
QString CCOWLogonID();
QString VaultName();
QString VaultPassPart();

class SharedContext {
 public:
  explicit SharedContext(TRPCBroker& broker) : broker_(broker) {}

  // TRPCBroker::GetCCOWtoken, IsUserCleared, IsUserContextPending. Context
  // manager failures are not caught here.
  QString GetCCOWtoken(TContextorControl* contextor);
  bool IsUserCleared();
  bool IsUserContextPending(const CoContextItemCollection& aContextItemCollection);
  // The context step after a new connection (the connection sequence calls it
  // when a Contextor is assigned and there is no token): fetch a token from
  // the server and publish the user through a control of its own. A server
  // failure ends it quietly; a context manager failure is shown as "Problem
  // with Contextor.Run"; neither touches the connection.
  void PublishAfterNewConnection();

  bool WasUserDefined() const { return was_user_defined_; }

  // The logon items of the context (TRPCBroker::CCOWLogon...).
  QString logonIdName;
  QString logonIdValue;
  QString logonName;
  QString logonNameValue;
  QString logonKzid;
  QString logonKzidValue;

 private:
  // The two server calls; any failure leaves CCOWToken empty.
  void FetchCCOWToken();
  // One context change holding the user's items, committed through `control`.
  void PublishUserContext(const QString& name, const QString& token, const QString& logonId,
                          const QString& kzid, TContextorControl& control);

  TRPCBroker& broker_;
  bool was_user_defined_ = false;
};

}  // namespace quillet
