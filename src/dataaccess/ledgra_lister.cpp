/*
 * Lists file entries page by page. GetList and GetMore differ in the starting point they put into
 * send_from_ and send_from_ien_, and in whether earlier rows are cleared; both then go through
 * ListRecords, which sends the request, loads the records and parses errors from the same lines. A
 * reply is read in packed or sectioned form according to loPackedResults, not by looking at its
 * contents. A more-marker in the reply leaves in from_list_ and from_ien_ the point that the next
 * GetMore copies.
 */
#include "dataaccess/ledgra_lister.h"

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraLister::TLedgraLister(QObject* owner) : LedgraRecordSearch(owner) {}
TLedgraLister::~TLedgraLister() = default;

bool TLedgraLister::CheckMissingProps() {
  RequireProps({{FileNumber(), " File Number"}});
  return true;
}

QStringList TLedgraLister::SentFieldNumbers() const { return SentFields(FieldNumbers()); }

void TLedgraLister::GetList(TLedgraTarget* target) {
  send_from_.clear();
  send_from_ien_.clear();
  Results().Clear();
  if (target) target->Clear();
  ListRecords(target);
}

void TLedgraLister::GetMore(TLedgraTarget* target) {
  send_from_ = from_list_;
  send_from_ien_ = from_ien_;
  ListRecords(target);
}

void TLedgraLister::ListRecords(TLedgraTarget* target) {
  // Reset before the call, so only a more-marker in the new reply turns it on again.
  SetMore(false);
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

  SetKey(m, QStringLiteral("FILE"), FileNumber());
  SetKey(m, QStringLiteral("FIELDS"), FieldsText(FieldNumbers()));
  if (!flags_text_.isEmpty()) SetKey(m, QStringLiteral("FLAGS"), flags_text_);
  if (!Identifier().isEmpty()) {
    SetKey(m, QStringLiteral("ID"), Identifier());
    options_text_ += QStringLiteral("WID");
  }
  if (!IENS().isEmpty()) SetKey(m, QStringLiteral("IENS"), IENS());
  if (!Number().isEmpty()) SetKey(m, QStringLiteral("MAX"), Number());
  if (!part_list_.isEmpty()) SetKey(m, QStringLiteral("PART"), part_list_.first());
  if (!Screen().isEmpty()) SetKey(m, QStringLiteral("SCREEN"), Screen());
  if (!LedgraIndex().isEmpty()) SetKey(m, QStringLiteral("XREF"), LedgraIndex());
  if (!send_from_.isEmpty() && !send_from_.first().isEmpty())
    SetKey(m, QStringLiteral("FROM"), send_from_.first());
  if (!send_from_ien_.isEmpty()) SetKey(m, QStringLiteral("FROM,IEN"), send_from_ien_);
  // An identifier has already added WID above; the test keeps it from going out twice. With
  // loReturnIXValues as well the text becomes WIDIX.
  if ((options_ & loReturnWriteIDs) && !options_text_.contains(QLatin1String("WID")))
    options_text_ += QStringLiteral("WID");
  if (options_ & loReturnIXValues) options_text_ += QStringLiteral("IX");
  SetKey(m, QStringLiteral("OPTIONS"), options_text_);
}

void TLedgraLister::LoadResults(const QStringList& lines, TLedgraTarget* target) {
  // Emptied even for a reply without a more-marker, so after the last page the list holds no
  // starting value.
  from_list_.clear();
  if (lines.isEmpty()) return;
  if (!(options_ & loPackedResults)) {
    LoadUnpacked(lines, target);
    return;
  }
  int start = 0;
  if (lines.first() == QLatin1String(kMisc)) {
    // MORE^ALPHA^42 gives ALPHA as the next starting value and 42 as its record; Field counts the
    // pieces from 1. The data marker is then expected at index 2.
    const QStringList f = lines.value(1).split(QLatin1Char('^'));
    from_list_ << Field(f, 2);
    from_ien_ = Field(f, 3);
    SetMore(true);
    start = 2;
  }
  // A reply of server errors ends here with no records; ListRecords then reads the errors from it.
  if (start >= lines.size() || lines.at(start) != QLatin1String("[BEGIN_lqDATA]")) return;
  for (int k = start + 1; k < lines.size() && lines.at(k) != QLatin1String("[END_lqDATA]"); ++k) {
    const QStringList f = lines.at(k).split(QLatin1Char('^'));
    auto record = std::make_shared<TLedgraRecordObj>();
    record->SetIEN(Field(f, 1));
    LoadPackedFields(*record, f);
    if (options_ & loReturnWriteIDs) LoadPackedWIDs(*record, f);
    AddRecord(record, target);
  }
}

void TLedgraLister::LoadPackedFields(TLedgraRecordObj& record, const QStringList& fields) {
  const QStringList sent = SentFieldNumbers();
  // Piece 1 is the record number, so the first sent field is piece 2 of the line.
  for (int k = 1; k <= sent.size(); ++k)
    StoreValue(record, sent.at(k - 1), IENS(), Field(fields, k + 1), flags_ & lfInternal);
}

void TLedgraLister::LoadPackedWIDs(TLedgraRecordObj& record, const QStringList& fields) {
  // With two sent fields the write identifiers start at piece 4: 1^ZZUTA1^A^ACTIVE^first gives
  // ACTIVE and first, and a line of three pieces gives none.
  for (int i = int(SentFieldNumbers().size()) + 2; i <= fields.size(); ++i)
    record.LedgraWIDValues() << fields.at(i - 1);
}

void TLedgraLister::LoadUnpacked(const QStringList& lines, TLedgraTarget* target) {
  const int start = lines.first() == QLatin1String(kMisc) ? 2 : 0;
  ReadSections(lines, start, /*withIndexValues=*/true);
  if (start == 2) {
    const QStringList f = lines.value(1).split(QLatin1Char('^'));
    from_list_ << Field(f, 2);
    from_ien_ = Field(f, 3);
    SetMore(true);
  }
  LoadSectionRecords(lines, target);
}

void TLedgraLister::AddIXValue(TLedgraRecordObj& record, const QString& line) {
  record.LedgraIXExternalValues() << Field(line.split(QLatin1Char('^')), 2);
}

void TLedgraLister::CopyTo(const TLedgraLister& source) {
  if (&source == this) return;
  CopySettings(source);
  flags_ = source.flags_;
  // The paging point goes over with the settings, so GetMore on the copy continues where the
  // source stopped.
  from_list_ = source.from_list_;
  part_list_ = source.part_list_;
  from_ien_ = source.from_ien_;
  SetRPCBroker(source.RPCBroker());
  options_ = source.options_;
}

}  // namespace quillet
