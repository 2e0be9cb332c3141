#pragma once
// TLedgraLister: lists the entries of a Ledgra file a page at a time through
// "QPL LISTER". GetList fetches the first page, GetMore each next one while
// More is true; every record goes into Results (line = IEN) and, when a
// target is given, one display line per record into the target, each line
// carrying its record. Records are shared: they stay valid while any list or
// caller still holds them.

#include <QFlags>
#include <QString>
#include <QStringList>

#include "dataaccess/ledgra_access.h"

namespace quillet {

enum TLedgraListerFlag { lfBackwards = 0x1, lfInternal = 0x2 };
Q_DECLARE_FLAGS(TLedgraListerFlags, TLedgraListerFlag)
enum TLedgraListerOption {
  loPackedResults = 0x1,
  loReturnWriteIDs = 0x2,
  loReturnIXValues = 0x4,
  loQuickList = 0x8,
};
Q_DECLARE_FLAGS(TLedgraListerOptions, TLedgraListerOption)

class TLedgraLister : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit TLedgraLister(QObject* owner = nullptr);
  ~TLedgraLister() override;

  // ---- settings ----
  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QStringList& FieldNumbers() const { return field_numbers_; }
  virtual void SetFieldNumbers(const QStringList& v) { field_numbers_ = v; }
  const QStringList& DisplayFields() const { return display_fields_; }
  virtual void SetDisplayFields(const QStringList& v) { display_fields_ = v; }
  const QStringList& PartList() const { return part_list_; }
  virtual void SetPartList(const QStringList& v) { part_list_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }
  TLedgraListerFlags ListerFlags() const { return flags_; }
  void SetListerFlags(TLedgraListerFlags v) { flags_ = v; }
  const QString& Number() const { return number_; }
  void SetNumber(const QString& v) { number_ = v; }
  const QString& Screen() const { return screen_; }
  void SetScreen(const QString& v) { screen_ = v; }
  const QString& LedgraIndex() const { return index_; }
  void SetLedgraIndex(const QString& v) { index_ = v; }
  const QString& Identifier() const { return identifier_; }
  void SetIdentifier(const QString& v) { identifier_ = v; }
  TLedgraListerOptions ListerOptions() const { return options_; }
  void SetListerOptions(TLedgraListerOptions v) { options_ = v; }

  // ---- state of the last request ----
  bool More() const { return more_; }
  // The records, one line per record (the IEN). Callers may add lines.
  TLedgraRecordList& Results() { return results_; }
  const TLedgraRecordList& Results() const { return results_; }
  const QString& FromIEN() const { return from_ien_; }
  void SetFromIEN(const QString& v) { from_ien_ = v; }
  const QStringList& FromList() const { return from_list_; }
  void SetFromList(const QStringList& v) { from_list_ = v; }

  bool CheckMissingProps() override;

  // Reads a reply (packed or sectioned) into Results and `target`.
  virtual void LoadResults(const QStringList& lines, TLedgraTarget* target);
  // One request: More false, errors forgotten, checks, call, reply read.
  virtual void ListRecords(TLedgraTarget* target);
  // Fills the broker's RemoteProcedure and Param for one request.
  virtual void SetupParams();
  virtual void LoadUnpacked(const QStringList& lines, TLedgraTarget* target);
  // The display line: the DisplayFields values present in the record,
  // internal ones with lfInternal, joined by four blanks.
  virtual QString DisplayText(const TLedgraRecordObj& record) const;
  // Adds field 2 of `line` to the record's external index values.
  virtual void AddIXValue(TLedgraRecordObj& record, const QString& line);
  virtual void LoadPackedFields(TLedgraRecordObj& record, const QStringList& fields);
  virtual void LoadPackedWIDs(TLedgraRecordObj& record, const QStringList& fields);
  virtual void LoadIXValues(const QStringList& lines, TLedgraRecordObj& record, int j);
  virtual void LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j);
  virtual void LoadWIDValues(const QStringList& lines);

  // First page: Results and `target` emptied first.
  virtual void GetList(TLedgraTarget* target = nullptr);
  // Next page from where the last reply stopped; appended.
  virtual void GetMore(TLedgraTarget* target = nullptr);
  // Takes the settings (not the results) of `source`, its broker included.
  virtual void CopyTo(const TLedgraLister& source);
  // The record under `ien` in Results (first match); null for none or "".
  virtual TLedgraRecordPtr GetRecord(const QString& ien) const;

 private:
  QStringList SentFieldNumbers() const;

  QString file_number_;
  QStringList field_numbers_{QStringLiteral(".01")};
  QStringList display_fields_{QStringLiteral(".01")};
  QString iens_;
  TLedgraListerFlags flags_;
  QString number_ = QStringLiteral("*");
  QStringList part_list_;
  QString screen_;
  QString index_;
  QString identifier_;
  TLedgraListerOptions options_;
  bool more_ = false;
  TLedgraRecordList results_;
  QString from_ien_;
  QStringList from_list_;

  // Per request: what was sent, where to continue, and the layout of the
  // last sectioned reply.
  QString flags_text_;
  QString options_text_;
  QStringList send_from_;
  QString send_from_ien_;
  QStringList id_fields_;
  int id_count_ = 0;
  int ix_count_ = 0;
  int id_begin_ = -1;
  int id_end_ = -1;
  int ix_begin_ = -1;
  int ix_end_ = -1;
  // The records of the reply being read, for its write identifiers.
  std::vector<std::pair<QString, TLedgraRecordObj*>> reply_records_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraListerFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraListerOptions)
