#pragma once
// How a remote procedure runs inside the devserver: the request as decoded from
// the wire, the session of the connection it came on, the reply it gives, and
// the table that maps procedure names to handlers and says who may call them.
// Handlers run on the connection's worker thread; several workers run at once,
// so anything a handler shares with other connections must lock.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace quillet::devserver {

class TestEngine;
class StopSignal;

// The kinds a parameter arrives as; the callback format only carries
// literal, reference and list.
enum class ParamKind { Literal, Reference, List, Global, Empty, Stream };

struct RequestParam {
  ParamKind kind = ParamKind::Empty;
  // Literal, reference and stream parameters.
  QString value;
  // List and global parameters: (subscript, value) pairs in the order sent.
  // A value sent as the single character 1 (the client's stand-in for an
  // empty value) arrives here as empty text.
  QList<QPair<QString, QString>> entries;

  // The value stored under `subscript`, or empty text when there is none.
  QString Entry(const QString& subscript) const;
};

struct Request {
  QString name;        // remote procedure name, as sent
  QString rpcVersion;  // version text, as sent
  QList<RequestParam> params;
  bool callbackFormat = false;  // came in the "{QNJ}" format

  // The value of parameter `index` when it carries one, else empty text (a
  // missing parameter and an empty one read alike).
  QString Value(int index) const;
  const RequestParam* Param(int index) const;
};

// The state of one connection. Only its own worker touches it.
struct Session {
  int connectionId = 0;
  QString peerAddress;
  bool callbackStyle = false;

  bool signedOn = false;
  QString duz;       // user number, set at sign-on
  QString userKey;   // the config's key of the signed-on user
  QString division;  // identifier of the division in use
  QString context;   // current option (context); empty when none

  // Kept by the sign-on procedures.
  QString pendingVerifyChangeUser;  // expired verify code: the user who must change it
  int failedSignOns = 0;

  // Set by a handler to end the connection once its reply is sent.
  bool closeAfterReply = false;

  // The test engine of this connection, created on first use.
  std::unique_ptr<TestEngine> testEngine;

  Session();
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
};

// What a procedure answers.
class Reply {
 public:
  enum class Kind {
    Data,           // normal reply text
    MError,         // an M error: sent as the character 24 and the description
    SecurityError,  // an error in the security packet, with empty data
  };

  // Exactly `text`, no line break added: for replies read as one value
  // (for instance "1" from the context creation).
  static Reply Text(QString text);
  // Each line followed by CR LF.
  static Reply Lines(const QStringList& lines);
  static Reply MError(QString description);
  static Reply SecurityError(QString text);

  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }

 private:
  Reply(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Data;
  QString text_;
};

struct CallContext {
  const Request& request;
  Session& session;
  // Set when the server is stopping; long waits inside a handler use it.
  const StopSignal& stop;
};

using ProcedureHandler = std::function<Reply(CallContext&)>;

// Who may call a procedure.
enum class Access {
  Anyone,    // also before sign-on: the sign-on package and the broker's own
  SignedOn,  // any signed-on session
  Context,   // a signed-on session whose current context is the named option
};

class ProcedureTable {
 public:
  struct Entry {
    ProcedureHandler handler;
    Access access = Access::SignedOn;
    QString context;  // for Access::Context
  };

  // Adds or replaces the procedure `name` (names match exactly).
  void Register(const QString& name, ProcedureHandler handler,
                Access access = Access::SignedOn, const QString& context = {});
  const Entry* Find(const QString& name) const;
  QStringList Names() const;

  // Runs the named procedure after the access check. An unknown name, a
  // session that is not signed on, or the wrong context give a security-packet
  // error; a handler that throws gives an M error with its message.
  Reply Dispatch(CallContext& call) const;

 private:
  std::map<QString, Entry> entries_;
};

}  // namespace quillet::devserver
