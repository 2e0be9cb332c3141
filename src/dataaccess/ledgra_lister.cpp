#include "dataaccess/ledgra_lister.h"

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraLister::TLedgraLister(QObject* owner) : TLedgraAccess(owner) {}
TLedgraLister::~TLedgraLister() = default;

bool TLedgraLister::CheckMissingProps() {
  RequireProps({{file_number_, " File Number"}});
  return true;
}

QStringList TLedgraLister::SentFieldNumbers() const { return SentFields(field_numbers_); }

void TLedgraLister::GetList(TLedgraTarget* target) {
  send_from_.clear();
  send_from_ien_.clear();
  results_.Clear();
  if (target) target->Clear();
  ListRecords(target);
}

void TLedgraLister::GetMore(TLedgraTarget* target) {
  send_from_ = from_list_;
  send_from_ien_ = from_ien_;
  ListRecords(target);
}

void TLedgraLister::ListRecords(TLedgraTarget* target) {
  more_ = false;
  const QStringList lines = Exchange([this] { SetupParams(); });
  LoadResults(lines, target);
  ParseHelpErrors(lines);
}

void TLedgraLister::SetupParams() {
  TMult& m = StartListRequest(QStringLiteral("QPL LISTER"));

  flags_text_.clear();
  if (flags_ & lfInternal) flags_text_ += QLatin1Char('I');
  if (flags_ & lfBackwards) flags_text_ += QLatin1Char('B');
  if (options_ & loPackedResults) flags_text_ += QLatin1Char('P');
  if (options_ & loQuickList) flags_text_ += QLatin1Char('Q');
  options_text_.clear();

  SetKey(m, QStringLiteral("FILE"), file_number_);
  SetKey(m, QStringLiteral("FIELDS"), FieldsText(field_numbers_));
  if (!flags_text_.isEmpty()) SetKey(m, QStringLiteral("FLAGS"), flags_text_);
  if (!identifier_.isEmpty()) {
    SetKey(m, QStringLiteral("ID"), identifier_);
    options_text_ += QStringLiteral("WID");
  }
  if (!iens_.isEmpty()) SetKey(m, QStringLiteral("IENS"), iens_);
  if (!number_.isEmpty()) SetKey(m, QStringLiteral("MAX"), number_);
  if (!part_list_.isEmpty()) SetKey(m, QStringLiteral("PART"), part_list_.first());
  if (!screen_.isEmpty()) SetKey(m, QStringLiteral("SCREEN"), screen_);
  if (!index_.isEmpty()) SetKey(m, QStringLiteral("XREF"), index_);
  if (!send_from_.isEmpty() && !send_from_.first().isEmpty())
    SetKey(m, QStringLiteral("FROM"), send_from_.first());
  if (!send_from_ien_.isEmpty()) SetKey(m, QStringLiteral("FROM,IEN"), send_from_ien_);
  if ((options_ & loReturnWriteIDs) && !options_text_.contains(QLatin1String("WID")))
    options_text_ += QStringLiteral("WID");
  if (options_ & loReturnIXValues) options_text_ += QStringLiteral("IX");
  SetKey(m, QStringLiteral("OPTIONS"), options_text_);
}

void TLedgraLister::LoadResults(const QStringList& lines, TLedgraTarget* target) {
  from_list_.clear();
  if (lines.isEmpty()) return;
  reply_records_.clear();
  if (!(options_ & loPackedResults)) {
    LoadUnpacked(lines, target);
    return;
  }
  int start = 0;
  if (lines.first() == QLatin1String(kMisc)) {
    const QStringList f = lines.value(1).split(QLatin1Char('^'));
    from_list_ << Field(f, 2);
    from_ien_ = Field(f, 3);
    more_ = true;
    start = 2;
  }
  if (start >= lines.size() || lines.at(start) != QLatin1String("[BEGIN_lqDATA]")) return;
  for (int k = start + 1; k < lines.size() && lines.at(k) != QLatin1String("[END_lqDATA]"); ++k) {
    const QStringList f = lines.at(k).split(QLatin1Char('^'));
    auto record = std::make_shared<TLedgraRecordObj>();
    record->SetIEN(Field(f, 1));
    LoadPackedFields(*record, f);
    if (options_ & loReturnWriteIDs) LoadPackedWIDs(*record, f);
    results_.AddLine(record->IEN(), record);
    if (target) target->AddLine(DisplayText(*record), record);
  }
}

