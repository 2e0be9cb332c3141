// Fuzzes the reply reader: any bytes, fed whole and again in pieces whose
// sizes come from the input, must give the same verdict and the same parts,
// and never read outside what was fed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/reply_reader.h"

namespace {

using quillet::ReplyReader;

// The first byte seeds the piece sizes (1..16 bytes).
ReplyReader::Status FeedInPieces(ReplyReader& r, const char* data, size_t size, uint8_t seed) {
  size_t at = 0;
  uint32_t state = seed | 0x100u;
  ReplyReader::Status status = ReplyReader::Status::NeedMore;
  while (at < size) {
    state = state * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(size - at, 1 + (state >> 16) % 16);
    status = r.Feed(data + at, qsizetype(n));
    if (r.consumed() < 0 || size_t(r.consumed()) > n) std::abort();
    at += n;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = bytes[0];
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  const size_t n = size - 1;

  // Odd seeds also set a small limit, so that the limit's path is fuzzed too.
  const qsizetype limit = (seed & 1) ? 1024 + (seed >> 1) * 8 : ReplyReader::kDefaultLimit;
  ReplyReader whole;
  whole.SetLimit(limit);
  const ReplyReader::Status a = n ? whole.Feed(data, qsizetype(n)) : ReplyReader::Status::NeedMore;
  ReplyReader pieces;
  pieces.SetLimit(limit);
  const ReplyReader::Status b = FeedInPieces(pieces, data, n, seed);
  if (a != b || whole.TooLarge() != pieces.TooLarge()) std::abort();
  if (whole.TooLarge() && n <= size_t(limit)) std::abort();
  if (whole.FirstBytes() != QByteArray(data, qsizetype(std::min<size_t>(n, ReplyReader::kFirstBytesKept))))
    std::abort();
  if (a == ReplyReader::Status::Complete &&
      (whole.Security() != pieces.Security() || whole.Application() != pieces.Application() ||
       whole.Data() != pieces.Data()))
    std::abort();

  // A reader used again after Reset reads the same bytes the same way.
  whole.Recycle(pieces.TakeData());
  whole.Reset();
  if (n && whole.Feed(data, qsizetype(n)) != a) std::abort();
  return 0;
}
