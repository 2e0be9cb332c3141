/*
 * Answers the broker's sign-on calls and keeps the verify codes and tokens behind them. Register
 * hangs the handlers on the procedure table. AvCode turns a token or an access and verify pair
 * into a user record, then either signs the session in or parks it until ChangeVerify has set a
 * new code. CreateContext and the division calls work on the session state that SignIn fills. The
 * user records stay fixed after construction, while the current verify hashes, the expiry flags
 * and the tokens are shared by all connections and used under mutex_.
 */
#include "devserver/signon/signon.h"

#include "devserver/signon/code_hash.h"
#include "devserver/server_log.h"
#include "devserver/stop_signal.h"
#include "wire/scramble.h"

#include <QRandomGenerator>

namespace quillet::devserver {
namespace {

// The same text answers a wrong access code, a wrong verify code and unreadable input, so the
// reply does not tell which part failed.
const QString kInvalidCodes = QStringLiteral("Not a valid ACCESS CODE/VERIFY CODE pair.");
const QString kMustChange = QStringLiteral("VERIFY CODE must be changed before continued use.");
const QString kTooManyAttempts =
    QStringLiteral("Too many invalid sign-on attempts. The connection is closed.");
// Marks codes sent as plain text; AvCode cuts this prefix off and skips both the token lookup and
// the unscrambling.
const QLatin1StringView kPlainCodesPrefix("~4^");

QString Conn(const Session& s) { return QStringLiteral("conn %1").arg(s.connectionId); }

// The reply of "QKL AV CODE": DUZ, refused, must change, reason, (unused),
// greeting count, greeting lines.
QStringList AvReply(const QString& duz, bool refused, bool mustChange, const QString& reason,
                    const QStringList& greeting = {}, const std::optional<QString>& count = {}) {
  // `count` replaces the announced number only: two greeting lines with a count of "5" go out as
  // "5" followed by those two lines.
  QStringList lines{duz, refused ? "1" : "0", mustChange ? "1" : "0", reason, "0",
                    count ? *count : QString::number(greeting.size())};
  lines += greeting;
  return lines;
}

// Reads the second '$'-separated field of the stored hash, so that a changed code keeps the
// iteration count its user already had. A missing or non-numeric field converts to 0, which is
// below the minimum and gives the default.
int IterationsOf(const QString& hash) {
  const int n = hash.section(QLatin1Char('$'), 1, 1).toInt();
  return n >= kMinHashIterations ? n : kDefaultHashIterations;
}

// A verify code the server takes: long enough, at most 20 characters, letters
// mixed with digits or punctuation, and nothing that the protocol uses as a
// separator.
QString VerifyRuleBroken(const QString& code, int minLength) {
  if (code.size() < minLength || code.size() > 20)
    return QStringLiteral("The VERIFY CODE must be %1 to 20 characters long.").arg(minLength);
  bool letter = false, other = false;
  for (QChar c : code) {
    // Printable ASCII only. The semicolon separates access from verify code in AvCode, and the
    // caret separates the three codes in ChangeVerify. A space passes and counts as punctuation.
    if (c.unicode() < 32 || c.unicode() > 126 || c == u'^' || c == u';')
      return QStringLiteral("The VERIFY CODE holds a character that is not allowed.");
    (c.isLetter() ? letter : other) = true;
  }
  if (!letter || !other)
    return QStringLiteral("The VERIFY CODE must mix letters with digits or punctuation.");
  return {};
}

}  // namespace

QString Unscramble(const QString& text, const ScrambleTable& table, bool* ok) {
  // The two row markers always differ; text where they do not is no
  // scrambled text.
  std::optional<QString> plain;
  // The length test has to come first, since front() and back() need a non-empty string. `ok` lets
  // a caller tell an empty plain text from a failure, as both return an empty string;
  // CreateContext depends on that.
  if (text.size() >= 2 && text.front() != text.back()) plain = Decrypt(text, table);
  if (ok) *ok = plain.has_value();
  return plain.value_or(QString());
}

SignOnService::SignOnService(const ServerConfig& config, int listenPort, ScrambleTable table)
    : table_(std::move(table)),
      settings_(config.server), ccow_(config.ccow), listenPort_(listenPort), users_(config.users),
      throttle_({config.server.signOnFailuresBeforeDelay, config.server.signOnMaxDelaySeconds,
                 config.server.signOnFailureMemorySeconds}) {
  // The changeable part of each record is copied into maps guarded by mutex_. users_ itself is not
  // modified afterwards, so it can be read without the lock and pointers into it stay valid as
  // long as the service lives.
  for (const UserConfig& u : users_) {
    verifyHash_.insert(u.duz, u.verifyHash);
    verifyExpired_.insert(u.duz, u.verifyExpired);
  }
}

const UserConfig* SignOnService::FindUser(const QString& duz) const {
  for (const UserConfig& u : users_)
    if (u.duz == duz) return &u;
  return nullptr;
}

// Returns a copy, so the slow hash comparison in the callers runs after the lock is released.
QString SignOnService::VerifyHashOf(const QString& duz) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return verifyHash_.value(duz);
}

