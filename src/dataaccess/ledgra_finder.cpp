/*
 * Sends a search for matching entries to the server and loads the reply into Results and an
 * optional target. GetFinderList empties both and calls FindRecords, which runs SetupParams inside
 * Exchange, then LoadResults, then the error parsing. The base class supplies the request, section
 * reading and shared search properties.
 */
#include "dataaccess/ledgra_finder.h"

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraFinder::TLedgraFinder(QObject* owner) : LedgraRecordSearch(owner) {}
TLedgraFinder::~TLedgraFinder() = default;

bool TLedgraFinder::CheckMissingProps() {
  RequireProps({{FileNumber(), " File Number"}, {value_, " Value"}});
  return true;
}

void TLedgraFinder::GetFinderList(TLedgraTarget* target) {
  Results().Clear();
  if (target) target->Clear();
  FindRecords(target);
}

void TLedgraFinder::FindRecords(TLedgraTarget* target) {
  SetMore(false);
  const QStringList lines = Exchange([this] { SetupParams(); });
  LoadResults(lines, target);
  ParseHelpErrors(lines);
}

// File, fields and value are sent every time; the other keys are left out when empty.
void TLedgraFinder::SetupParams() {
  TMult& m = StartListRequest(QStringLiteral("QPL FINDER"));

  QString flags;
  if (flags_ & fnfAllowNumeric) flags += QLatin1Char('A');
  if (flags_ & fnfMultipleIndex) flags += QLatin1Char('M');
  if (flags_ & fnfOnlyExact) flags += QLatin1Char('O');
  if (flags_ & fnfQuickLookup) flags += QLatin1Char('Q');
  if (flags_ & fnfXactMatch) flags += QLatin1Char('X');
  QString options;

  SetKey(m, QStringLiteral("FILE"), FileNumber());
  SetKey(m, QStringLiteral("FIELDS"), FieldsText(FieldNumbers()));
  SetKey(m, QStringLiteral("VALUE"), value_);
  if (!flags.isEmpty()) SetKey(m, QStringLiteral("FLAGS"), flags);
  if (!Screen().isEmpty()) SetKey(m, QStringLiteral("SCREEN"), Screen());
  if (!LedgraIndex().isEmpty()) SetKey(m, QStringLiteral("XREF"), LedgraIndex());
  if (!Identifier().isEmpty()) {
    SetKey(m, QStringLiteral("ID"), Identifier());
    options = QStringLiteral("WID");
  }
  // An identifier has already set WID, so this matters only when there is none.
  if ((options_ & foReturnWriteIDs) && options.isEmpty()) options = QStringLiteral("WID");
  if (!options.isEmpty()) SetKey(m, QStringLiteral("OPTIONS"), options);
  if (!IENS().isEmpty()) SetKey(m, QStringLiteral("IENS"), IENS());
  if (!Number().isEmpty()) SetKey(m, QStringLiteral("MAX"), Number());
}

void TLedgraFinder::LoadResults(const QStringList& lines, TLedgraTarget* target) {
  if (lines.isEmpty()) return;
  int start = 0;
  if (lines.first() == QLatin1String(kMisc)) {
    SetMore(true);
    // The marker and the line after it are skipped, so the sections begin at index 2; without the
    // marker they begin at 0.
    start = 2;
  }
  ReadSections(lines, start, /*withIndexValues=*/false);
  LoadSectionRecords(lines, target);
}

}  // namespace quillet
