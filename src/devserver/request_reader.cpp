#include "devserver/request_reader.h"

#include "wire/ansi_text.h"
#include "wire/message_format.h"

#include <optional>

namespace quillet::devserver {
namespace mf = quillet::message_format;
namespace {

// Reading ran past the bytes there are: wait for more. `need` is how many
// bytes the buffer must hold before reading can get any further.
struct Incomplete {
  qsizetype need;
};
// The bytes break the format.
struct Malformed {
  QString why;
};

// Reads the bytes of `buffer` from `pos` up to `end` (the buffer's size unless
// given): a message is judged on the bytes up to its limit and no further.
class Cursor {
 public:
  Cursor(const QByteArray& buffer, qsizetype pos, qsizetype end = -1)
      : b_(buffer), pos_(pos), end_(end < 0 ? buffer.size() : std::min(end, buffer.size())) {}

  qsizetype pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= end_; }

  char Byte() {
    if (pos_ >= end_) throw Incomplete{pos_ + 1};
    return b_[pos_++];
  }
  char Peek() const {
    if (pos_ >= end_) throw Incomplete{pos_ + 1};
    return b_[pos_];
  }
  void Expect(char c, const char* what) {
    if (Byte() != c) throw Malformed{QStringLiteral("expected %1").arg(QLatin1String(what))};
  }
  QByteArray Bytes(qsizetype n) {
    if (n < 0) throw Malformed{QStringLiteral("negative length")};
    if (end_ - pos_ < n) throw Incomplete{pos_ + n};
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
  qsizetype end_;
};

QString ListValue(QString value) {
  if (value.size() == 1 && value[0] == mf::kEmptyListValue) value.clear();
  return value;
}

}  // namespace

// How far the single-connection message being read has got: its header and
// the parameters read so far. Each step reads one whole unit (the header, a
// parameter, a list entry) or nothing, so reading resumes where the last
// complete unit ended instead of from the message's start.
struct RequestReader::SingleProgress {
  bool headerDone = false;
  qsizetype pos = 0;  // where the next unit begins
  WireMessage message;
  int width = 0;
  bool command = false;  // a command (connect, goodbye) rather than a call
  QString commandName;
  QList<RequestParam> params;
  bool inList = false;  // `list` has its first entry; more may follow
  RequestParam list;
  bool ended = false;  // the end byte was read
};

namespace {

void ReadSingleHeader(Cursor& c, RequestReader::SingleProgress& p) {
  WireMessage& m = p.message;
  if (c.Byte() != mf::kFirstDigit) throw Malformed{QStringLiteral("bad header")};
  const char kind = c.Byte();
  const char widthChar = c.Byte();
  if (widthChar < '1' || widthChar > '9') throw Malformed{QStringLiteral("bad count width")};
  p.width = widthChar - '0';
  c.Expect(mf::kFixedDigit, "the fixed header digit");
  const char chunk = c.Byte();
  if (kind == mf::kKindRequest && chunk == mf::kRpcChunk) {
    m.kind = WireMessage::Kind::Call;
    m.request.rpcVersion = c.SPack();
    m.request.name = c.SPack();
    c.Expect(mf::kParamChunk, "the parameter chunk");
    return;
  }
  if (kind != mf::kKindCommand || chunk != mf::kCommandChunk)
    throw Malformed{QStringLiteral("unknown message kind")};
  p.command = true;
  p.commandName = c.SPack();
}

// One step of the parameters: a whole parameter, or the next entry of a list.
// True once the end byte is read.
bool ReadSingleParamStep(Cursor& c, RequestReader::SingleProgress& p) {
  const int width = p.width;
  if (p.inList) {
    const char next = c.Byte();
    if (next == mf::kParamEnd) {
      p.params.append(std::move(p.list));
      p.list = {};
      p.inList = false;
      return false;
    }
    if (next != mf::kEntrySeparator) throw Malformed{QStringLiteral("bad list entry separator")};
    QString subscript = c.LPack(width);
    p.list.entries.append({std::move(subscript), ListValue(c.LPack(width))});
    return false;
  }
  const char mark = c.Byte();
  if (mark == mf::kEndByte) return true;
  RequestParam param;
  switch (mark) {
    case mf::kLiteralMark:
    case mf::kReferenceMark:
    case mf::kStreamMark:
      param.kind = mark == mf::kLiteralMark     ? ParamKind::Literal
                   : mark == mf::kReferenceMark ? ParamKind::Reference
                                                : ParamKind::Stream;
      param.value = c.LPack(width);
      c.Expect(mf::kParamEnd, "the end of a parameter");
      break;
    case mf::kListMark:
    case mf::kGlobalMark: {
      param.kind = mark == mf::kListMark ? ParamKind::List : ParamKind::Global;
      QString subscript = c.LPack(width);
      if (subscript.isEmpty() && c.Peek() == mf::kParamEnd) {
        c.Byte();  // a list without entries
        break;
      }
      param.entries.append({std::move(subscript), ListValue(c.LPack(width))});
      p.list = std::move(param);
      p.inList = true;
      return false;
    }
    case mf::kEmptyMark:
      param.kind = ParamKind::Empty;
      c.Expect(mf::kParamEnd, "the end of an empty parameter");
      break;
    default:
      throw Malformed{QStringLiteral("unknown parameter kind")};
  }
  p.params.append(std::move(param));
  return false;
}

// Reads on from `p`, keeping in it each unit read, and returns the message
// once its end byte is read; `p.pos` is then just past it. Incomplete and
// Malformed leave `p` at the last whole unit.
WireMessage ReadSingle(const QByteArray& buffer, qsizetype end, RequestReader::SingleProgress& p) {
  if (!p.headerDone) {
    RequestReader::SingleProgress fresh;
    Cursor c(buffer, p.pos, end);
    ReadSingleHeader(c, fresh);
    if (fresh.command) {
      const char next = c.Byte();
      if (next == mf::kEndByte) fresh.ended = true;
      else if (next != mf::kParamChunk) throw Malformed{QStringLiteral("bad command")};
    }
    fresh.headerDone = true;
    fresh.pos = c.pos();
    p = std::move(fresh);
  }
  while (!p.ended) {
    Cursor c(buffer, p.pos, end);
    p.ended = ReadSingleParamStep(c, p);
    p.pos = c.pos();
  }
  WireMessage m = std::move(p.message);
  if (!p.command) {
    m.request.params = std::move(p.params);
    // "54f" carries no parameter at all.
    if (m.request.params.size() == 1 && m.request.params[0].kind == ParamKind::Empty)
      m.request.params.clear();
    return m;
  }
  if (p.commandName == mf::kByeCommand) {
    m.kind = WireMessage::Kind::Disconnect;
  } else if (p.commandName == mf::kConnectCommand) {
    m.kind = WireMessage::Kind::Connect;
    if (p.params.size() != 3) throw Malformed{QStringLiteral("connect message without its three parameters")};
    m.address = p.params[0].value;
    m.hostName = p.params[2].value;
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

RequestReader::RequestReader(qsizetype maxMessageBytes)
    : maxBytes_(maxMessageBytes), single_(std::make_unique<SingleProgress>()) {}

RequestReader::~RequestReader() = default;

void RequestReader::Feed(const char* data, qsizetype size) {
  if (bad_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = need_ = 0;
    single_->pos = 0;
  } else if (start_ > (1 << 16) && start_ > buffer_.size() / 2) {
    // A client that sends without pause must not grow the buffer forever.
    buffer_.remove(0, start_);
    need_ = std::max<qsizetype>(0, need_ - start_);
    single_->pos = std::max<qsizetype>(0, single_->pos - start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

RequestReader::Status RequestReader::Fail(const QString& why) {
  bad_ = true;
  error_ = why;
  return Status::Bad;
}

RequestReader::Status RequestReader::TooLarge() {
  return Fail(QStringLiteral("message larger than %1 bytes").arg(maxBytes_));
}

// The verdict depends on the bytes alone, never on how they were split: a
// message is read as far as the bytes go whenever more have come than the
// last read needed, and it is judged on its first maxBytes_ bytes only.
RequestReader::Status RequestReader::Next(WireMessage* message) {
  if (bad_) return Status::Bad;
  const qsizetype avail = buffer_.size() - start_;
  if (avail == 0) return Status::NeedMore;
  const qsizetype tagBytes = std::min<qsizetype>(avail, mf::kTagLength);
  const QByteArray head = buffer_.mid(start_, tagBytes);
  const bool single = QByteArray(mf::kSingleTag.data(), tagBytes) == head;
  const bool callback = QByteArray(mf::kCallbackTag.data(), tagBytes) == head;
  if (!single && !callback) return Fail(QStringLiteral("not a message of either format"));
  if (avail < mf::kTagLength) return Status::NeedMore;
  if (buffer_.size() < need_) return Status::NeedMore;

  const qsizetype end = start_ + maxBytes_;  // bytes at or past this are not read
  try {
    WireMessage m;
    qsizetype after = 0;
    if (single) {
      if (single_->pos < start_ + mf::kTagLength) {
        *single_ = SingleProgress();
        single_->pos = start_ + mf::kTagLength;
      }
      m = ReadSingle(buffer_, end, *single_);
      after = single_->pos;
      *single_ = SingleProgress();
    } else {
      Cursor c(buffer_, start_ + mf::kTagLength, end);
      m = ReadCallback(c);
      after = c.pos();
    }
    start_ = after;
    need_ = 0;
    *message = std::move(m);
    return Status::Complete;
  } catch (const Incomplete& e) {
    if (e.need > end) return TooLarge();
    need_ = e.need;
    return Status::NeedMore;
  } catch (const Malformed& e) {
    return Fail(e.why);
  }
}

}  // namespace quillet::devserver