bool SignOnService::VerifyExpired(const QString& duz) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return verifyExpired_.value(duz);
}

// The hashes are salted, so a code cannot be looked up by its hash and is tried against one user
// after another. The first user whose access code matches decides the result: a wrong verify code
// ends the search there.
const UserConfig* SignOnService::MatchCodes(const QString& access, const QString& verify) const {
  if (access.isEmpty() || verify.isEmpty()) return nullptr;
  for (const UserConfig& u : users_) {
    if (!CodeMatches(access, u.accessHash)) continue;
    return CodeMatches(verify, VerifyHashOf(u.duz)) ? &u : nullptr;
  }
  return nullptr;
}

QString SignOnService::IssueToken(const QString& duz) {
  // 24 random bytes become 48 hex digits, so a token is 51 characters long with its prefix.
  QByteArray random(24, Qt::Uninitialized);
  QRandomGenerator::system()->generate(random.begin(), random.end());
  // Starts with a letter, so it can never pass for scrambled codes.
  const QString token = QStringLiteral("QTK") + QString::fromLatin1(random.toHex()).toUpper();
  std::lock_guard<std::mutex> lock(mutex_);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Expired tokens are swept out whenever a new one is issued; otherwise those that nobody redeems
  // would pile up.
  for (auto it = tokens_.begin(); it != tokens_.end();)
    it = it->expires < now ? tokens_.erase(it) : std::next(it);
  tokens_.insert(token, Token{duz, now.addSecs(settings_.tokenLifetimeSeconds)});
  return token;
}

QString SignOnService::TakeToken(const QString& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return {};
  const Token t = *it;
  // Erased before the expiry is looked at, and under the same lock as the lookup, so two
  // connections presenting one token cannot both succeed. The entry is copied first because
  // erasing destroys it.
  tokens_.erase(it);
  return t.expires < QDateTime::currentDateTimeUtc() ? QString() : t.duz;
}

void SignOnService::SignIn(Session& session, const UserConfig& user) const {
  session.signedOn = true;
  session.duz = user.duz;
  session.userKey = user.duz;
  // Dropped so that an option opened under an earlier sign-on does not carry over to this user.
  session.context.clear();
  session.pendingVerifyChangeUser.clear();
  session.failedSignOns = 0;
  session.division.clear();
  // The first division serves as a fallback until a default one replaces it. With A, B (default)
  // and C, the session gets A, then B, and C changes nothing. If several are marked default, the
  // last wins; a user without divisions leaves it empty.
  for (const Division& d : user.divisions)
    if (d.isDefault || session.division.isEmpty()) session.division = d.id;
  LogLine(QStringLiteral("%1: signed on as DUZ %2").arg(Conn(session), user.duz));
}

