#pragma once
// SharedContext: a broker's part in the clinical context (single sign-on
// through a context manager): asking the manager for a sign-on token,
// telling whether the user subject was cleared or is pending, publishing
// the signed-on user after a new connection, and the logon items read from
// the context. Nothing here talks to a context manager yet: the token is
// empty, nothing is cleared or pending, and publishing does nothing; with no
// Contextor assigned the broker calls none of it. Owned by one TRPCBroker.

#include <QString>

namespace quillet {

class TRPCBroker;
class TContextorControl;
class IContextItemCollection;

class SharedContext {
 public:
  explicit SharedContext(TRPCBroker& broker) : broker_(broker) {}

  // TRPCBroker::GetCCOWtoken, IsUserCleared, IsUserContextPending.
  QString GetCCOWtoken(TContextorControl* contextor);
  bool IsUserCleared();
  bool IsUserContextPending(IContextItemCollection* aContextItemCollection);
  // The context step after a new connection (the connection sequence calls
  // it when a Contextor is assigned and there is no token); its failures
  // are caught inside.
  void PublishUserContext();

  bool WasUserDefined() const { return was_user_defined_; }

  // The logon items of the context (TRPCBroker::CCOWLogon...).
  QString logonIdName;
  QString logonIdValue;
  QString logonName;
  QString logonNameValue;
  QString logonKzid;
  QString logonKzidValue;

 private:
  TRPCBroker& broker_;
  bool was_user_defined_ = false;
};

}  // namespace quillet
