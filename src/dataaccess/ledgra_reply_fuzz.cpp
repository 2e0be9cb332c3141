// Fuzzes the reading of the database manager's replies: the errors and help
// sections, and the lister's and the finder's records in every reply form the
// options ask for. Counts and markers are the server's to get wrong: a reply
// may be refused with EConvertError, but nothing may read outside it.
#include <cstddef>
#include <cstdint>

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_lister.h"
#include "platform/exception.h"
#include "wire/ansi_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet;
  if (size < 1) return 0;
  const uint8_t options = bytes[0];
  const QStringList lines =
      SplitReplyLines(FromAnsi(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1)));
  try {
    TLedgraLister lister;
    TLedgraListerOptions o;
    if (options & 1) o |= loPackedResults;
    if (options & 2) o |= loReturnWriteIDs;
    if (options & 4) o |= loReturnIXValues;
    if (options & 8) o |= loQuickList;
    lister.SetListerOptions(o);
    if (options & 16) lister.SetListerFlags(lfInternal);
    if (options & 32) lister.SetFieldNumbers({QStringLiteral(".01"), QStringLiteral("2"), QStringLiteral("3")});
    TLedgraRecordList target;
    lister.LoadResults(lines, &target);
  } catch (const Exception&) {
  }
  try {
    TLedgraFinder finder;
    TLedgraRecordList target;
    finder.LoadResults(lines, &target);
  } catch (const Exception&) {
  }
  try {
    TLedgraLister errors;
    errors.ParseHelpErrors(lines);
  } catch (const Exception&) {
  }
  return 0;
}
