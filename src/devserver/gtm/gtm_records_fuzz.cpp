// Fuzzes the GT.M engine's reading of its driver's record lines: any bytes
// are read record by record, each either complete, waiting for more or bad,
// and a complete record always moves the reader on; the answer built from
// them never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devserver/gtm/internal/gtm_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::devserver;
  const QByteArray buffer(reinterpret_cast<const char*>(bytes), qsizetype(size));
  qsizetype pos = 0;
  QList<DriverRecord> records;
  while (pos < buffer.size()) {
    const qsizetype at = pos;
    DriverRecord record;
    const RecordStatus status = ReadDriverRecord(buffer, &pos, &record);
    if (status != RecordStatus::Complete) break;
    if (pos <= at || pos > buffer.size()) std::abort();
    records.append(record);
  }
  DriverAnswer answer;
  for (const DriverRecord& r : records) answer.Add(r);
  if (answer.rows.size() > records.size()) std::abort();
  return 0;
}
