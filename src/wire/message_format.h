#pragma once
// The layout of the wire messages in one place: the encoder, the reply reader,
// the transport and the devserver all take their tags, markers and limits from
// here, so the two ends cannot drift apart.

#include <QChar>
#include <QLatin1StringView>

namespace quillet::message_format {

// Tags: single-connection and callback (backwards-compatible) format.
inline constexpr QLatin1StringView kSingleTag("[QNJ]");
inline constexpr QLatin1StringView kCallbackTag("{QNJ}");
inline constexpr int kTagLength = 5;

// End of a single-connection message and of every reply's data.
inline constexpr char kEndByte = '\x04';

// Single-connection header: first digit, message kind, count width, fixed digit.
inline constexpr char kFirstDigit = '1';
inline constexpr char kKindRequest = '1';
inline constexpr char kKindCommand = '0';
inline constexpr int kCountWidth = 3;
inline constexpr char kFixedDigit = '0';

// Chunk markers.
inline constexpr char kRpcChunk = '2';
inline constexpr char kCommandChunk = '4';
inline constexpr char kParamChunk = '5';

// Parameter markers (single-connection), by kind; the callback format uses the
// first three as the first character of each parameter.
inline constexpr char kLiteralMark = '0';
inline constexpr char kReferenceMark = '1';
inline constexpr char kListMark = '2';
inline constexpr char kGlobalMark = '3';
inline constexpr char kEmptyMark = '4';
inline constexpr char kStreamMark = '5';
inline constexpr char kParamEnd = 'f';
inline constexpr char kEntrySeparator = 't';
inline constexpr QLatin1StringView kNoParameters("4f");

// An empty list value travels as this one character.
inline constexpr QChar kEmptyListValue(char16_t(1));
// In the callback format a list parameter is named by this text; its entries
// follow the routine block, each list closed by kEntryBlockEnd.
inline constexpr QLatin1StringView kCallbackListName(".x");
inline constexpr QLatin1StringView kEntryBlockEnd("000");
inline constexpr int kCallbackTotalDigits = 5;
inline constexpr int kCallbackBlockDigits = 5;
inline constexpr int kCallbackFieldDigits = 3;
inline constexpr char kVarPackMark = '|';
inline constexpr QLatin1StringView kCallbackWorkstation("QNJ");

// Commands.
inline constexpr QLatin1StringView kConnectCommand("TCPConnect");          // single
inline constexpr QLatin1StringView kCallbackConnectCommand("TCPconnect");  // callback
inline constexpr QLatin1StringView kCallbackConnectVersion("1.108");
inline constexpr QLatin1StringView kByeCommand("#BYE#");
inline constexpr QLatin1StringView kKeepAliveName("QNJ IM HERE");
inline constexpr QLatin1StringView kKeepAliveVersion("1.106");

// Replies: two packets (length byte, text), then data up to kEndByte.
inline constexpr QLatin1StringView kAccept("accept");
inline constexpr QLatin1StringView kConnectionLostReply("(connection lost)");
inline constexpr QLatin1StringView kRepeatRequest("U411");
inline constexpr char16_t kMErrorMark = 24;

// Transport constants.
inline constexpr int kReceiveChunk = 32767;
inline constexpr int kMaxSends = 4;
inline constexpr int kPacketRetryPauseMs = 100;
inline constexpr int kSingleHandshakeLimit = 30;  // seconds
// The goodbye is a courtesy: its answer is waited for this long at most.
inline constexpr int kGoodbyeLimit = 5;  // seconds
inline constexpr int kListenBacklog = 1;
inline constexpr int kHostNameBuffer = 255;
inline constexpr int kStartRefused = 10002;
// A time limit of 0 or less still allows this long.
inline constexpr int kZeroLimitMs = 50;

}  // namespace quillet::message_format