Reply SignOnService::AvCode(CallContext& call) {
  Session& s = call.session;
  const QString param = call.request.Value(0);
  const UserConfig* user = nullptr;
  // A token is tried first and is used up by this call. Scrambled codes also pass through here,
  // are not found and fall to the branch below.
  const QString tokenDuz = param.startsWith(kPlainCodesPrefix) ? QString() : TakeToken(param);
  QString access;
  if (!tokenDuz.isEmpty()) {
    user = FindUser(tokenDuz);
  } else {
    QString codes;
    if (param.startsWith(kPlainCodesPrefix)) {
      codes = param.mid(kPlainCodesPrefix.size());
    } else {
      // Unreadable text gives empty codes, which MatchCodes rejects, so it counts as a failed
      // attempt like any wrong pair.
      codes = Unscramble(param, table_);
    }
    access = codes.section(QLatin1Char(';'), 0, 0);
    // Guessing over many connections: past the allowance each attempt waits
    // before its codes are even looked at.
    const SignOnThrottle::Wait wait = throttle_.Before(s.peerAddress, access);
    if (wait.delay.count() > 0) {
      LogLine(QStringLiteral("%1: %2 failed sign-on attempts from %3, %4 with this access code; answering after %5 s")
                  .arg(Conn(s))
                  .arg(wait.addressFailures)
                  .arg(s.peerAddress)
                  .arg(wait.accessFailures)
                  .arg(double(wait.delay.count()) / 1000.0));
      // When the wait is cut short, the attempt ends without its codes being checked and the
      // connection closes after the reply.
      if (!call.stop.WaitFor(wait.delay)) {
        s.closeAfterReply = true;
        return Reply::Lines(AvReply("0", true, false, kTooManyAttempts));
      }
    }
    user = MatchCodes(access, codes.section(QLatin1Char(';'), 1, 1));
  }
  if (!user) {
    // A failure is counted twice: in the throttle, which spans connections, and in the session,
    // which limits this one. With maxSignOnAttempts at 3, two failures get an answer that allows
    // another try and the third closes the connection.
    throttle_.Failed(s.peerAddress, access);
    ++s.failedSignOns;
    if (s.failedSignOns >= settings_.maxSignOnAttempts) {
      LogLine(QStringLiteral("%1: too many failed sign-on attempts; closing").arg(Conn(s)));
      s.closeAfterReply = true;
      return Reply::Lines(AvReply("0", true, false, kTooManyAttempts));
    }
    LogLine(QStringLiteral("%1: sign-on refused: codes not accepted").arg(Conn(s)));
    return Reply::Lines(AvReply("0", false, false, kInvalidCodes));
  }
  // Tested after the codes have matched, so the configured reason is shown just to someone who
  // presented valid codes or a token. It does not count as a failed attempt.
  if (!user->refused.isEmpty()) {
    LogLine(QStringLiteral("%1: sign-on refused for DUZ %2").arg(Conn(s), user->duz));
    return Reply::Lines(AvReply("0", true, false, user->refused));
  }
  // The user is remembered but not signed in; ChangeVerify picks up pendingVerifyChangeUser.
  // signedOn is cleared so that it takes this user rather than one signed on earlier. A token
  // sign-on skips this step.
  if (tokenDuz.isEmpty() && VerifyExpired(user->duz)) {
    s.signedOn = false;
    s.pendingVerifyChangeUser = user->duz;
    LogLine(QStringLiteral("%1: DUZ %2 must change the verify code").arg(Conn(s), user->duz));
    return Reply::Lines(AvReply("0", false, true, kMustChange));
  }
  throttle_.Succeeded(access);
  SignIn(s, *user);
  return Reply::Lines(AvReply(user->duz, false, false, {},
                              user->greeting ? *user->greeting : settings_.greeting, user->greetingCount));
}

