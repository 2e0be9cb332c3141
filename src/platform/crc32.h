#pragma once
// CRC-32 as zlib, Ethernet and PKZIP compute it (reflected, polynomial
// 0xEDB88320), over a buffer or over a whole file read in one piece.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quillet {

// Updates the running checksum `crc` (start with 0xFFFFFFFF, complement at
// the end) with `length` bytes of `buffer`, one byte per step.
quint32 Crc32Update(const uchar* buffer, qsizetype length, quint32 crc);

// The finished CRC-32 of `bytes`.
quint32 Crc32(const QByteArray& bytes);

struct FileChecksum {
  quint32 crc = 0;      // the finished checksum; 0 after a read error
  qint64 size = 0;      // bytes read
  bool readError = false;
};

// The CRC-32 of the file's bytes. A file that cannot be opened or read counts
// as a read error: the checksum then keeps its starting value, which reads
// 00000000 once complemented, and no exception leaves this function.
FileChecksum FileCrc32(const QString& path);

// Exactly eight upper-case hexadecimal digits, leading zeros kept.
QString Crc32Text(quint32 crc);

}  // namespace quillet
