#include "dataaccess/ledgra_finder.h"

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraFinder::TLedgraFinder(QObject* owner) : TLedgraAccess(owner) {}
TLedgraFinder::~TLedgraFinder() = default;

bool TLedgraFinder::CheckMissingProps() {
  RequireProps({{file_number_, " File Number"}, {value_, " Value"}});
  return true;
}

void TLedgraFinder::GetFinderList(TLedgraTarget* target) {
  results_.Clear();
  if (target) target->Clear();
  FindRecords(target);
}

TLedgraRecordPtr TLedgraFinder::GetRecord(const QString& ien) const {
  if (ien.isEmpty()) return nullptr;
  return results_.Objects(results_.IndexOf(ien));
}

void TLedgraFinder::FindRecords(TLedgraTarget* target) {
  more_ = false;
  const QStringList lines = Exchange([this] { SetupParams(); });
  LoadResults(lines, target);
  ParseHelpErrors(lines);
}

void TLedgraFinder::SetupParams() {
  TMult& m = StartListRequest(QStringLiteral("QPL FINDER"));

  QString flags;
  if (flags_ & fnfAllowNumeric) flags += QLatin1Char('A');
  if (flags_ & fnfMultipleIndex) flags += QLatin1Char('M');
  if (flags_ & fnfOnlyExact) flags += QLatin1Char('O');
  if (flags_ & fnfQuickLookup) flags += QLatin1Char('Q');
  if (flags_ & fnfXactMatch) flags += QLatin1Char('X');
  QString options;

  SetKey(m, QStringLiteral("FILE"), file_number_);
  SetKey(m, QStringLiteral("FIELDS"), FieldsText(field_numbers_));
  SetKey(m, QStringLiteral("VALUE"), value_);
  if (!flags.isEmpty()) SetKey(m, QStringLiteral("FLAGS"), flags);
  if (!screen_.isEmpty()) SetKey(m, QStringLiteral("SCREEN"), screen_);
  if (!index_.isEmpty()) SetKey(m, QStringLiteral("XREF"), index_);
  if (!identifier_.isEmpty()) {
    SetKey(m, QStringLiteral("ID"), identifier_);
    options = QStringLiteral("WID");
  }
  if ((options_ & foReturnWriteIDs) && options.isEmpty()) options = QStringLiteral("WID");
  if (!options.isEmpty()) SetKey(m, QStringLiteral("OPTIONS"), options);
  if (!iens_.isEmpty()) SetKey(m, QStringLiteral("IENS"), iens_);
  if (!number_.isEmpty()) SetKey(m, QStringLiteral("MAX"), number_);
}

void TLedgraFinder::LoadResults(const QStringList& lines, TLedgraTarget* target) {
  if (lines.isEmpty()) return;
  int start = 0;
  if (lines.first() == QLatin1String(kMisc)) {
    more_ = true;
    start = 2;
  }
  const Layout layout = ReadLayout(lines, start, /*withIndexValues=*/false);
  id_fields_ = layout.idFields;
  id_count_ = layout.idCount;
  id_begin_ = layout.idBegin;
  id_end_ = layout.idEnd;
  reply_records_.clear();
  if (layout.ienBegin < 0) return;
  int j = 1;
  for (int k = layout.ienBegin + 1; k < lines.size() && lines.at(k) != QLatin1String("END_IENs");
       ++k, ++j) {
    auto record = std::make_shared<TLedgraRecordObj>();
    record->SetIEN(lines.at(k));
    if (id_count_ > 0) LoadIDValues(lines, *record, j);
    reply_records_.emplace_back(record->IEN(), record.get());
    results_.AddLine(record->IEN(), record);
    if (target) target->AddLine(DisplayText(*record), record);
  }
  if (layout.widBegin >= 0) LoadWIDValues(lines);
  reply_records_.clear();
}

void TLedgraFinder::LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j) {
  const QStringList values = RecordBlock(lines, id_begin_, id_end_, id_count_, j);
  for (int i = 0; i < values.size(); ++i) {
    const QString field = id_fields_.value(i);
    if (!field.isEmpty()) StoreValue(record, field, iens_, values.at(i), /*internal=*/false);
  }
}

void TLedgraFinder::LoadWIDValues(const QStringList& lines) {
  const int begin = int(lines.indexOf(QLatin1String("BEGIN_WIDVALUES")));
  if (begin >= 0) LoadWriteIds(lines, begin, reply_records_);
}

QString TLedgraFinder::DisplayText(const TLedgraRecordObj& record) const {
  return DisplayLine(record, display_fields_, /*internal=*/false);
}

}  // namespace quillet
