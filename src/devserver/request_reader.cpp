#include "devserver/request_reader.h"

#include "wire/ansi_text.h"
#include "wire/message_format.h"

#include <optional>

namespace quillet::devserver {
namespace mf = quillet::message_format;
namespace {

// Reading ran past the bytes there are: wait for more.
struct Incomplete {};
// The bytes break the format.
struct Malformed {
  QString why;
};

class Cursor {
 public:
  Cursor(const QByteArray& buffer, qsizetype pos) : b_(buffer), pos_(pos) {}

  qsizetype pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= b_.size(); }

  char Byte() {
    if (pos_ >= b_.size()) throw Incomplete{};
    return b_[pos_++];
  }
  char Peek() const {
    if (pos_ >= b_.size()) throw Incomplete{};
    return b_[pos_];
  }
  void Expect(char c, const char* what) {
    if (Byte() != c) throw Malformed{QStringLiteral("expected %1").arg(QLatin1String(what))};
  }
  QByteArray Bytes(qsizetype n) {
    if (n < 0) throw Malformed{QStringLiteral("negative length")};
    if (b_.size() - pos_ < n) throw Incomplete{};
    QByteArray out = b_.mid(pos_, n);
    pos_ += n;
    return out;
  }
  int Digits(int width) {
    int n = 0;
    for (int i = 0; i < width; ++i) {
      const char c = Byte();
      if (c < '0' || c > '9') throw Malformed{QStringLiteral("expected a %1-digit length").arg(width)};
      n = n * 10 + (c - '0');
    }
    return n;
  }
  // One length byte, then that many bytes.
  QString SPack() {
    const int n = static_cast<unsigned char>(Byte());
    return FromAnsi(Bytes(n));
  }
  QString LPack(int width) { return FromAnsi(Bytes(Digits(width))); }

