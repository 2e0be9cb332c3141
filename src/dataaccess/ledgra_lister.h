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

#include "dataaccess/ledgra_record_search.h"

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

class TLedgraLister : public LedgraRecordSearch {
  Q_OBJECT

 public:
  explicit TLedgraLister(QObject* owner = nullptr);
  ~TLedgraLister() override;

  // ---- settings (the shared ones in LedgraRecordSearch) ----
  const QStringList& PartList() const { return part_list_; }
  virtual void SetPartList(const QStringList& v) { part_list_ = v; }
  TLedgraListerFlags ListerFlags() const { return flags_; }
  void SetListerFlags(TLedgraListerFlags v) { flags_ = v; }
  TLedgraListerOptions ListerOptions() const { return options_; }
  void SetListerOptions(TLedgraListerOptions v) { options_ = v; }

  // ---- paging state of the last request ----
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
  // Adds field 2 of `line` to the record's external index values.
  virtual void AddIXValue(TLedgraRecordObj& record, const QString& line);
  virtual void LoadPackedFields(TLedgraRecordObj& record, const QStringList& fields);
  virtual void LoadPackedWIDs(TLedgraRecordObj& record, const QStringList& fields);

  // First page: Results and `target` emptied first.
  virtual void GetList(TLedgraTarget* target = nullptr);
  // Next page from where the last reply stopped; appended.
  virtual void GetMore(TLedgraTarget* target = nullptr);
  // Takes the settings (not the results) of `source`, its broker included.
  virtual void CopyTo(const TLedgraLister& source);

 protected:
  // With lfInternal.
  bool InternalValues() const override { return flags_ & lfInternal; }

 private:
  QStringList SentFieldNumbers() const;

  TLedgraListerFlags flags_;
  QStringList part_list_;
  TLedgraListerOptions options_;
  QString from_ien_;
  QStringList from_list_;

  // Per request: what was sent and where to continue.
  QString flags_text_;
  QString options_text_;
  QStringList send_from_;
  QString send_from_ien_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraListerFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraListerOptions)
