#pragma once
// Composes every message the client sends, as text of one character per wire
// byte (length bytes are the characters that Windows-1252 maps to them); the
// transport turns the finished text into bytes with ToAnsi just before
// sending. A limit that is broken raises before anything could be sent.

#include <QString>

namespace quillet {

class TParams;

// One length byte, then Str. More than 255 characters raises EGeneralError.
QString SPack(const QString& Str);
// The length in exactly NDigits decimal digits, then Str. A length that needs
// more digits raises EGeneralError.
QString LPack(const QString& Str, int NDigits);
// The length in p decimal digits, then n. A length that does not fit would
// corrupt the message and raises EGeneralError.
QString StrPack(const QString& n, int p);
// "|", one length byte, then n; an empty n travels as "0".
QString VarPack(const QString& n);
QString BuildHdr(const QString& wkid, const QString& winh, const QString& prch,
                 const QString& wish);
QString BuildApi(const QString& n, const QString& p, int f);

// Single-connection request ("[QNJ]"). With isBackwardsCompatible a global,
// empty or stream parameter raises EBrokerError. Empty list values are
// replaced by the character 1 in the parameters themselves.
QString BuildSingleRequest(const QString& api, const QString& rpcVer, TParams& params,
                           bool isBackwardsCompatible);
// Callback-format request, starting with `tag`. Global, empty, stream and
// undefined parameters are left out; each list parameter's Value becomes ".x".
QString BuildCallbackRequest(const QString& tag, const QString& api, const QString& rpcVer,
                             TParams& params);

QString SingleConnectMessage(const QString& localAddress, const QString& localHostName);
QString SingleDisconnectMessage();
QString CallbackConnectMessage(const QString& localAddress, int listeningPort,
                               const QString& localHostName);
QString CallbackDisconnectMessage();
// "QNJ IM HERE", version "1.106", no parameters, in the format of `tag`.
QString KeepAliveMessage(const QString& tag);

}  // namespace quillet
