#pragma once
// TLedgraGets: reads chosen fields of one Ledgra record through
// "QPL GETS ENTRY DATA" into Results (one line per field read: the field
// number, with its field object) and fills the bound controls from them;
// with goDDHelp the same call brings each bound control its field help.

#include <QFlags>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "dataaccess/ledgra_access.h"

namespace quillet {

class LedgraBoundControl;

enum TLedgraGetsFlag { gfExternal = 0x1, gfInternal = 0x2 };
Q_DECLARE_FLAGS(TLedgraGetsFlags, TLedgraGetsFlag)
enum TLedgraGetsOption { goDDHelp = 0x1 };
Q_DECLARE_FLAGS(TLedgraGetsOptions, TLedgraGetsOption)

using TLedgraFieldPtr = std::shared_ptr<TLedgraFieldObj>;

struct LedgraFieldLine {
  QString text;
  TLedgraFieldPtr field;
};

// An ordered list of field numbers, each with its field object.
class TLedgraFieldList : public LedgraLineList<LedgraFieldLine, &LedgraFieldLine::field> {};

class TLedgraGets : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit TLedgraGets(QObject* owner = nullptr);
  ~TLedgraGets() override;

  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }
  const QStringList& FieldNumbers() const { return field_numbers_; }
  virtual void SetFieldNumbers(const QStringList& v) { field_numbers_ = v; }
  TLedgraGetsFlags GetsFlags() const { return flags_; }
  void SetGetsFlags(TLedgraGetsFlags v) { flags_ = v; }
  TLedgraGetsOptions GetsOptions() const { return options_; }
  void SetGetsOptions(TLedgraGetsOptions v) { options_ = v; }
  const TLedgraFieldList& Results() const { return results_; }
  // The bound controls, in binding order.
  const std::vector<LedgraBoundControl*>& Controls() const { return controls_; }

  bool CheckMissingProps() override;

  // Results and ErrorList emptied, then ParseData.
  virtual void LoadResults(const QStringList& lines);
  // Every bound control filled from `field`.
  virtual void FillCtrls(const TLedgraFieldObj& field);
  virtual void SetupParams();
  // Each bound control's help, from the reply's help section.
  virtual void LoadCtrlHelp(const QStringList& lines);
  // The data section into Results.
  virtual void ParseData(const QStringList& lines);
  // One request; fills Results (and, with goDDHelp, the controls' help).
  virtual void GetData();
  // Each bound control whose field Results holds, filled from it.
  virtual void FillData();
  virtual void GetAndFill();
  virtual void ClearCtrlData();
  // ClearCtrlData, then StuffIENS(placeHolder).
  virtual void SetUpNewEntry(const QString& placeHolder);
  virtual void StuffIENS(const QString& entry);
  virtual void AddCtrl(LedgraBoundControl* sender, const QString& ledgraField);
  virtual void AddField(const QString& ledgraField);
  virtual void RemoveCtrl(LedgraBoundControl* sender, const QString& ledgraField);
  virtual void RemoveField(const QString& ledgraField);
  // The field object under that field number in Results, or null.
  virtual TLedgraFieldPtr GetField(const QString& ledgraField) const;

 private:
  QString file_number_;
  QString iens_;
  QStringList field_numbers_{QStringLiteral(".01")};
  TLedgraGetsFlags flags_ = TLedgraGetsFlags(gfExternal) | gfInternal;
  TLedgraGetsOptions options_;
  TLedgraFieldList results_;
  std::vector<LedgraBoundControl*> controls_;  // not owned; they leave when they go
  QString flags_text_;
  QString options_text_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraGetsFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraGetsOptions)
