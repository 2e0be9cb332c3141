#pragma once
// For the devserver's own tests only: a client over the real transport
// (TQNJWinsock) with the few calls the tests repeat. Header-only, included
// by *_test.cpp files.

#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/scramble.h"

#include <QRegularExpression>
#include <QStringList>

namespace quillet::devserver::testing {

class TestClient {
 public:
  explicit TestClient(bool backwardsCompatible = false, bool oldConnectionOnly = false) {
    transport_.SetIsBackwardsCompatible(backwardsCompatible);
    transport_.SetOldConnectionOnly(oldConnectionOnly);
  }
  ~TestClient() { Disconnect(); }

  void Connect(quint16 port, int timeLimit = 30) {
    socket_ = transport_.NetworkConnect(false, QStringLiteral("127.0.0.1"), port, timeLimit);
  }
  void Disconnect() {
    if (socket_) transport_.NetworkDisconnect(socket_);
    socket_ = 0;
  }
  bool connected() const { return transport_.IsConnected; }
  TQNJWinsock& transport() { return transport_; }

  // One call with literal parameters; raises EBrokerError as the transport does.
  QString Call(const QString& name, const QStringList& literals = {}, int timeLimit = 30) {
    TParams params;
    for (int i = 0; i < literals.size(); ++i) {
      params[i]->SetValue(literals[i]);
      params[i]->SetPType(TParamType::literal);
    }
    return CallWith(name, params, timeLimit);
  }
  QString CallWith(const QString& name, TParams& params, int timeLimit = 30) {
    return transport_.tCall(socket_, name, QStringLiteral("0"), params, security, application,
                            timeLimit);
  }
  QStringList Lines(const QString& name, const QStringList& literals = {}) {
    return SplitLines(Call(name, literals));
  }

  // Quiet sign-on by scrambled codes; the reply lines of "QKL AV CODE".
  QStringList SignOn(const QString& access = QStringLiteral("DEMO"),
                     const QString& verify = QStringLiteral("DEMO1!")) {
    return Lines(QStringLiteral("QKL AV CODE"), {Encrypt(access + u';' + verify)});
  }
  // "QNJ CREATE CONTEXT": the reply text, "" (with `security` set) when denied.
  QString CreateContext(const QString& option) {
    return Call(QStringLiteral("QNJ CREATE CONTEXT"), {Encrypt(option)});
  }

  static QStringList SplitLines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  QString security;
  QString application;

 private:
  TQNJWinsock transport_;
  int socket_ = 0;
};

}  // namespace quillet::devserver::testing
