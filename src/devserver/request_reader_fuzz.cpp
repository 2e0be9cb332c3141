// Differential fuzzing of the request reader: any bytes, read whole and again
// in pieces whose sizes come from the input, must give the same messages and
// the same verdict (and the same reason when bad), under a limit that the
// input sets too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devserver/request_reader.h"

namespace {

using quillet::devserver::RequestReader;
using quillet::devserver::WireMessage;

QStringList Read(const QByteArray& bytes, qsizetype max, uint8_t seed, bool whole) {
  RequestReader reader(max);
  QStringList seen;
  RequestReader::Status s = RequestReader::Status::NeedMore;
  uint32_t state = seed | 0x100u;
  for (qsizetype at = 0; at < bytes.size() && s != RequestReader::Status::Bad;) {
    state = state * 1103515245u + 12345u;
    const qsizetype n = whole ? bytes.size() : std::min<qsizetype>(bytes.size() - at, 1 + (state >> 16) % 9);
    reader.Feed(bytes.constData() + at, n);
    at += n;
    WireMessage m;
    while ((s = reader.Next(&m)) == RequestReader::Status::Complete) {
      QString text = QString::number(int(m.kind)) + u'|' + m.request.name + u'|' + m.request.rpcVersion + u'|' +
                     m.address + u'|' + m.hostName + u'|' + QString::number(m.callbackPort);
      for (const auto& p : m.request.params) {
        text += u'|' + QString::number(int(p.kind)) + u'=' + p.value;
        for (const auto& [k, v] : p.entries) text += u'(' + k + u')' + v;
      }
      seen << text;
    }
    if (reader.pending() < 0 || reader.pending() > bytes.size()) std::abort();
  }
  seen << (s == RequestReader::Status::Bad ? QStringLiteral("bad: ") + reader.error() : QStringLiteral("need more"));
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const uint8_t seed = bytes[0];
  // A small limit for most inputs, so that the limit's edge is reached.
  const qsizetype max = bytes[1] < 200 ? 16 + bytes[1] * 4 : qsizetype(1) << 20;
  const QByteArray data(reinterpret_cast<const char*>(bytes + 2), qsizetype(size - 2));
  if (Read(data, max, seed, true) != Read(data, max, seed, false)) std::abort();
  return 0;
}
