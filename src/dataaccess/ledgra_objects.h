#pragma once
// The objects the data access components hand around: one error or help text
// the server reported, one field value, one record of a list result, one value
// to be filed; the record lists that hold records by shared ownership (a
// record lives as long as any list or caller still holds it); and the IENS
// rule that record paths always end with ",".

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QObject;

namespace quillet {

class TLedgraHelpObj;

// The text unchanged when it is empty or ends with ","; otherwise with "," added.
QString NormalizeIENS(const QString& iens);

// One error reported by the server in a reply's errors section.
class TLedgraErrorObj {
 public:
  TLedgraErrorObj(QString errorNumber, QString ledgraFile, QString iens, QString ledgraField);
  virtual ~TLedgraErrorObj();

  QStringList& ErrorText() { return error_text_; }
  const QStringList& ErrorText() const { return error_text_; }
  const QString& ErrorNumber() const { return error_number_; }
  const QString& LedgraFile() const { return ledgra_file_; }
  const QString& LedgraField() const { return ledgra_field_; }
  const QString& IENS() const { return iens_; }
  QStringList& Params() { return params_; }
  const QStringList& Params() const { return params_; }

  // Shows this error in its own modal window (through the registered
  // LedgraWindows); with hlpBtn the window offers the texts of hlpLst.
  virtual void DisplayError(bool hlpBtn,
                            const std::vector<std::unique_ptr<TLedgraHelpObj>>& hlpLst) const;

 private:
  QStringList error_text_;
  QString error_number_;
  QString ledgra_file_;
  QString ledgra_field_;
  QString iens_;
  QStringList params_;
};

// One help text received with a reply.
class TLedgraHelpObj {
 public:
  TLedgraHelpObj(QString ledgraFile, QString ledgraField);
  virtual ~TLedgraHelpObj();

  QStringList& HelpText() { return help_text_; }
  const QStringList& HelpText() const { return help_text_; }
  const QString& LedgraFile() const { return ledgra_file_; }
  const QString& LedgraField() const { return ledgra_field_; }

  // Shows the text in its own modal window.
  virtual void DisplayHelp() const;

 private:
  QStringList help_text_;
  QString ledgra_file_;
  QString ledgra_field_;
};

// One field value of a record, external and internal.
class TLedgraFieldObj {
 public:
  TLedgraFieldObj();
  virtual ~TLedgraFieldObj();

  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& iens);  // applies NormalizeIENS
  const QString& LedgraField() const { return ledgra_field_; }
  void SetLedgraField(const QString& v) { ledgra_field_ = v; }
  const QString& LedgraDBExternal() const { return external_; }
  void SetLedgraDBExternal(const QString& v) { external_ = v; }
  const QString& LedgraDBInternal() const { return internal_; }
  void SetLedgraDBInternal(const QString& v) { internal_ = v; }
  bool LedgraWordProc() const { return word_proc_; }
  void SetLedgraWordProc(bool v) { word_proc_ = v; }
  QStringList& LedgraWPTextLines() { return wp_lines_; }
  const QStringList& LedgraWPTextLines() const { return wp_lines_; }

 private:
  QString iens_;
  QString ledgra_field_;
  QString external_;
  QString internal_;
  bool word_proc_ = false;
  QStringList wp_lines_;
};

// One record of a list result. Not copyable: it is shared, not duplicated.
class TLedgraRecordObj {
 public:
  TLedgraRecordObj();
  virtual ~TLedgraRecordObj();
  TLedgraRecordObj(const TLedgraRecordObj&) = delete;
  TLedgraRecordObj& operator=(const TLedgraRecordObj&) = delete;

  const QString& IEN() const { return ien_; }
  void SetIEN(const QString& v) { ien_ = v; }
  QStringList& LedgraIXExternalValues() { return ix_external_; }
  const QStringList& LedgraIXExternalValues() const { return ix_external_; }
  QStringList& LedgraIXInternalValues() { return ix_internal_; }
  const QStringList& LedgraIXInternalValues() const { return ix_internal_; }
  QStringList& LedgraWIDValues() { return wid_values_; }
  const QStringList& LedgraWIDValues() const { return wid_values_; }

