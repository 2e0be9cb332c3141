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

#include <QByteArrayView>
#include <QString>

namespace quillet {

class ReplyReader {
 public:
  enum class Status { NeedMore, Complete, BadInput };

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
  QString security_;
  QString application_;
  QString data_;
  QString spare_;  // empty, with the memory of a recycled text
};

}  // namespace quillet
