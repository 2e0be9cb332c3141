#pragma once
// SharedContext: a broker's part in the user's shared context (single sign-on
// through the context manager, broker/contextor.h): reading a sign-on token and
// the logon items from the context, telling whether the user was cleared or
// would change, and publishing the signed-on user after a new connection.
// Owned by one TRPCBroker; with no Contextor assigned the broker calls none of
// it. The process-wide texts below are secrets: wiped when replaced and by
// ResetProcessState.
//
// The shared sign-on is bound to the server that issued it: the server's
// "host:port" (SignOnServer) and the domain it names in its sign-on setup. A
// token is used only on that server and never sent to another. While a broker
// stays signed on with a Contextor, a control of its own issues fresh
// single-use tokens for its server to the user's other windows through the
// context manager, so that a window joining later signs on without codes as
// long as one window is still signed on there.

#include <QString>

#include <memory>

#include "broker/contextor.h"

namespace quillet {

class TRPCBroker;

// The logon identifier that came with the context token, and the two lines of
// the vault reply (joined, the passcode of the publishing control).
QString CCOWLogonID();
QString VaultName();
QString VaultPassPart();

class SharedContext {
 public:
  explicit SharedContext(TRPCBroker& broker);
  ~SharedContext();

  // The broker's server as the shared sign-on names it: "host:port", the host
  // in lower case.
  QString SignOnServer() const;
  // The token to sign on to this broker's server with, or empty: a fresh one
  // from a window signed on there, else the context's own when it names this
  // server. Sets the logon items as GetCCOWtoken does, and the domain the
  // token may go to (the quiet sign-on checks it). Context manager failures
  // are not caught here.
  QString TokenForSignOn(TContextorControl* contextor);
  // Stops issuing tokens (the connection ended).
  void EndOffer() { issuer_.reset(); }

  // TRPCBroker::GetCCOWtoken, IsUserCleared, IsUserContextPending. Context
  // manager failures are not caught here.
  QString GetCCOWtoken(TContextorControl* contextor);
  bool IsUserCleared();
  bool IsUserContextPending(const CoContextItemCollection& aContextItemCollection);
  // The context step after a new connection (the connection sequence calls it
  // when a Contextor is assigned): after a sign-on with codes, fetch a token
  // from the server and publish the user through a control of its own; either
  // way that control then issues tokens for this server until the connection
  // ends. A server failure ends it quietly; a context manager failure is shown
  // as "Problem with Contextor.Run: " and the reason; neither touches the
  // connection.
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
  // The vault call alone; false when it failed.
  bool FetchVault();
  // A fresh token from this broker's connection, for another window.
  TContextorControl::TSignOnToken IssueToken();
  // One context change holding the user's items, committed through `control`.
  void PublishUserContext(const QString& name, const QString& token, const QString& logonId,
                          const QString& kzid, TContextorControl& control);

  TRPCBroker& broker_;
  bool was_user_defined_ = false;
  std::unique_ptr<TContextorControl> issuer_;  // while signed on, when it publishes
};

}  // namespace quillet
