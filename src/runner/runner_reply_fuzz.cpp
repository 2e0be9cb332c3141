// Fuzzes the reading of the test server's replies: the test list and one
// tag's result, in both delimiters. A reply may be refused with
// EConvertError; a result whose counts report a failure or an error, or
// which carries a failure row that is not empty, must never read as a pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "runner/tag_result.h"
#include "runner/test_listing.h"
#include "wire/ansi_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet;
  if (size < 1) return 0;
  const bool wide = bytes[0] & 1;
  const QStringList lines =
      SplitReplyLines(FromAnsi(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1)));

  (void)ReadTestListReply(lines);
  (void)DecideResultDelimiter(QString(), lines);

  try {
    const TagResult r = ReadTagResultReply(lines, wide ? kWideDelimiter : kCaretDelimiter, QStringLiteral("T1^ZZUTX"));
    if (r.verdict() == kTagPassed && (r.failures >= 1 || r.errors >= 1)) std::abort();
    if (r.verdict() != kTagPassed && r.failures < 1 && r.errors < 1) std::abort();
    bool rowWithText = false;
    for (qsizetype i = 1; i < lines.size(); ++i) rowWithText = rowWithText || !lines.at(i).isEmpty();
    if (r.verdict() == kTagPassed && rowWithText) std::abort();
  } catch (const EConvertError&) {
  }
  return 0;
}
