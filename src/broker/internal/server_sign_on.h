#pragma once
// ServerSignOn: the sign-on step of a new connection. A quiet sign-on by the
// broker's codes or by a context token when there is one, otherwise the
// interactive sign-on through BrokerUi and the division choice; then the user
// record and the broker information (the keep-alive interval). The broker's
// call settings (Param, RemoteProcedure, RpcVersion, ClearParameters,
// ClearResults, KernelLogIn) are put back however it ends. Raises
// EBrokerError 20004 "Sign-on was not completed." with the reason in
// LogIn().ErrorText(). Works on one connecting broker.

namespace quillet {

class TRPCBroker;

class ServerSignOn {
 public:
  explicit ServerSignOn(TRPCBroker& broker) : b_(broker) {}

  void Run();

 private:
  void FetchBrokerInfo();

  TRPCBroker& b_;
};

}  // namespace quillet
