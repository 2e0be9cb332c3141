/*
 * Keeps the state of an edit control bound to one record field and carries a typed value from the
 * text to the filer. Entering the control stores its text in tag_, a change sets modified_ by
 * comparing the text with tag_, and leaving it, or a change made by code, runs AutoValidate. That
 * asks the validator, then either registers the control with the filer or puts tag_ back. FillFrom
 * resets tag_ and modified_, so a filled value does not count as an edit.
 */
#include "dataaccess/ledgra_bound_control.h"

#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_gets.h"
#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_objects.h"
#include "dataaccess/ledgra_validator.h"

namespace quillet {

LedgraBoundControl::LedgraBoundControl() = default;

// When a derived destructor has already run Unbind, this second call finds both pointers null and
// does nothing.
LedgraBoundControl::~LedgraBoundControl() { Unbind(); }

TLedgraGets* LedgraBoundControl::LedgraGets() const { return gets_.data(); }
TLedgraFiler* LedgraBoundControl::LedgraFiler() const { return filer_.data(); }
TLedgraValidator* LedgraBoundControl::LedgraValidator() const { return validator_.data(); }
TLedgraHelp* LedgraBoundControl::LedgraHelp() const { return help_.data(); }

void LedgraBoundControl::Unbind() {
  // AddCtrl was given the control together with field_, so leaving the getter names the same pair.
  if (TLedgraGets* g = gets_.data()) g->RemoveCtrl(this, field_);
  if (TLedgraFiler* f = filer_.data()) f->RemoveCtrl(this);
  gets_ = nullptr;
  filer_ = nullptr;
}

void LedgraBoundControl::SetLedgraGets(TLedgraGets* gets) {
  if (gets == gets_.data()) return;
  if (TLedgraGets* previous = gets_.data()) previous->RemoveCtrl(this, field_);
  gets_ = gets;
  if (gets) {
    gets->AddCtrl(this, field_);
    file_ = gets->FileNumber();
  }
}

void LedgraBoundControl::SetLedgraFiler(TLedgraFiler* filer) {
  if (filer == filer_.data()) return;
  if (TLedgraFiler* previous = filer_.data()) previous->RemoveCtrl(this);
  filer_ = filer;
  if (filer) filer->AddCtrl(this);
}

void LedgraBoundControl::SetLedgraValidator(TLedgraValidator* v) { validator_ = v; }
void LedgraBoundControl::SetLedgraHelp(TLedgraHelp* h) { help_ = h; }

void LedgraBoundControl::SetIENS(const QString& v) { iens_ = NormalizeIENS(v); }

bool LedgraBoundControl::Validate() {
  TLedgraValidator* v = validator_.data();
  if (!v) return false;
  v->SetUp(file_, iens_, field_, Text());
  if (!v->Validate()) return false;
  // A refused value has returned by now, so it leaves both stored forms as they were.
  ctrl_internal_ = v->Results().value(0);
  ctrl_external_ = v->Results().value(1);
  return true;
}

bool LedgraBoundControl::FieldCheck() { return !(required_ && ctrl_internal_.isEmpty()); }

std::shared_ptr<TLedgraHelpObj> LedgraBoundControl::GetHelp() {
  TLedgraHelp* h = help_.data();
  if (help_obj_ || !h) return help_obj_;
  h->SetFileNumber(file_);
  h->SetFieldNumber(field_);
  return h->GetHelp();
}

void LedgraBoundControl::GetandDisplayHelp() {
  if (!help_obj_) help_obj_ = GetHelp();
  if (help_obj_) help_obj_->DisplayHelp();
}

void LedgraBoundControl::AutoValidate() {
  if (validating_ || !(options_ & coValOnExit) || !modified_ || !validator_.data() ||
      !filer_.data())
    return;
  // Stops a second run when a window or focus change made below leads back here through FocusLeft
  // or TextChanged. Reset clears the flag on every way out.
  validating_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{validating_};

  const QString text = Text();
  bool valid = false;
  bool asked = false;  // the validator was asked, so its errors are this value's
  if (text.isEmpty() || text == QLatin1String("@")) {
    // With tag_ "OLD", an emptied required field is refused here without a request; with tag_
    // empty, the validator decides.
    if (required_ && !tag_.isEmpty()) {
      QString warning = QStringLiteral("A value");
      if (!display_name_.isEmpty()) warning += QStringLiteral(" for ") + display_name_;
      WarnRequired(warning + QStringLiteral(" is required"));
    } else {
      asked = true;
      valid = Validate();
    }
  } else {
    asked = true;
    valid = Validate();
  }

  if (valid) {
    SetTextQuietly(ctrl_external_);
    // Accepted: leaving again without typing asks nothing more.
    modified_ = false;
    if (TLedgraFiler* f = filer_.data()) f->AddChgdControl(this);
    return;
  }
  if (TLedgraValidator* v = validator_.data(); asked && v && !v->ErrorList().empty()) v->DisplayErrors();
  SetTextQuietly(tag_);
  modified_ = false;
  TakeFocus();
}

void LedgraBoundControl::FillFrom(const TLedgraFieldObj& field) {
  SetIENS(field.IENS());
  SetTextQuietly(field.LedgraDBExternal());
  ctrl_internal_ = field.LedgraDBInternal();
  db_internal_ = ctrl_internal_;
  // Text() is read back after the set, so the stored forms and tag_ match what the widget shows,
  // and the next TextChanged finds no difference.
  db_external_ = Text();
  ctrl_external_ = db_external_;
  tag_ = Text();
  modified_ = false;
}

void LedgraBoundControl::FocusEntered() {
  tag_ = Text();
  modified_ = false;
  if (TLedgraHelp* h = help_.data(); h && help_obj_) h->DisplyHlp(help_obj_.get());
}

void LedgraBoundControl::TextChanged(bool setByCode) {
  modified_ = Text() != tag_;
  if (setByCode) AutoValidate();
}

void LedgraBoundControl::FocusLeft() {
  if (TLedgraHelp* h = help_.data())
    if (LedgraHelpPanel* panel = h->DisplayPanel()) panel->SetCaption(QString());
  AutoValidate();
}

}  // namespace quillet