void TLedgraLister::LoadPackedFields(TLedgraRecordObj& record, const QStringList& fields) {
  const QStringList sent = SentFieldNumbers();
  for (int k = 1; k <= sent.size(); ++k)
    StoreValue(record, sent.at(k - 1), iens_, Field(fields, k + 1), flags_ & lfInternal);
}

void TLedgraLister::LoadPackedWIDs(TLedgraRecordObj& record, const QStringList& fields) {
  for (int i = int(SentFieldNumbers().size()) + 2; i <= fields.size(); ++i)
    record.LedgraWIDValues() << fields.at(i - 1);
}

void TLedgraLister::LoadUnpacked(const QStringList& lines, TLedgraTarget* target) {
  int start = 0;
  if (lines.first() == QLatin1String(kMisc)) start = 2;
  const Layout layout = ReadLayout(lines, start, /*withIndexValues=*/true);
  id_fields_ = layout.idFields;
  id_count_ = layout.idCount;
  ix_count_ = layout.ixCount;
  id_begin_ = layout.idBegin;
  id_end_ = layout.idEnd;
  ix_begin_ = layout.ixBegin;
  ix_end_ = layout.ixEnd;
  if (start == 2) {
    const QStringList f = lines.value(1).split(QLatin1Char('^'));
    from_list_ << Field(f, 2);
    from_ien_ = Field(f, 3);
    more_ = true;
  }
  if (layout.ienBegin < 0) return;
  int j = 1;
  for (int k = layout.ienBegin + 1; k < lines.size() && lines.at(k) != QLatin1String("END_IENs");
       ++k, ++j) {
    auto record = std::make_shared<TLedgraRecordObj>();
    record->SetIEN(lines.at(k));
    if (ix_count_ > 0) LoadIXValues(lines, *record, j);
    if (id_count_ > 0) LoadIDValues(lines, *record, j);
    reply_records_.emplace_back(record->IEN(), record.get());
    results_.AddLine(record->IEN(), record);
    if (target) target->AddLine(DisplayText(*record), record);
  }
  if (layout.widBegin >= 0) LoadWIDValues(lines);
  reply_records_.clear();
}

void TLedgraLister::LoadIXValues(const QStringList& lines, TLedgraRecordObj& record, int j) {
  const QStringList values = RecordBlock(lines, ix_begin_, ix_end_, ix_count_, j);
  if (flags_ & lfInternal)
    record.LedgraIXInternalValues() << values;
  else
    record.LedgraIXExternalValues() << values;
}

void TLedgraLister::LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j) {
  const QStringList values = RecordBlock(lines, id_begin_, id_end_, id_count_, j);
  for (int i = 0; i < values.size(); ++i) {
    const QString field = id_fields_.value(i);
    if (!field.isEmpty()) StoreValue(record, field, iens_, values.at(i), flags_ & lfInternal);
  }
}

void TLedgraLister::LoadWIDValues(const QStringList& lines) {
  const int begin = int(lines.indexOf(QLatin1String("BEGIN_WIDVALUES")));
  if (begin >= 0) LoadWriteIds(lines, begin, reply_records_);
}

void TLedgraLister::AddIXValue(TLedgraRecordObj& record, const QString& line) {
  record.LedgraIXExternalValues() << Field(line.split(QLatin1Char('^')), 2);
}

QString TLedgraLister::DisplayText(const TLedgraRecordObj& record) const {
  return DisplayLine(record, display_fields_, flags_ & lfInternal);
}

void TLedgraLister::CopyTo(const TLedgraLister& source) {
  if (&source == this) return;
  file_number_ = source.file_number_;
  iens_ = source.iens_;
  flags_ = source.flags_;
  number_ = source.number_;
  from_list_ = source.from_list_;
  part_list_ = source.part_list_;
  index_ = source.index_;
  screen_ = source.screen_;
  identifier_ = source.identifier_;
  from_ien_ = source.from_ien_;
  display_fields_ = source.display_fields_;
  field_numbers_ = source.field_numbers_;
  SetRPCBroker(source.RPCBroker());
  options_ = source.options_;
}

TLedgraRecordPtr TLedgraLister::GetRecord(const QString& ien) const {
  if (ien.isEmpty()) return nullptr;
  return results_.Objects(results_.IndexOf(ien));
}

}  // namespace quillet
