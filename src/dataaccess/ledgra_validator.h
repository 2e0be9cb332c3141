#pragma once
// TLedgraValidator: asks the server through "QPL VALIDATOR" whether a typed
// value suits one field of one record; Results then holds the value in
// internal (line 1) and external (line 2) form, or "^" for a refused value,
// whose errors come into ErrorList.

#include <QString>
#include <QStringList>

#include "dataaccess/ledgra_access.h"

namespace quillet {

class TLedgraValidator : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit TLedgraValidator(QObject* owner = nullptr);
  ~TLedgraValidator() override;

  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }
  const QString& FieldNumber() const { return field_number_; }
  void SetFieldNumber(const QString& v) { field_number_ = v; }
  const QString& Value() const { return value_; }
  void SetValue(const QString& v) { value_ = v; }
  const QStringList& Results() const { return results_; }

  bool CheckMissingProps() override;

  // The lines after "[Data]", up to the errors section.
  virtual void LoadResults(const QStringList& lines);
  // One request; true when the first result line is not "^" (no result
  // lines: not valid).
  virtual bool Validate();
  // The four values and Results emptied.
  virtual void Clear();
  // Clear, then the four values as given (the IENS not normalised).
  virtual void SetUp(const QString& fileNumber, const QString& iens, const QString& fieldNumber,
                     const QString& value);

 private:
  QString file_number_;
  QString iens_;
  QString field_number_;
  QString value_;
  QStringList results_;
};

}  // namespace quillet
