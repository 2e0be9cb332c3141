#pragma once
// The sign-on package and the broker's own procedures: users from the config
// with their codes kept only as salted hashes, divisions, options (contexts),
// verify-code changes, and short-lived sign-on tokens. One service serves all
// connections; the per-connection state lives in each Session.

#include "devserver/config.h"
#include "devserver/procedure.h"
#include "devserver/signon/signon_throttle.h"
#include "wire/scramble.h"

#include <QDateTime>
#include <QHash>

#include <mutex>

namespace quillet::devserver {

class SignOnService {
 public:
  SignOnService(const ServerConfig& config, int listenPort, ScrambleTable table);

  // "QNJ CREATE CONTEXT", "QNJ IM HERE", "QNJ GET BROKER INFO" and the "QKL"
  // sign-on procedures (the CCOW ones only when the config has "ccow").
  void Register(ProcedureTable& table);

  // The user's record, or null.
  const UserConfig* FindUser(const QString& duz) const;

  // A token the holder can sign on with once, while it lives ("QKL GET TOKEN"
  // and the CCOW token alike): a token seen on the way cannot be replayed.
  QString IssueToken(const QString& duz);

 private:
  struct Token {
    QString duz;
    QDateTime expires;
  };

  Reply AvCode(CallContext& call);
  Reply ChangeVerify(CallContext& call);
  Reply CreateContext(CallContext& call);
  void SignIn(Session& session, const UserConfig& user) const;
  // The user whose access and verify codes these are, or null.
  const UserConfig* MatchCodes(const QString& access, const QString& verify) const;
  QString TakeToken(const QString& token);
  QString VerifyHashOf(const QString& duz) const;
  bool VerifyExpired(const QString& duz) const;

  ScrambleTable table_;
  ServerSettings settings_;
  std::optional<CcowSettings> ccow_;
  int listenPort_;
  QList<UserConfig> users_;  // the records; verify hashes change under mutex_

  mutable std::mutex mutex_;
  QHash<QString, QString> verifyHash_;  // duz -> current verify hash
  QHash<QString, bool> verifyExpired_;  // duz -> must change
  QHash<QString, Token> tokens_;
  SignOnThrottle throttle_;  // wrong codes across connections
};

// The reverse of the client's code scrambling; empty, and `ok` false, when
// `text` is not scrambled text (too short, row markers out of range or equal).
QString Unscramble(const QString& text, const ScrambleTable& table, bool* ok = nullptr);

}  // namespace quillet::devserver