Reply SignOnService::ChangeVerify(CallContext& call) {
  Session& s = call.session;
  // Serves both a signed-on user and one whom AvCode sent here with an expired code.
  const QString duz = s.signedOn ? s.duz : s.pendingVerifyChangeUser;
  const UserConfig* user = FindUser(duz);
  if (!user) return Reply::Lines({"1", "You are not signed on."});
  const QString param = call.request.Value(0);
  bool ok1 = false, ok2 = false, ok3 = false;
  // The parameter is old^new^confirmation, each piece scrambled on its own.
  const QString oldCode = Unscramble(param.section(QLatin1Char('^'), 0, 0), table_, &ok1);
  const QString newCode = Unscramble(param.section(QLatin1Char('^'), 1, 1), table_, &ok2);
  const QString confirm = Unscramble(param.section(QLatin1Char('^'), 2, 2), table_, &ok3);
  auto refuse = [&](const QString& reason) {
    LogLine(QStringLiteral("%1: verify code change refused for DUZ %2").arg(Conn(s), duz));
    return Reply::Lines({"1", reason});
  };
  if (!ok1 || !ok2 || !ok3) return refuse(QStringLiteral("The codes could not be read."));
  const QString currentHash = VerifyHashOf(duz);
  if (!CodeMatches(oldCode, currentHash))
    return refuse(QStringLiteral("The current VERIFY CODE is not correct."));
  if (newCode != confirm) return refuse(QStringLiteral("The confirmation code does not match."));
  // Hashes ignore letter case, so "Abc12345" and "ABC12345" would be the same code. The
  // confirmation above must match exactly, case included.
  if (newCode.compare(oldCode, Qt::CaseInsensitive) == 0)
    return refuse(QStringLiteral("The new VERIFY CODE must differ from the current one."));
  if (const QString broken = VerifyRuleBroken(newCode, settings_.minVerifyLength); !broken.isEmpty())
    return refuse(broken);
  // Derived before taking the lock, since hashing is slow on purpose and would hold up other
  // connections' sign-ons.
  const QString newHash = HashCode(newCode, IterationsOf(currentHash));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new hash is kept in memory alone; nothing here writes it back to the config.
    verifyHash_[duz] = newHash;
    verifyExpired_[duz] = false;
  }
  LogLine(QStringLiteral("%1: DUZ %2 changed the verify code").arg(Conn(s), duz));
  // Completes a sign-on that was waiting for this change. A session already signed on keeps its
  // context and division.
  if (!s.signedOn) SignIn(s, *user);
  return Reply::Lines({"0"});
}

Reply SignOnService::CreateContext(CallContext& call) {
  Session& s = call.session;
  bool ok = false;
  const QString option = Unscramble(call.request.Value(0), table_, &ok);
  if (!ok) return Reply::SecurityError(QStringLiteral("The option name could not be read."));
  // An empty name closes the current context and succeeds, even without a sign-on.
  if (option.isEmpty()) {
    s.context.clear();
    return Reply::Text(QStringLiteral("1"));
  }
  const UserConfig* user = s.signedOn ? FindUser(s.duz) : nullptr;
  if (user && user->options.contains(option)) {
    s.context = option;
    LogVerbose(QStringLiteral("%1: context %2").arg(Conn(s), option));
    return Reply::Text(QStringLiteral("1"));
  }
  // A denied request also drops the context held before, whereas an unreadable name above leaves
  // it in place.
  s.context.clear();
  LogLine(QStringLiteral("%1: option %2 denied").arg(Conn(s), option));
  return Reply::SecurityError(
      user ? QStringLiteral("User %1 does not have access to option %2").arg(user->name, option)
           : QStringLiteral("A session that is not signed on does not have access to option %1")
                 .arg(option));
}

