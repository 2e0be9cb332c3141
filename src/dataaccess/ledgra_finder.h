#pragma once
// TLedgraFinder: searches a Ledgra file for the entries matching Value
// through "QPL FINDER", reading the sectioned reply form (without index
// values) into Results and an optional target, as the lister does. More
// tells that the server had more matches than Number; there is no paging.

#include <QFlags>
#include <QString>
#include <QStringList>

#include "dataaccess/ledgra_access.h"

namespace quillet {

enum TLedgraFinderFlag {
  fnfAllowNumeric = 0x1,
  fnfMultipleIndex = 0x2,
  fnfOnlyExact = 0x4,
  fnfQuickLookup = 0x8,
  fnfXactMatch = 0x10,
};
Q_DECLARE_FLAGS(TLedgraFinderFlags, TLedgraFinderFlag)
enum TLedgraFinderOption { foReturnWriteIDs = 0x1 };
Q_DECLARE_FLAGS(TLedgraFinderOptions, TLedgraFinderOption)

class TLedgraFinder : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit TLedgraFinder(QObject* owner = nullptr);
  ~TLedgraFinder() override;

  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QStringList& FieldNumbers() const { return field_numbers_; }
  void SetFieldNumbers(const QStringList& v) { field_numbers_ = v; }
  const QStringList& DisplayFields() const { return display_fields_; }
  void SetDisplayFields(const QStringList& v) { display_fields_ = v; }
  const QString& IENS() const { return iens_; }
  void SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }
  const QString& Number() const { return number_; }
  void SetNumber(const QString& v) { number_ = v; }
  const QString& Screen() const { return screen_; }
  void SetScreen(const QString& v) { screen_ = v; }
  const QString& LedgraIndex() const { return index_; }
  void SetLedgraIndex(const QString& v) { index_ = v; }
  const QString& Identifier() const { return identifier_; }
  void SetIdentifier(const QString& v) { identifier_ = v; }
  const QString& Value() const { return value_; }
  void SetValue(const QString& v) { value_ = v; }
  TLedgraFinderFlags FinderFlags() const { return flags_; }
  void SetFinderFlags(TLedgraFinderFlags v) { flags_ = v; }
  TLedgraFinderOptions FinderOptions() const { return options_; }
  void SetFinderOptions(TLedgraFinderOptions v) { options_ = v; }

  bool More() const { return more_; }
  TLedgraRecordList& Results() { return results_; }
  const TLedgraRecordList& Results() const { return results_; }

  bool CheckMissingProps() override;

  // Results and `target` emptied, then one request.
  virtual void GetFinderList(TLedgraTarget* target = nullptr);
  virtual TLedgraRecordPtr GetRecord(const QString& ien) const;

  virtual void FindRecords(TLedgraTarget* target);
  virtual void LoadResults(const QStringList& lines, TLedgraTarget* target);
  virtual void SetupParams();
  // The DisplayFields' external values, joined by four blanks.
  virtual QString DisplayText(const TLedgraRecordObj& record) const;
  virtual void LoadIDValues(const QStringList& lines, TLedgraRecordObj& record, int j);
  virtual void LoadWIDValues(const QStringList& lines);

 private:
  QString file_number_;
  QStringList field_numbers_{QStringLiteral(".01")};
  QStringList display_fields_{QStringLiteral(".01")};
  QString iens_;
  QString number_ = QStringLiteral("*");
  QString screen_;
  QString index_;
  QString identifier_;
  QString value_;
  TLedgraFinderFlags flags_;
  TLedgraFinderOptions options_;
  bool more_ = false;
  TLedgraRecordList results_;

  QStringList id_fields_;
  int id_count_ = 0;
  int id_begin_ = -1;
  int id_end_ = -1;
  std::vector<std::pair<QString, TLedgraRecordObj*>> reply_records_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFinderFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFinderOptions)
