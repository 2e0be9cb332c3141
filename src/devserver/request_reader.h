#pragma once
// Reads the messages a client sends, in either format, from bytes fed as they
// arrive. It knows nothing of sockets: Feed the bytes, then ask Next until it
// says NeedMore. A message that breaks the format is Bad (with a reason) and
// the reader stays bad; the connection is then ended by its owner. The same
// bytes give the same messages and the same verdict however they are split.

#include "devserver/procedure.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillet::devserver {

struct WireMessage {
  enum class Kind { Connect, Disconnect, Call };
  Kind kind = Kind::Call;
  bool callbackFormat = false;

  // Connect: the client's address and host name; for the callback format also
  // the port it listens on for the server's connection back.
  QString address;
  QString hostName;
  int callbackPort = 0;

  // Call.
  Request request;
};

class RequestReader {
 public:
  enum class Status { Complete, NeedMore, Bad };

  // A message longer than maxMessageBytes is Bad, whatever follows.
  explicit RequestReader(qsizetype maxMessageBytes);
  ~RequestReader();

  void Feed(const char* data, qsizetype size);
  void Feed(const QByteArray& bytes) { Feed(bytes.constData(), bytes.size()); }

  // Takes the next complete message out of what was fed.
  Status Next(WireMessage* message);

  // Why the input was bad (valid after Next answered Bad).
  const QString& error() const { return error_; }
  // Bytes fed but not yet taken by a complete message.
  qsizetype pending() const { return buffer_.size() - start_; }

  struct SingleProgress;

 private:
  Status Fail(const QString& why);
  Status TooLarge();

  QByteArray buffer_;
  qsizetype start_ = 0;  // first byte of the message being read
  qsizetype need_ = 0;   // the buffer size the last read needed to get further
  qsizetype maxBytes_;
  std::unique_ptr<SingleProgress> single_;  // how far the message has been read
  bool bad_ = false;
  QString error_;
};

}  // namespace quillet::devserver
