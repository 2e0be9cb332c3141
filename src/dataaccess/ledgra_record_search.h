#pragma once
// LedgraRecordSearch: what the lister and the finder share: the settings that
// name the file, the fields and the entries a request reads, the Results of
// the requests (one line per record: the IEN, with its record), and the
// reading of the sectioned reply form into records. Each subclass writes its
// own request and says whether values are read as internal ones.

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "dataaccess/ledgra_access.h"

namespace quillet {

namespace ledgra_reading {
struct Layout;
}

class LedgraRecordSearch : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit LedgraRecordSearch(QObject* owner = nullptr);
  ~LedgraRecordSearch() override;

  // ---- settings ----
  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QStringList& FieldNumbers() const { return field_numbers_; }
  virtual void SetFieldNumbers(const QStringList& v) { field_numbers_ = v; }
  const QStringList& DisplayFields() const { return display_fields_; }
  virtual void SetDisplayFields(const QStringList& v) { display_fields_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }
  const QString& Number() const { return number_; }
  void SetNumber(const QString& v) { number_ = v; }
  const QString& Screen() const { return screen_; }
  void SetScreen(const QString& v) { screen_ = v; }
  const QString& LedgraIndex() const { return index_; }
  void SetLedgraIndex(const QString& v) { index_ = v; }
  const QString& Identifier() const { return identifier_; }
  void SetIdentifier(const QString& v) { identifier_ = v; }

  // ---- state of the last request ----
  bool More() const { return more_; }
  // The records, one line per record (the IEN). Callers may add lines.
  TLedgraRecordList& Results() { return results_; }
  const TLedgraRecordList& Results() const { return results_; }

  // The record under `ien` in Results (first match); null for none or "".
  virtual TLedgraRecordPtr GetRecord(const QString& ien) const;

  // The display line: the DisplayFields values present in the record
  // (internal ones when InternalValues()), joined by four blanks.
  virtual QString DisplayText(const TLedgraRecordObj& record) const;
  // The j-th record's (from 1) lines of the identifier or index section.
  virtual void LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j);
  virtual void LoadIXValues(const QStringList& lines, TLedgraRecordObj& record, int j);
  // Each write-identifier block to the record of the reply with its IEN.
  virtual void LoadWIDValues(const QStringList& lines);

 protected:
  // Whether field and index values are stored as internal values.
  virtual bool InternalValues() const { return false; }
  void SetMore(bool v) { more_ = v; }
  // Takes the settings above from `source` (not its results).
  void CopySettings(const LedgraRecordSearch& source);
  // Where the sections of a sectioned reply stand, from line `from` on (the
  // index section only `withIndexValues`). Counts that are not integers
  // raise EConvertError.
  void ReadSections(const QStringList& lines, int from, bool withIndexValues);
  // One record per IEN line of the sections read, with its identifier and
  // index values, into Results and `target`; then the write identifiers.
  void LoadSectionRecords(const QStringList& lines, TLedgraTarget* target);
  // A read record into Results and, with its display line, into `target`.
  void AddRecord(const TLedgraRecordPtr& record, TLedgraTarget* target);

 private:
  QString file_number_;
  QStringList field_numbers_{QStringLiteral(".01")};
  QStringList display_fields_{QStringLiteral(".01")};
  QString iens_;
  QString number_ = QStringLiteral("*");
  QString screen_;
  QString index_;
  QString identifier_;
  bool more_ = false;
  TLedgraRecordList results_;

  // The layout of the last sectioned reply.
  std::unique_ptr<ledgra_reading::Layout> layout_;
  // The records of the reply being read, for its write identifiers.
  std::vector<std::pair<QString, TLedgraRecordObj*>> reply_records_;
};

}  // namespace quillet
