/*
 * Both the buffer and the file form run their bytes through one table-driven update step, starting
 * from all ones and complementing once at the end. The table is computed at compile time, so no
 * set-up call is needed.
 */
#include "platform/crc32.h"

#include <QFile>
#include <array>

namespace quillet {
namespace {

constexpr std::array<quint32, 256> MakeTable() {
  std::array<quint32, 256> table{};
  for (quint32 n = 0; n < 256; ++n) {
    quint32 c = n;
    // Each round shifts one bit out and folds in the polynomial if that bit was 1: n = 128 shifts
    // down to 1 in seven rounds, and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<quint32, 256> kTable = MakeTable();

}  // namespace

quint32 Crc32Update(const uchar* buffer, qsizetype length, quint32 crc) {
  for (qsizetype i = 0; i < length; ++i) crc = kTable[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

quint32 Crc32(const QByteArray& bytes) {
  return ~Crc32Update(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 0xFFFFFFFFu);
}

FileChecksum FileCrc32(const QString& path) {
  FileChecksum out;
  quint32 crc = 0xFFFFFFFFu;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.readError = true;
  } else {
    // One piece: the whole file is held in memory once.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      out.readError = true;
    } else {
      out.size = bytes.size();
      if (!bytes.isEmpty())
        crc = Crc32Update(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), crc);
    }
  }
  // An empty file also ends at 0, so only `readError` tells it from a failed read.
  out.crc = ~crc;
  return out;
}

QString Crc32Text(quint32 crc) { return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper(); }

}  // namespace quillet
