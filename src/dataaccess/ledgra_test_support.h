#pragma once
// Test helpers of the data access tests (header only, used by *_test.cpp): a
// component whose requests are answered from a script instead of a server,
// the request it would have sent written out key by key, and windows that
// record what they were asked to show.

#include <QList>
#include <QString>
#include <QStringList>

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_objects.h"
#include "dataaccess/ledgra_windows.h"
#include "wire/params.h"

namespace quillet::testsupport {

// One request as it would have gone out.
struct SentRequest {
  QString procedure;
  QString rpcVersion;
  bool listParameter = false;
  // "subscript=value", in the order the keys were set.
  QStringList keys;
};

inline SentRequest DescribeRequest(const TRPCBroker& b) {
  SentRequest r;
  r.procedure = b.RemoteProcedure();
  r.rpcVersion = b.RpcVersion();
  if (TParamRecord* p = b.Param().At(0)) {
    r.listParameter = p->PType() == TParamType::list;
    for (const TMult::Entry& e : p->Mult()->Entries()) r.keys << e.subscript + QLatin1Char('=') + e.value;
  }
  return r;
}

// `Component` whose calls take their replies, in order, from `replies` (an
// empty reply once they run out) and record what would have been sent.
template <class Component>
class Canned : public Component {
 public:
  using Component::Component;
  QList<QStringList> replies;
  QList<SentRequest> requests;

 protected:
  void CallServer(TRPCBroker& b) override {
    requests << DescribeRequest(b);
    b.SetResults(replies.isEmpty() ? QStringList() : replies.takeFirst());
  }
};

// Windows that record each error and help text they were asked to show;
// registered for their lifetime.
class RecordingLedgraWindows : public LedgraWindows {
 public:
  RecordingLedgraWindows() { previous_ = SetLedgraWindows(this); }
  ~RecordingLedgraWindows() override { SetLedgraWindows(previous_); }

  struct Shown {
    QString errorNumber;
    bool helpButton = false;
    int helpTexts = 0;
  };
  QList<Shown> errors;
  QStringList helpFirstLines;

  void ShowError(const TLedgraErrorObj& error, bool helpButton,
                 const std::vector<std::unique_ptr<TLedgraHelpObj>>& help) override {
    errors << Shown{error.ErrorNumber(), helpButton, int(help.size())};
  }
  void ShowHelp(const TLedgraHelpObj& help) override { helpFirstLines << help.HelpText().value(0); }

 private:
  LedgraWindows* previous_ = nullptr;
};

}  // namespace quillet::testsupport
