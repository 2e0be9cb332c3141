#pragma once
// LedgraBoundControl: what makes an edit control bound to one field of a
// Ledgra record, without the widget: the bound properties, binding to a
// getter and a filer, validation, the required-value check, help, and the
// focus-in / change / focus-out steps (AutoValidate). TLedgraEdit
// (dataaccess/ui) is the widget; the getter, filer and look-up reach a bound
// control only through this class.
//
// A control registers itself with its getter and filer and leaves them when
// it goes; a getter, filer, validator or help component that goes first
// reads null here.

#include <QFlags>
#include <QPointer>
#include <QString>

#include <memory>

class QObject;

namespace quillet {

class TLedgraFieldObj;
class TLedgraFiler;
class TLedgraGets;
class TLedgraHelp;
class TLedgraHelpObj;
class TLedgraValidator;

enum TLedgraCtrlOption { coValOnExit = 0x1 };
Q_DECLARE_FLAGS(TLedgraCtrlOptions, TLedgraCtrlOption)

class LedgraBoundControl {
 public:
  LedgraBoundControl();
  virtual ~LedgraBoundControl();
  LedgraBoundControl(const LedgraBoundControl&) = delete;
  LedgraBoundControl& operator=(const LedgraBoundControl&) = delete;

  // ---- bound properties ----
  const QString& LedgraFile() const { return file_; }
  void SetLedgraFile(const QString& v) { file_ = v; }
  const QString& LedgraField() const { return field_; }
  void SetLedgraField(const QString& v) { field_ = v; }
  TLedgraGets* LedgraGets() const;
  // Null unbinds from the previous getter; a getter binds this control with
  // its field and gives it the getter's FileNumber as LedgraFile.
  virtual void SetLedgraGets(TLedgraGets* gets);
  TLedgraFiler* LedgraFiler() const;
  // Null unbinds from the previous filer; a filer binds this control.
  virtual void SetLedgraFiler(TLedgraFiler* filer);
  TLedgraValidator* LedgraValidator() const;
  void SetLedgraValidator(TLedgraValidator* v);
  TLedgraHelp* LedgraHelp() const;
  void SetLedgraHelp(TLedgraHelp* h);
  bool LedgraRequired() const { return required_; }
  void SetLedgraRequired(bool v) { required_ = v; }
  // At most 50 characters; a longer name is cut.
  const QString& LedgraDisplayName() const { return display_name_; }
  void SetLedgraDisplayName(const QString& v) { display_name_ = v.left(50); }
  TLedgraCtrlOptions LedgraCtrlOptions() const { return options_; }
  void SetLedgraCtrlOptions(TLedgraCtrlOptions v) { options_ = v; }

  const QString& LedgraCtrlInternal() const { return ctrl_internal_; }
  void SetLedgraCtrlInternal(const QString& v) { ctrl_internal_ = v; }
  const QString& LedgraCtrlExternal() const { return ctrl_external_; }
  void SetLedgraCtrlExternal(const QString& v) { ctrl_external_ = v; }
  const QString& LedgraDBInternal() const { return db_internal_; }
  void SetLedgraDBInternal(const QString& v) { db_internal_ = v; }
  const QString& LedgraDBExternal() const { return db_external_; }
  void SetLedgraDBExternal(const QString& v) { db_external_ = v; }
  const QString& LedgraTag() const { return tag_; }
  void SetLedgraTag(const QString& v) { tag_ = v; }
  const QString& IENS() const { return iens_; }
  virtual void SetIENS(const QString& v);  // applies NormalizeIENS
  bool LedgraModified() const { return modified_; }
  void SetLedgraModified(bool v) { modified_ = v; }
  const std::shared_ptr<TLedgraHelpObj>& LedgraHelpObj() const { return help_obj_; }
  void SetLedgraHelpObj(std::shared_ptr<TLedgraHelpObj> h) { help_obj_ = std::move(h); }

  // ---- operations ----
  // False without a validator; otherwise the validator checks the present
  // text and, when it is valid, gives LedgraCtrlInternal and
  // LedgraCtrlExternal.
  virtual bool Validate();
  // True unless a value is required and LedgraCtrlInternal is empty.
  virtual bool FieldCheck();
  // LedgraHelpObj when set or without a help component; otherwise the help
  // component's GetHelp for this file and field.
  virtual std::shared_ptr<TLedgraHelpObj> GetHelp();
  // Fetches the help when there is none yet, then shows it in its window.
  virtual void GetandDisplayHelp();
  // Only with coValOnExit, a modified text, a validator and a filer: the
  // text validated (an empty or "@" text of a required field that had a
  // value is refused with a warning) and, when valid, shown in its external
  // form and registered with the filer; otherwise the server's errors are
  // shown, the text goes back to LedgraTag and the control takes the focus.
  virtual void AutoValidate();

  // The getter's fill: IENS, text and both value pairs from `field`. It is
  // not an edit: LedgraTag becomes the new text and LedgraModified false.
  void FillFrom(const TLedgraFieldObj& field);

  // ---- the widget's events call these ----
  void FocusEntered();
  void TextChanged(bool setByCode);
  void FocusLeft();

  // ---- what the widget supplies ----
  virtual QString Text() const = 0;
  // Sets the text without counting it as set by code (no AutoValidate).
  virtual void SetTextQuietly(const QString& text) = 0;
  virtual bool CanTakeFocus() const = 0;
  virtual void TakeFocus() = 0;
  // The required-value warning, with a single Cancel button.
  virtual void WarnRequired(const QString& text) = 0;
  // The control as an object, for lists that must notice it going.
  virtual QObject* BoundObject() = 0;

 protected:
  // A widget's destructor calls this first, while the widget still works.
  void Unbind();

 private:
  QString file_;
  QString field_;
  QPointer<TLedgraGets> gets_;
  QPointer<TLedgraFiler> filer_;
  QPointer<TLedgraValidator> validator_;
  QPointer<TLedgraHelp> help_;
  bool required_ = false;
  QString display_name_;
  TLedgraCtrlOptions options_;
  QString ctrl_internal_;
  QString ctrl_external_;
  QString db_internal_;
  QString db_external_;
  QString tag_;
  QString iens_;
  bool modified_ = false;
  std::shared_ptr<TLedgraHelpObj> help_obj_;
  bool validating_ = false;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraCtrlOptions)
