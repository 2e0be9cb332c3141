#pragma once
// ReplyReader: turns the bytes of one reply into its parts, without knowing
// where they come from. A reply is the security packet and the application
// packet (each a length byte and that many bytes), then data up to the end
// byte 04. Feed it bytes as they arrive, in pieces of any size; it answers
// Complete, NeedMore or BadInput. The data is decoded from Windows-1252 as it
// arrives, so a reply of N bytes costs about 2N bytes of memory in all.
// A text handed back through Recycle is decoded into again by the next reply:
// fresh memory costs a page fault per page on first touch, several times the
// decoding itself.
// A reply may not grow past a limit (SetLimit; 256 MiB unless set): a server
// that never sends the end byte would otherwise be buffered until memory runs
// out. Past it the reader answers BadInput and TooLarge() says why.

#include <QByteArrayView>
#include <QString>

namespace quillet {

class ReplyReader {
 public:
  enum class Status { NeedMore, Complete, BadInput };
  static constexpr qsizetype kDefaultLimit = qsizetype(256) << 20;
  // How many bytes the first bytes of a reply keep for an error message.
  static constexpr qsizetype kFirstBytesKept = 32;

  // Takes the next bytes of the reply. After Complete or BadInput further
  // bytes are refused (BadInput) until Reset.
  Status Feed(const char* data, qsizetype size);
  Status Feed(QByteArrayView bytes) { return Feed(bytes.data(), bytes.size()); }

  Status status() const { return status_; }
  // Bytes of the last Feed taken into the reply (on Complete: up to and
  // including the end byte).
  qsizetype consumed() const { return consumed_; }
  // Waiting for a packet's length byte (the transport retries such a read once).
  bool AtPacketLength() const { return stage_ == Stage::SecurityLength || stage_ == Stage::ApplicationLength; }

  // The most bytes a reply may have, all of it counted (packets, data, end
  // byte); at least 1024. Holds for the replies after Reset too.
  void SetLimit(qsizetype bytes) { limit_ = qMax<qsizetype>(bytes, 1024); }
  qsizetype limit() const { return limit_; }
  // BadInput because the reply passed the limit.
  bool TooLarge() const { return tooLarge_; }
  // The first bytes of this reply (at most kFirstBytesKept), as they came.
  const QByteArray& FirstBytes() const { return first_; }

  const QString& Security() const { return security_; }
  const QString& Application() const { return application_; }
  // The reply text so far (all of it once Complete), without the end byte.
  const QString& Data() const { return data_; }
  QString TakeData();
  // Gives back the text of an earlier reply that its holder is done with; the
  // next reply's data is decoded into its memory. Kept only when no other
  // copy shares it. A shorter reply gives the excess back as it completes.
  void Recycle(QString&& text);

  // Starts a new reply. A recycled text is kept for it, or else the memory of
  // the last reply's data when nothing else shares it.
  void Reset();

 private:
  enum class Stage { SecurityLength, Security, ApplicationLength, Application, Data, Done };

  Stage stage_ = Stage::SecurityLength;
  Status status_ = Status::NeedMore;
  int packetLeft_ = 0;
  qsizetype consumed_ = 0;
  qsizetype total_ = 0;  // bytes of this reply taken so far
  qsizetype limit_ = kDefaultLimit;
  bool tooLarge_ = false;
  QByteArray first_;
  QString security_;
  QString application_;
  QString data_;
  QString spare_;  // empty, with the memory of a recycled text
};

}  // namespace quillet
