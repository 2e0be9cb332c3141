#pragma once
// Test helpers of the data access tests (header only, used by *_test.cpp): a
// component whose requests are answered from a script instead of a server,
// the request it would have sent written out key by key, and windows that
// record what they were asked to show.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "broker/broker_testing.h"
#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_objects.h"
#include "dataaccess/ledgra_windows.h"
#include "testsupport/devserver_process.h"
#include "wire/params.h"

#include <memory>

namespace quillet::testsupport {

// One parameter as it would have gone out.
struct SentParam {
  bool list = false;
  QString value;
  // "subscript=value", in the order the keys were set.
  QStringList keys;
};

// One request as it would have gone out.
struct SentRequest {
  QString procedure;
  QString rpcVersion;
  bool listParameter = false;  // of parameter 0
  QStringList keys;            // of parameter 0
  QList<SentParam> params;     // every parameter
};

inline SentRequest DescribeRequest(const TRPCBroker& b) {
  SentRequest r;
  r.procedure = b.RemoteProcedure();
  r.rpcVersion = b.RpcVersion();
  for (int i = 0; i < b.Param().Count(); ++i) {
    TParamRecord* p = b.Param().At(i);
    SentParam sent;
    if (p) {
      sent.list = p->PType() == TParamType::list;
      sent.value = p->Value();
      for (const TMult::Entry& e : p->Mult()->Entries()) sent.keys << e.subscript + QLatin1Char('=') + e.value;
    }
    r.params << sent;
  }
  if (!r.params.isEmpty()) {
    r.listParameter = r.params.first().list;
    r.keys = r.params.first().keys;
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

// The devserver's minimal config with a record store: file 17.9001 (test
// groups, `groups` of them named as given, IENs from 1, each with routine
// ZZUTDEMO) and file 17.9002 without entries.
inline QJsonObject LedgraConfig(const QStringList& groups) {
  QJsonArray records;
  int ien = 1;
  for (const QString& g : groups)
    records.append(QJsonObject{{"ien", ien++},
                               {".01", g},
                               {"1", QJsonArray{QJsonObject{{"ien", 1}, {".01", "ZZUTDEMO"}}}}});
  const QJsonObject nameField{{"number", ".01"}, {"name", "NAME"}, {"minLength", 3}, {"maxLength", 30},
                              {"help", QJsonArray{"Answer must be 3-30 characters in length."}}};
  const QJsonObject groupsFile{
      {"number", "17.9001"},
      {"name", "QUILLET TEST GROUP"},
      {"fields",
       QJsonArray{nameField,
                  QJsonObject{{"number", "1"},
                              {"name", "ROUTINE"},
                              {"type", "multiple"},
                              {"subfile", QJsonObject{{"number", "17.90011"},
                                                      {"name", "ROUTINE"},
                                                      {"fields", QJsonArray{QJsonObject{
                                                                     {"number", ".01"},
                                                                     {"name", "ROUTINE"}}}}}}}}},
      {"xrefs", QJsonArray{QJsonObject{{"name", "B"}, {"field", ".01"}}}},
      {"records", records}};
  const QJsonObject emptyFile{{"number", "17.9002"},
                              {"name", "EMPTY"},
                              {"fields", QJsonArray{nameField}},
                              {"xrefs", QJsonArray{QJsonObject{{"name", "B"}, {"field", ".01"}}}}};
  QJsonObject config = MinimalConfig();
  config.insert("ledgra", QJsonObject{{"files", QJsonArray{groupsFile, emptyFile}}});
  return config;
}

// A broker named RPCBroker1, signed on quietly to the devserver at `port`
// as the minimal config's user. Null (after a failure) when that fails.
inline std::unique_ptr<TRPCBroker> SignedOnBroker(quint16 port) {
  auto b = BrokerFor(port);
  b->SetAccessVerifyCodes(QStringLiteral("DEMO;DEMO1!"));
  b->SetConnected(true);
  if (!b->Connected()) return nullptr;
  return b;
}

}  // namespace quillet::testsupport
