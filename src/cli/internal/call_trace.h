#pragma once
// --trace FILE: every request and reply of a session in readable form, each
// with its time. Codes, tokens and passwords never reach the file: the
// parameters of the sign-on procedures and the replies of the token procedures
// are written as asterisks, and so is a known code wherever it stands as a
// code: a token of its own, not part of a word, a host name or an address.

#include <QFile>
#include <QString>
#include <QStringList>

namespace quillet {
class TParams;
class TRPCBroker;
}  // namespace quillet

namespace quillet::cli {

class CallTrace {
 public:
  // Creates (or empties) the file, readable by its owner only from the start.
  // Refuses a symbolic link, anything but a plain file, and a file of another
  // user's or one that cannot be made private.
  bool Open(const QString& path, QString* error);
  bool isOpen() const { return file_.isOpen(); }

  // Texts that are replaced by asterisks wherever they stand as a token.
  void AddSecret(const QString& secret);

  // Hooks the broker's after-call event.
  void Attach(TRPCBroker& broker);

  void Note(const QString& text);
  void Call(const QString& procedure, const QString& rpcVersion, const TParams& params, const QString& reply);
  void Context(const QString& context, bool created);
  void Failure(const QString& what, const QString& message);
  // Flushes the file to the disk, at the session's end. True when there is
  // no trace; false, with why, when the disk refuses.
  bool Sync(QString* error);

  // Readable forms, also for tests.
  static bool HidesParameters(const QString& procedure);
  static bool HidesReply(const QString& procedure);
  QString Redact(const QString& text) const;
  static QString Readable(const QString& text);

 private:
  void Write(const QString& text);

  QFile file_;
  QString path_;
  QStringList secrets_;
};

}  // namespace quillet::cli