// The handlers capture `this`, so the service must outlive any call made through the table. Those
// open to anyone test signedOn themselves where they need a user.
void SignOnService::Register(ProcedureTable& t) {
  t.Register("QNJ IM HERE", [](CallContext&) { return Reply::Text("1"); }, Access::Anyone);
  t.Register(
      "QNJ GET BROKER INFO",
      [this](CallContext&) { return Reply::Lines({QString::number(settings_.idleTimeoutSeconds)}); },
      Access::Anyone);
  t.Register("QNJ CREATE CONTEXT", [this](CallContext& c) { return CreateContext(c); },
             Access::Anyone);

  t.Register(
      "QKL SIGNON SETUP",
      [this](CallContext& c) {
        // Automatic sign-on happens before the reply is built, so the sixth line already reports
        // it. An unknown configured DUZ leaves the session as it was.
        if (!c.session.signedOn && !settings_.autoSignOnDuz.isEmpty())
          if (const UserConfig* u = FindUser(settings_.autoSignOnDuz)) SignIn(c.session, *u);
        return Reply::Lines({settings_.name, settings_.volume, settings_.uci,
                             QString::number(listenPort_), "0", c.session.signedOn ? "1" : "0",
                             settings_.domain, settings_.production ? "1" : "0"});
      },
      Access::Anyone);
  t.Register("QKL INTRO MSG", [this](CallContext&) { return Reply::Lines(settings_.introText); },
             Access::Anyone);
  t.Register("QKL AV CODE", [this](CallContext& c) { return AvCode(c); }, Access::Anyone);
  t.Register("QKL CVC", [this](CallContext& c) { return ChangeVerify(c); }, Access::Anyone);
  t.Register("QKL AV HELP", [this](CallContext&) { return Reply::Lines({settings_.verifyHelp}); },
             Access::Anyone);
  t.Register(
      "QKL DIVISION GET",
      [this](CallContext& c) {
        const UserConfig* u = c.session.signedOn ? FindUser(c.session.duz) : nullptr;
        // With fewer than two divisions there is nothing to choose, and SignIn has already set the
        // one there is.
        if (!u || u->divisions.size() < 2) return Reply::Lines({"0"});
        QStringList lines{QString::number(u->divisions.size())};
        for (const Division& d : u->divisions)
          lines << QStringList{d.ien, d.name, d.id, d.isDefault ? "1" : "0"}.join(u'^');
        return Reply::Lines(lines);
      },
      Access::Anyone);
  t.Register(
      "QKL DIVISION SET",
      [this](CallContext& c) {
        const UserConfig* u = c.session.signedOn ? FindUser(c.session.duz) : nullptr;
        const QString wanted = c.request.Value(0);
        // An empty request is turned away before the loop, where it could match an empty field.
        // The id, the ien or the name in any letter case will do, but the session stores the id.
        // Without a match the division stays unchanged.
        if (u && !wanted.isEmpty()) {
          for (const Division& d : u->divisions) {
            if (d.id == wanted || d.ien == wanted || d.name.compare(wanted, Qt::CaseInsensitive) == 0) {
              c.session.division = d.id;
              return Reply::Lines({"1"});
            }
          }
        }
        return Reply::Lines({"0"});
      },
      Access::Anyone);
  t.Register(
      "QKL GET USER INFO",
      [this](CallContext& c) {
        const UserConfig* u = c.session.signedOn ? FindUser(c.session.duz) : nullptr;
        if (!u) return Reply::Lines({"0"});
        return Reply::Lines({u->duz, u->name, u->standardName, c.session.division, u->title,
                             u->serviceSection, u->language, u->dtime, u->kzid});
      },
      Access::Anyone);
  t.Register("QKL GET TOKEN",
             [this](CallContext& c) { return Reply::Lines({IssueToken(c.session.duz)}); });
  // Decided once at registration; ccow_ does not change later, so the vault handler can
  // dereference it without a test.
  if (ccow_) {
    t.Register("QKL GET CCOW TOKEN", [this](CallContext& c) {
      return Reply::Lines(
          {IssueToken(c.session.duz), c.session.duz + QLatin1Char('^') + settings_.domain});
    });
    t.Register("QKL CCOW VAULT PARAM", [this](CallContext&) {
      return Reply::Lines({ccow_->vaultName, ccow_->vaultPassPart});
    });
  }
}

}  // namespace quillet::devserver
