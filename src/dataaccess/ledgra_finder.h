#pragma once
// TLedgraFinder: searches a Ledgra file for the entries matching Value
// through "QPL FINDER", reading the sectioned reply form (without index
// values, always external ones) into Results and an optional target, as the
// lister does. More tells that the server had more matches than Number;
// there is no paging.

#include <QFlags>
#include <QString>
#include <QStringList>

#include "dataaccess/ledgra_record_search.h"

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

class TLedgraFinder : public LedgraRecordSearch {
  Q_OBJECT

 public:
  explicit TLedgraFinder(QObject* owner = nullptr);
  ~TLedgraFinder() override;

  const QString& Value() const { return value_; }
  void SetValue(const QString& v) { value_ = v; }
  TLedgraFinderFlags FinderFlags() const { return flags_; }
  void SetFinderFlags(TLedgraFinderFlags v) { flags_ = v; }
  TLedgraFinderOptions FinderOptions() const { return options_; }
  void SetFinderOptions(TLedgraFinderOptions v) { options_ = v; }

  bool CheckMissingProps() override;

  // Results and `target` emptied, then one request.
  virtual void GetFinderList(TLedgraTarget* target = nullptr);

  virtual void FindRecords(TLedgraTarget* target);
  virtual void LoadResults(const QStringList& lines, TLedgraTarget* target);
  virtual void SetupParams();

 private:
  QString value_;
  TLedgraFinderFlags flags_;
  TLedgraFinderOptions options_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFinderFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFinderOptions)