  // Field number -> field object, in the order the fields were first stored.
  using FieldList = std::vector<std::pair<QString, std::unique_ptr<TLedgraFieldObj>>>;
  const FieldList& LedgraFLDValues() const { return fields_; }
  // The field object stored under `fld`, or null.
  virtual TLedgraFieldObj* GetField(const QString& fld) const;
  // The field object under `fld`, made and stored when there is none yet.
  TLedgraFieldObj& FieldFor(const QString& fld);

  // A free slot for the caller; not owned, and reads null once the object is gone.
  QObject* GetTObject() const { return objects_.data(); }
  void SetObjects(QObject* o) { objects_ = o; }

 private:
  QString ien_;
  QStringList ix_external_;
  QStringList ix_internal_;
  FieldList fields_;
  QStringList wid_values_;
  QPointer<QObject> objects_;
};

using TLedgraRecordPtr = std::shared_ptr<TLedgraRecordObj>;

// Whatever takes display lines that each carry their record: a record list,
// a list box.
class TLedgraTarget {
 public:
  virtual ~TLedgraTarget();
  virtual void Clear() = 0;
  virtual void AddLine(const QString& text, TLedgraRecordPtr record) = 0;
};

// An ordered list of text lines, each with the object it stands for (or
// none): the part the record and field lists share. `LineT` holds `text` and
// the object pointer that `kObject` names.
template <typename LineT, auto kObject>
class LedgraLineList {
 public:
  using Line = LineT;
  using Ptr = std::remove_cvref_t<decltype(std::declval<const Line&>().*kObject)>;

  void Clear() { lines_.clear(); }
  void AddLine(const QString& text, Ptr object) { lines_.push_back({text, std::move(object)}); }
  int Count() const { return int(lines_.size()); }
  bool IsEmpty() const { return lines_.empty(); }
  // Text and object of line i; empty and null outside 0..Count()-1.
  QString Strings(int i) const { return InRange(i) ? lines_[size_t(i)].text : QString(); }
  Ptr Objects(int i) const { return InRange(i) ? lines_[size_t(i)].*kObject : nullptr; }
  // First line whose text equals `text`, -1 when none.
  int IndexOf(const QString& text) const {
    for (int i = 0; i < Count(); ++i)
      if (lines_[size_t(i)].text == text) return i;
    return -1;
  }
  const std::vector<Line>& Lines() const { return lines_; }

 protected:
  std::vector<Line> lines_;

 private:
  bool InRange(int i) const { return i >= 0 && i < Count(); }
};

struct LedgraRecordLine {
  QString text;
  TLedgraRecordPtr record;
};

// An ordered list of text lines, each with its record (or none).
class TLedgraRecordList : public TLedgraTarget,
                          public LedgraLineList<LedgraRecordLine, &LedgraRecordLine::record> {
 public:
  void Clear() override { LedgraLineList::Clear(); }
  void AddLine(const QString& text, TLedgraRecordPtr record) override {
    LedgraLineList::AddLine(text, std::move(record));
  }
  // Replaces the lines with those of `other` (the records are shared).
  void Assign(const TLedgraRecordList& other) { lines_ = other.lines_; }
};

// One field value to be filed.
class TLedgraFDAObj {
 public:
  TLedgraFDAObj();
  virtual ~TLedgraFDAObj();

  const QString& LedgraFileNumber() const { return file_number_; }
  void SetLedgraFileNumber(const QString& v) { file_number_ = v; }
  const QString& LedgraFieldNumber() const { return field_number_; }
  void SetLedgraFieldNumber(const QString& v) { field_number_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& iens);  // applies NormalizeIENS
  const QString& LedgraInternal() const { return internal_; }
  void SetLedgraInternal(const QString& v) { internal_ = v; }

 private:
  QString file_number_;
  QString field_number_;
  QString iens_;
  QString internal_;
};

}  // namespace quillet
