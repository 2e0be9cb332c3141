/*
 * Builds the outgoing messages by nesting length-counted fields: small packers put a checked
 * length before a text, and the request and connect functions join the packed pieces under a tag.
 * Requests walk a TParams list once; the single-connection form writes list entries in place,
 * while the callback form gathers them in blocks behind the routine. Lengths are counted in
 * characters, so the text must hold one character per wire byte. Building a request can change its
 * parameters, since empty list values are filled in where they are stored.
 */
#include "wire/message_encoding.h"

#include "platform/exception.h"
#include "wire/ansi_text.h"
#include "wire/broker_error.h"
#include "wire/message_format.h"
#include "wire/params.h"

namespace quillet {
namespace mf = message_format;

namespace {

// Pads but never cuts: 56 in five digits gives "00056", while a longer number would keep its extra
// digits and shift what follows. LengthCounted therefore checks the width first, and
// BuildCallbackRequest reduces its total.
QString PaddedNumber(qsizetype value, int digits) {
  return QString::number(value).rightJustified(digits, QLatin1Char('0'));
}

int DecimalDigits(qsizetype value) { return int(QString::number(value).size()); }

// The cast keeps only the low eight bits, so SPack and VarPack refuse lengths over 255 before they
// come here.
QString LengthByte(qsizetype length) { return QString(AnsiCharFromByte(uchar(length))); }

void FillEmptyValue(QString& value) {
  if (value.isEmpty()) value = QString(mf::kEmptyListValue);
}

// With the constants of message_format this gives "[QNJ]10304".
QString SingleCommandHeader() {
  return mf::kSingleTag + QLatin1Char(mf::kFirstDigit) + QLatin1Char(mf::kKindCommand) +
         QString::number(mf::kCountWidth) + QLatin1Char(mf::kFixedDigit) +
         QLatin1Char(mf::kCommandChunk);
}

// Entries a=1 and b=22 become "001a0011t001b00222". The caller adds the kind mark before this text
// and the end mark after it.
QString ListEntries(TParamRecord& record) {
  QString out;
  TMult& mult = *record.Mult();
  const int visited = mult.Walk([&](const QString& subscript, QString& value) {
    FillEmptyValue(value);
    // An entry adds at least its two three-digit lengths, so `out` is empty only before the first
    // one, even when the subscript is empty.
    if (!out.isEmpty()) out += QLatin1Char(mf::kEntrySeparator);
    out += LPack(subscript, mf::kCountWidth);
    out += LPack(value, mf::kCountWidth);
  });
  // A list without entries still needs a field after its mark, so it sends one zero length, "000".
  if (visited == 0) out = LPack(QString(), mf::kCountWidth);
  return out;
}

}  // namespace

QString SPack(const QString& Str) {
  if (Str.size() > 255) {
    throw EGeneralError(
        QStringLiteral("In generation of message to server, call to SPack with Length of string "
                       "of %1 chars which exceeds max of 255 chars")
            .arg(Str.size()));
  }
  return LengthByte(Str.size()) + Str;
}

namespace {

// The text after its length in `width` decimal digits; `packer` names the
// caller in the error raised when the length needs more digits.
QString LengthCounted(const char* packer, const QString& text, int width) {
  const int digits = DecimalDigits(text.size());
  // At width 3 a text of 999 characters passes and one of 1000 needs a fourth digit and raises.
  if (digits > width) {
    throw EGeneralError(
        QStringLiteral("In generation of message to server, call to %1 where Length of string "
                       "of %2 chars exceeds number of chars for output length (%3)")
            .arg(QLatin1String(packer))
            .arg(digits)
            .arg(width));
  }
  return PaddedNumber(text.size(), width) + text;
}

}  // namespace

QString LPack(const QString& Str, int NDigits) { return LengthCounted("LPack", Str, NDigits); }

QString StrPack(const QString& n, int p) { return LengthCounted("StrPack", n, p); }

QString VarPack(const QString& n) {
  const QString text = n.isEmpty() ? QStringLiteral("0") : n;
  if (text.size() > 255) {
    throw EGeneralError(
        QStringLiteral("In generation of message to server, call to VarPack with Length of "
                       "string of %1 chars which exceeds max of 255 chars")
            .arg(text.size()));
  }
  return QLatin1Char(mf::kVarPackMark) + LengthByte(text.size()) + text;
}

QString BuildHdr(const QString& wkid, const QString& winh, const QString& prch,
                 const QString& wish) {
  // The semicolon closes each field, the last one included: "QNJ" and three empty fields give
  // "007QNJ;;;;".
  return StrPack(wkid + u';' + winh + u';' + prch + u';' + wish + u';', 3);
}

QString BuildApi(const QString& n, const QString& p, int f) {
  // `f` is 1 when list entry blocks follow the routine block, else 0. The parameters have their
  // own length inside the outer one: f 0, name "RPC" and no parameters give "000100RPC^00000".
  return StrPack(QString::number(f) + n + u'^' + StrPack(p, 5), 5);
}

QString BuildSingleRequest(const QString& api, const QString& rpcVer, TParams& params,
                           bool isBackwardsCompatible) {
  QString text{QLatin1Char(mf::kParamChunk)};
  const int count = params.Count();
  for (int i = 0; i < count; ++i) {
    // GetParameter fills an empty slot with an undefined record, so the pointer can be
    // dereferenced for each index below Count.
    TParamRecord& record = *params.GetParameter(i);
    const TParamType kind = record.PType();
    // Nothing marks the gap: with literals in slots 0 and 2, the second literal follows the first
    // directly in the message.
    if (kind == TParamType::undefined) continue;
    // The kind is checked as the walk reaches it, so lists before the refused parameter have
    // already had their empty values filled.
    if (isBackwardsCompatible &&
        (kind == TParamType::global || kind == TParamType::empty || kind == TParamType::stream)) {
      throw EBrokerError(QStringLiteral("Use of ") + ParamTypeName(kind) +
                         QStringLiteral(" parameter type requires setting the TRPCBroker "
                                        "IsBackwardsCompatible property to FALSE"));
    }
    switch (kind) {
      case TParamType::literal:
        text += QLatin1Char(mf::kLiteralMark) + LPack(record.Value(), mf::kCountWidth);
        break;
      case TParamType::reference:
        text += QLatin1Char(mf::kReferenceMark) + LPack(record.Value(), mf::kCountWidth);
        break;
      case TParamType::stream:
        text += QLatin1Char(mf::kStreamMark) + LPack(record.Value(), mf::kCountWidth);
        break;
      case TParamType::list:
        text += QLatin1Char(mf::kListMark) + ListEntries(record);
        break;
      case TParamType::global:
        text += QLatin1Char(mf::kGlobalMark) + ListEntries(record);
        break;
      case TParamType::empty:
        text += QLatin1Char(mf::kEmptyMark);
        break;
      case TParamType::undefined:
        break;
    }
    text += QLatin1Char(mf::kParamEnd);
  }
  // Size 1 means that only the chunk marker is there, so no parameter was written.
  if (text.size() == 1) text += mf::kNoParameters;

  // Unlike VarPack, SPack leaves an empty version as a zero length byte with no text.
  return mf::kSingleTag + QLatin1Char(mf::kFirstDigit) + QLatin1Char(mf::kKindRequest) +
         QString::number(mf::kCountWidth) + QLatin1Char(mf::kFixedDigit) +
         QLatin1Char(mf::kRpcChunk) + SPack(rpcVer) + SPack(api) + text +
         QLatin1Char(mf::kEndByte);
}

QString BuildCallbackRequest(const QString& tag, const QString& api, const QString& rpcVer,
                             TParams& params) {
  // Parameter fields collect in `p` and list contents in `entryBlocks`, because the entries may
  // only follow the complete routine block.
  QString p;
  QString entryBlocks;
  int f = 0;
  const int count = params.Count();
  for (int i = 0; i < count; ++i) {
    TParamRecord& record = *params.GetParameter(i);
    switch (record.PType()) {
      case TParamType::literal:
        // The mark is counted with the value, "abc" giving "0040abc", so the longest value here is
        // 998 characters, one less than in a single-connection request.
        p += StrPack(QLatin1Char(mf::kLiteralMark) + record.Value(), mf::kCallbackFieldDigits);
        break;
      case TParamType::reference:
        p += StrPack(QLatin1Char(mf::kReferenceMark) + record.Value(), mf::kCallbackFieldDigits);
        break;
      case TParamType::list: {
        record.SetValue(mf::kCallbackListName);
        p += StrPack(QLatin1Char(mf::kListMark) + mf::kCallbackListName, mf::kCallbackFieldDigits);
        f = 1;
        record.Mult()->Walk([&](const QString& subscript, QString& value) {
          FillEmptyValue(value);
          entryBlocks += StrPack(subscript, mf::kCallbackFieldDigits);
          entryBlocks += StrPack(value, mf::kCallbackFieldDigits);
        });
        // Written for an empty list too, so the number of blocks matches the number of list
        // parameters and both are in the same order.
        entryBlocks += mf::kEntryBlockEnd;
        break;
      }
      default:
        break;  // not carried by this format
    }
  }
  const QString h = BuildHdr(mf::kCallbackWorkstation, {}, {}, {});
  const QString a = BuildApi(api, p, f);
  const QString r = StrPack(h + a, mf::kCallbackBlockDigits);
  const QString v = VarPack(rpcVer);
  // Only the last five digits of the count travel; the server reads a longer
  // message by its blocks, each of which carries its own length.
  const qsizetype total = (v.size() + r.size() + entryBlocks.size()) % 100000;
  // The total covers what follows it, not the tag or its own five digits. A remainder such as 5 is
  // padded to "00005".
  return tag + PaddedNumber(total, mf::kCallbackTotalDigits) + v + r + entryBlocks;
}

QString SingleConnectMessage(const QString& localAddress, const QString& localHostName) {
  auto literal = [](const QString& value) {
    return QLatin1Char(mf::kLiteralMark) + LPack(value, mf::kCountWidth) +
           QLatin1Char(mf::kParamEnd);
  };
  // The three literals go by position: address, the constant "0", host name. LPack limits each to
  // 999 characters.
  return SingleCommandHeader() + SPack(mf::kConnectCommand) + QLatin1Char(mf::kParamChunk) +
         literal(localAddress) + literal(QStringLiteral("0")) + literal(localHostName) +
         QLatin1Char(mf::kEndByte);
}

QString SingleDisconnectMessage() {
  return SingleCommandHeader() + SPack(mf::kByeCommand) + QLatin1Char(mf::kEndByte);
}

QString CallbackConnectMessage(const QString& localAddress, int listeningPort,
                               const QString& localHostName) {
  const QString rest =
      VarPack(mf::kCallbackConnectVersion) +
      StrPack(mf::kCallbackConnectCommand + u'^' + localAddress + u'^' +
                  QString::number(listeningPort) + u'^' + localHostName + u'^',
              mf::kCallbackBlockDigits);
  // Version "1.108" takes 7 characters and a 28-character command 33 with its length, so the total
  // reads "00040".
  return mf::kCallbackTag + PaddedNumber(rest.size(), mf::kCallbackTotalDigits) + rest;
}

QString CallbackDisconnectMessage() {
  // The inner call gives "00005#BYE#", ten characters, so the outer one puts "00010" before it.
  return mf::kCallbackTag +
         StrPack(StrPack(mf::kByeCommand, mf::kCallbackBlockDigits), mf::kCallbackBlockDigits);
}

QString KeepAliveMessage(const QString& tag) {
  TParams none;
  // Any tag other than the single-connection one selects the callback format and is sent as given.
  if (tag == mf::kSingleTag) return BuildSingleRequest(mf::kKeepAliveName, mf::kKeepAliveVersion, none, false);
  return BuildCallbackRequest(tag, mf::kKeepAliveName, mf::kKeepAliveVersion, none);
}

}  // namespace quillet
