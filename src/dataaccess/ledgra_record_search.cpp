/*
 * Turns the sections of a reply into shared records and keeps them in Results. ReadSections has to
 * run first, because it stores the layout that LoadSectionRecords and the index and identifier
 * loaders work from. Each record is filled, then added to Results and the optional target; write
 * identifiers are matched to the records once all of them exist.
 */
#include "dataaccess/ledgra_record_search.h"

#include "dataaccess/internal/ledgra_reply_reading.h"

namespace quillet {

using namespace ledgra_reading;

LedgraRecordSearch::LedgraRecordSearch(QObject* owner)
    : TLedgraAccess(owner), layout_(std::make_unique<Layout>()) {}
LedgraRecordSearch::~LedgraRecordSearch() = default;

TLedgraRecordPtr LedgraRecordSearch::GetRecord(const QString& ien) const {
  // Callers may add lines with empty text, which an empty IEN would otherwise match. An unknown
  // IEN gives index -1, for which Objects returns null.
  if (ien.isEmpty()) return nullptr;
  return results_.Objects(results_.IndexOf(ien));
}

// Assigns the members directly, so overrides of the virtual setters do not run.
void LedgraRecordSearch::CopySettings(const LedgraRecordSearch& source) {
  file_number_ = source.file_number_;
  field_numbers_ = source.field_numbers_;
  display_fields_ = source.display_fields_;
  iens_ = source.iens_;
  number_ = source.number_;
  screen_ = source.screen_;
  index_ = source.index_;
  identifier_ = source.identifier_;
}

QString LedgraRecordSearch::DisplayText(const TLedgraRecordObj& record) const {
  return DisplayLine(record, display_fields_, InternalValues());
}

void LedgraRecordSearch::ReadSections(const QStringList& lines, int from, bool withIndexValues) {
  *layout_ = ReadLayout(lines, from, withIndexValues);
}

void LedgraRecordSearch::LoadSectionRecords(const QStringList& lines, TLedgraTarget* target) {
  // Also cleared here because an exception during an earlier load would skip the clearing at the
  // end.
  reply_records_.clear();
  if (layout_->ienBegin < 0) return;
  int j = 1;
  // Stops at the end of the reply too, in case the end marker is missing. The line after ienBegin
  // is record j = 1.
  for (int k = layout_->ienBegin + 1; k < lines.size() && lines.at(k) != QLatin1String("END_IENs"); ++k, ++j) {
    auto record = std::make_shared<TLedgraRecordObj>();
    record->SetIEN(lines.at(k));
    if (layout_->ixCount > 0) LoadIXValues(lines, *record, j);
    if (layout_->idCount > 0) LoadIDValues(lines, *record, j);
    reply_records_.emplace_back(record->IEN(), record.get());
    // Comes after the values are loaded, since the target's display line is built from them here.
    AddRecord(record, target);
  }
  // Matches against this reply's records only; Results may still hold the same IEN from an earlier
  // load.
  if (layout_->widBegin >= 0) LoadWIDValues(lines);
  // These are plain pointers that keep no record alive, so they are dropped with the reply.
  reply_records_.clear();
}

void LedgraRecordSearch::AddRecord(const TLedgraRecordPtr& record, TLedgraTarget* target) {
  results_.AddLine(record->IEN(), record);
  if (target) target->AddLine(DisplayText(*record), record);
}

void LedgraRecordSearch::LoadIXValues(const QStringList& lines, TLedgraRecordObj& record, int j) {
  const QStringList values = RecordBlock(lines, layout_->ixBegin, layout_->ixEnd, layout_->ixCount, j);
  if (InternalValues())
    record.LedgraIXInternalValues() << values;
  else
    record.LedgraIXExternalValues() << values;
}

void LedgraRecordSearch::LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j) {
  const QStringList values = RecordBlock(lines, layout_->idBegin, layout_->idEnd, layout_->idCount, j);
  const bool internal = InternalValues();
  for (int i = 0; i < values.size(); ++i) {
    // Yields an empty string past the end of idFields, so values without a field number are
    // skipped.
    const QString field = layout_->idFields.value(i);
    if (!field.isEmpty()) StoreValue(record, field, iens_, values.at(i), internal);
  }
}

void LedgraRecordSearch::LoadWIDValues(const QStringList& lines) {
  const int begin = int(lines.indexOf(QLatin1String("BEGIN_WIDVALUES")));
  if (begin >= 0) LoadWriteIds(lines, begin, reply_records_);
}

}  // namespace quillet