 private:
  const QByteArray& b_;
  qsizetype pos_;
};

QString ListValue(QString value) {
  if (value.size() == 1 && value[0] == mf::kEmptyListValue) value.clear();
  return value;
}

// Parameters of the single-connection format, up to and including the end byte.
QList<RequestParam> ReadSingleParams(Cursor& c, int width) {
  QList<RequestParam> params;
  for (;;) {
    const char mark = c.Byte();
    if (mark == mf::kEndByte) return params;
    RequestParam p;
    switch (mark) {
      case mf::kLiteralMark:
      case mf::kReferenceMark:
      case mf::kStreamMark:
        p.kind = mark == mf::kLiteralMark     ? ParamKind::Literal
                 : mark == mf::kReferenceMark ? ParamKind::Reference
                                              : ParamKind::Stream;
        p.value = c.LPack(width);
        c.Expect(mf::kParamEnd, "the end of a parameter");
        break;
      case mf::kListMark:
      case mf::kGlobalMark: {
        p.kind = mark == mf::kListMark ? ParamKind::List : ParamKind::Global;
        QString subscript = c.LPack(width);
        if (subscript.isEmpty() && c.Peek() == mf::kParamEnd) {
          c.Byte();  // a list without entries
          break;
        }
        for (;;) {
          p.entries.append({subscript, ListValue(c.LPack(width))});
          const char next = c.Byte();
          if (next == mf::kParamEnd) break;
          if (next != mf::kEntrySeparator) throw Malformed{QStringLiteral("bad list entry separator")};
          subscript = c.LPack(width);
        }
        break;
      }
      case mf::kEmptyMark:
        p.kind = ParamKind::Empty;
        c.Expect(mf::kParamEnd, "the end of an empty parameter");
        break;
      default:
        throw Malformed{QStringLiteral("unknown parameter kind")};
    }
    params.append(std::move(p));
  }
}

WireMessage ReadSingle(Cursor& c) {
  WireMessage m;
  if (c.Byte() != mf::kFirstDigit) throw Malformed{QStringLiteral("bad header")};
  const char kind = c.Byte();
  const char widthChar = c.Byte();
  if (widthChar < '1' || widthChar > '9') throw Malformed{QStringLiteral("bad count width")};
  const int width = widthChar - '0';
  c.Expect(mf::kFixedDigit, "the fixed header digit");
  const char chunk = c.Byte();
  if (kind == mf::kKindRequest && chunk == mf::kRpcChunk) {
    m.kind = WireMessage::Kind::Call;
    m.request.rpcVersion = c.SPack();
    m.request.name = c.SPack();
    c.Expect(mf::kParamChunk, "the parameter chunk");
    m.request.params = ReadSingleParams(c, width);
    // "54f" carries no parameter at all.
    if (m.request.params.size() == 1 && m.request.params[0].kind == ParamKind::Empty)
      m.request.params.clear();
    return m;
  }
  if (kind != mf::kKindCommand || chunk != mf::kCommandChunk)
    throw Malformed{QStringLiteral("unknown message kind")};
  const QString name = c.SPack();
  QList<RequestParam> params;
  const char next = c.Byte();
  if (next == mf::kParamChunk)
    params = ReadSingleParams(c, width);
  else if (next != mf::kEndByte)
    throw Malformed{QStringLiteral("bad command")};
  if (name == mf::kByeCommand) {
    m.kind = WireMessage::Kind::Disconnect;
  } else if (name == mf::kConnectCommand) {
    m.kind = WireMessage::Kind::Connect;
    if (params.size() != 3) throw Malformed{QStringLiteral("connect message without its three parameters")};
    m.address = params[0].value;
    m.hostName = params[2].value;
  } else {
    throw Malformed{QStringLiteral("unknown command")};
  }
  return m;
}

// The api block of the callback format: f, name, "^", then StrPack(P, 5), with
// P running to the end of the block. A name may itself hold "^", so the split
// is the first "^" after which a length and P fill the block exactly.
void SplitApi(const QByteArray& api, QString* name, QByteArray* p) {
  if (api.isEmpty() || (api[0] != '0' && api[0] != '1'))
    throw Malformed{QStringLiteral("bad call flag")};
  for (qsizetype k = api.indexOf('^', 1); k >= 0; k = api.indexOf('^', k + 1)) {
    const qsizetype digitsAt = k + 1;
    if (api.size() - digitsAt < mf::kCallbackBlockDigits) break;
    bool ok = true;
    int n = 0;
    for (int i = 0; i < mf::kCallbackBlockDigits; ++i) {
      const char ch = api[digitsAt + i];
      if (ch < '0' || ch > '9') ok = false;
      n = n * 10 + (ch - '0');
    }
    if (ok && digitsAt + mf::kCallbackBlockDigits + n == api.size()) {
      *name = FromAnsi(api.mid(1, k - 1));
      *p = api.mid(digitsAt + mf::kCallbackBlockDigits);
      return;
    }
  }
  throw Malformed{QStringLiteral("bad call block")};
}

WireMessage ReadCallback(Cursor& c) {
  WireMessage m;
  m.callbackFormat = true;
  const int declared = c.Digits(mf::kCallbackTotalDigits);
  const qsizetype bodyStart = c.pos();
  if (c.Peek() == mf::kVarPackMark) {
    c.Byte();
    const int versionLength = static_cast<unsigned char>(c.Byte());
    const QString version = FromAnsi(c.Bytes(versionLength));
    const QByteArray block = c.Bytes(c.Digits(mf::kCallbackBlockDigits));
    const QByteArray connectPrefix = QByteArray(mf::kCallbackConnectCommand.data()) + '^';
    if (block.startsWith(connectPrefix)) {
      const QList<QByteArray> fields = block.split('^');
      if (fields.size() < 4) throw Malformed{QStringLiteral("connect message without its fields")};
      m.kind = WireMessage::Kind::Connect;
      m.address = FromAnsi(fields[1]);
      bool ok = false;
      m.callbackPort = fields[2].toInt(&ok);
      if (!ok) m.callbackPort = -1;
      m.hostName = FromAnsi(fields[3]);
    } else {
      Cursor b(block, 0);
      b.Bytes(b.Digits(mf::kCallbackFieldDigits));  // header, "QNJ;;;;"
      const QByteArray api = b.Bytes(b.Digits(mf::kCallbackBlockDigits));
      if (!b.AtEnd()) throw Malformed{QStringLiteral("bad routine block")};
      m.kind = WireMessage::Kind::Call;
      m.request.callbackFormat = true;
      m.request.rpcVersion = version;
      QByteArray params;
      SplitApi(api, &m.request.name, &params);
      Cursor pc(params, 0);
      while (!pc.AtEnd()) {
        const QByteArray item = pc.Bytes(pc.Digits(mf::kCallbackFieldDigits));
        if (item.isEmpty()) throw Malformed{QStringLiteral("empty parameter")};
        RequestParam p;
        switch (item[0]) {
          case mf::kLiteralMark: p.kind = ParamKind::Literal; break;
          case mf::kReferenceMark: p.kind = ParamKind::Reference; break;
          case mf::kListMark: p.kind = ParamKind::List; break;
          default: throw Malformed{QStringLiteral("unknown parameter kind")};
        }
        if (p.kind != ParamKind::List) p.value = FromAnsi(item.mid(1));
        m.request.params.append(std::move(p));
      }
      for (RequestParam& p : m.request.params) {
        if (p.kind != ParamKind::List) continue;
        for (;;) {
          const int n = c.Digits(mf::kCallbackFieldDigits);
          if (n == 0) break;
          const QString subscript = FromAnsi(c.Bytes(n));
          p.entries.append({subscript, ListValue(FromAnsi(c.Bytes(c.Digits(mf::kCallbackFieldDigits))))});
        }
      }
    }
  } else {
    // The goodbye has no version: its total length is also the length of
    // the one block that follows, which holds "#BYE#".
    if (FromAnsi(c.Bytes(c.Digits(mf::kCallbackBlockDigits))) != mf::kByeCommand)
      throw Malformed{QStringLiteral("unknown callback command")};
    m.kind = WireMessage::Kind::Disconnect;
  }
  // The length field keeps only five digits, so it is compared modulo 10^5.
  if ((c.pos() - bodyStart) % 100000 != declared)
    throw Malformed{QStringLiteral("length field does not match the message")};
  return m;
}

}  // namespace

