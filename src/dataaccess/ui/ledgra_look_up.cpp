/*
 * Turns one modal pick into a record number, a list row and a shared record that outlive the
 * dialog. Execute runs ExecuteDialog and converts whatever it throws into a warning and false.
 * ExecuteDialog copies the component's lister into the dialog's own, fetches before showing, and
 * hands the listed records back to the component's lister afterwards. TextLookUp sets that lister
 * up from an edit's text, goes through Execute, and then reads the stored result, so the three
 * result fields are shared state between the calls.
 */
#include "dataaccess/ui/ledgra_look_up.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ui/ledgra_edit.h"
#include "dataaccess/ui/look_up_form.h"
#include "dataaccess/ui/qt_ledgra_windows.h"
#include "dataaccess/ui/internal/ledgra_form_style.h"
#include "platform/exception.h"
#include "widgets/application_state.h"

namespace quillet {

QString ReadableClassName(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->className();
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, so it is freed here once the QString has
  // copied it; on failure the mangled name is used and free gets null.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const QString name = QString::fromUtf8(status == 0 && plain ? plain : mangled);
  std::free(plain);
  return name;
}

TLedgraLookUp::TLedgraLookUp(QObject* owner) : QObject(owner) { InstallLedgraWindows(); }
TLedgraLookUp::~TLedgraLookUp() = default;

bool TLedgraLookUp::Execute(bool& isNew) {
  QString className;
  try {
    return ExecuteDialog(isNew);
  } catch (const std::exception& e) {
    className = ReadableClassName(e);
  } catch (...) {
    className = QStringLiteral("Exception");
  }
  const QString text = QStringLiteral("An ") + className + QStringLiteral(" occured in the Lookup Component");
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok,
                  ModalOwner());
  box.setProperty(kMessageTextProperty, text);
  box.exec();
  return false;
}

bool TLedgraLookUp::ExecuteDialog(bool& isNew) {
  TLedgraLister* lister = lister_.data();
  if (!lister)
    throw EGeneralError(QLatin1Char('"') + objectName() + QStringLiteral("\" has no lister."));

  TfrmLookUp dlg(ModalOwner());
  // Replaces the constructor's defaults, such as Number "20", with the component's settings, so
  // that later paging and refreshing can run on the dialog's lister alone.
  dlg.Listr->CopyTo(*lister);
  dlg.Listr->GetList(&dlg.ListTarget());
  if (!dlg.Listr->ErrorList().empty()) {
    dlg.Listr->DisplayErrors();
    isNew = false;
    return false;
  }
  isNew = false;
  // Leaves the result fields as the previous run set them, since no dialog was shown.
  if (dlg.Listr->Results().IsEmpty() && !allow_new_) return false;

  dlg.setWindowTitle(title_.isEmpty() ? QStringLiteral("Look Up Utility") : title_);
  if (help_context_ <= 0) {
    dlg.HelpBtn->setVisible(false);
  } else {
    dlg.HelpContextId = help_context_;
    dlg.HelpBtn->setVisible(true);
  }
  dlg.cmdNew->setVisible(allow_new_);
  dlg.chkNew->setChecked(false);
  dlg.FinderIndex = finder_index_;
  dlg.FinderNumber = finder_number_;
  dlg.EditEntry = edit_entry_;
  // Must follow the setting of the Help button's visibility, which decides where Edit goes.
  dlg.PlaceEditButton();

  const bool ok = dlg.exec() == QDialog::Accepted;
  const int row = dlg.SelectedRow();
  bool chosen = false;
  // Tested before the row: New closes the dialog with nothing selected, so its row is -1.
  if (ok && dlg.chkNew->isChecked()) {
    isNew = true;
    record_number_ = QStringLiteral("0");
    record_index_ = -1;
    record_result_.reset();
    chosen = true;
  } else if (ok && row >= 0 && dlg.RecordAt(row)) {
    record_index_ = row;
    record_result_ = dlg.RecordAt(row);
    record_number_ = record_result_->IEN();
    chosen = true;
  } else {
    record_number_ = QStringLiteral("-1");
    record_index_ = -1;
    record_result_.reset();
  }

  // The lister may have gone while the dialog was open.
  if (TLedgraLister* still = lister_.data()) {
    // Also runs after Cancel, so two showings of 4 lines leave 8 more entries in Results.
    for (int i = 0; i < dlg.lstPick->count(); ++i)
      if (TLedgraRecordPtr r = dlg.RecordAt(i)) still->Results().AddLine(r->IEN(), r);
  }
  return chosen;
}

void TLedgraLookUp::TextLookUp(TLedgraEdit* txtField, const QString& lookUpFile) {
  if (!txtField) return;
  if (TLedgraLister* lister = lister_.data()) {
    lister->SetFileNumber(lookUpFile);
    lister->SetListerOptions(loReturnIXValues);
    lister->SetListerFlags({});
    const QString text = txtField->text();
    lister->SetPartList({text.contains(QLatin1Char('?')) ? QString() : text.toUpper()});
  }
  bool isNew = false;
  // A new entry has index -1, so it too puts the tag back.
  if (!Execute(isNew) || record_index_ < 0 || !record_result_) {
    txtField->SetTextQuietly(txtField->LedgraTag());
    return;
  }
  txtField->SetTextQuietly(record_result_->LedgraIXExternalValues().value(0));
  txtField->SetLedgraCtrlInternal(record_result_->IEN());
  if (TLedgraFiler* filer = txtField->LedgraFiler()) filer->AddChgdControl(txtField);
}

}  // namespace quillet
