#pragma once
// Windows-1252, the single-byte character set of the wire. Text is QString
// everywhere else and is converted only here, at the socket. A character that
// Windows-1252 cannot hold is refused (EAnsiTextError) instead of being
// replaced, since a substitute would silently change what the server gets.

#include <QByteArray>
#include <QString>

#include "platform/exception.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EAnsiTextError, EGeneralError);

// The character that the byte b stands for. The five bytes Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) stand for the C1 controls of the same number,
// so that every byte survives a round trip.
QChar AnsiCharFromByte(unsigned char b);

// The whole text as Windows-1252 bytes, one byte per character; raises
// EAnsiTextError naming the first character that has no byte.
QByteArray ToAnsi(const QString& text);

// Bytes to text; never fails.
QString FromAnsi(const char* data, qsizetype size);
inline QString FromAnsi(const QByteArray& bytes) { return FromAnsi(bytes.constData(), bytes.size()); }

// Decodes `size` bytes into dst, which has room for them.
void DecodeAnsi(char16_t* dst, const char* data, qsizetype size);

// Appends the decoded bytes to `out` (the reply reader's hot path).
void AppendAnsi(QString& out, const char* data, qsizetype size);

}  // namespace quillet