void RequestReader::Feed(const char* data, qsizetype size) {
  if (bad_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    scanned_ = start_ = 0;
  } else if (start_ > (1 << 16) && start_ > buffer_.size() / 2) {
    // A client that sends without pause must not grow the buffer forever.
    buffer_.remove(0, start_);
    scanned_ = std::max<qsizetype>(0, scanned_ - start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

RequestReader::Status RequestReader::Fail(const QString& why) {
  bad_ = true;
  error_ = why;
  return Status::Bad;
}

RequestReader::Status RequestReader::Next(WireMessage* message) {
  if (bad_) return Status::Bad;
  const qsizetype avail = buffer_.size() - start_;
  if (avail == 0) return Status::NeedMore;
  const qsizetype tagBytes = std::min<qsizetype>(avail, mf::kTagLength);
  const QByteArray head = buffer_.mid(start_, tagBytes);
  const bool single = QByteArray(mf::kSingleTag.data(), tagBytes) == head;
  const bool callback = QByteArray(mf::kCallbackTag.data(), tagBytes) == head;
  if (!single && !callback) return Fail(QStringLiteral("not a message of either format"));
  if (avail > maxBytes_) return Fail(QStringLiteral("message larger than %1 bytes").arg(maxBytes_));
  if (avail < mf::kTagLength) return Status::NeedMore;

  // Parse only when the message can be complete: a single-connection message
  // once an end byte has arrived, a callback message once its declared length.
  if (scanned_ < start_) scanned_ = start_;
  if (buffer_.size() <= scanned_) return Status::NeedMore;
  if (single) {
    if (buffer_.indexOf(mf::kEndByte, scanned_) < 0) {
      scanned_ = buffer_.size();
      return Status::NeedMore;
    }
  } else {
    const qsizetype digitsAt = start_ + mf::kTagLength;
    if (buffer_.size() < digitsAt + mf::kCallbackTotalDigits) return Status::NeedMore;
    const int declared = buffer_.mid(digitsAt, mf::kCallbackTotalDigits).toInt();
    if (avail < mf::kTagLength + mf::kCallbackTotalDigits + declared) return Status::NeedMore;
  }
  try {
    Cursor c(buffer_, start_ + mf::kTagLength);
    WireMessage m = single ? ReadSingle(c) : ReadCallback(c);
    start_ = c.pos();
    scanned_ = start_;
    *message = std::move(m);
    return Status::Complete;
  } catch (const Incomplete&) {
    scanned_ = buffer_.size();
    return Status::NeedMore;
  } catch (const Malformed& e) {
    return Fail(e.why);
  }
}

}  // namespace quillet::devserver
