/*
 * Shows errors, help and data problems in Qt windows, and reaches the application's wait cursor
 * and focused widget. Error and help dialogs live on the stack and block in exec() until
 * dismissed. The problem list is shown without blocking, and the filer keeps its pointer, so a
 * later call finds the same window and refills it.
 */
#include "dataaccess/ui/qt_ledgra_windows.h"

#include <QApplication>
#include <QWidget>

#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ui/data_problem_list_form.h"
#include "dataaccess/ui/internal/ledgra_form_style.h"

#include "dataaccess/ui/internal/display_error_form.h"
#include "dataaccess/ui/internal/display_help_form.h"

namespace quillet {

void QtLedgraWindows::ShowError(const TLedgraErrorObj& error, bool helpButton,
                                const std::vector<std::unique_ptr<TLedgraHelpObj>>& help) {
  TFrmDisplayError w(ModalOwner());
  w.Prepare(error, helpButton, help);
  w.exec();
}

void QtLedgraWindows::ShowHelp(const TLedgraHelpObj& help) {
  TFrmDisplayHelp w(ModalOwner());
  w.Prepare(help);
  w.exec();
}

void QtLedgraWindows::ShowDataProblems(TLedgraFiler& filer) {
  auto* w = qobject_cast<TfrmDataProblemList*>(filer.ProblemWindow());
  if (!w) {
    QWidget* owner = qobject_cast<QWidget*>(filer.parent());
    w = new TfrmDataProblemList(owner ? owner : ModalOwner());
    // Closing only hides the window, because the filer still holds the pointer and the next call
    // fills it again.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    filer.SetProblemWindow(w);
  }
  w->Fill(filer.DataProblemList());
  w->show();
  w->raise();
}

void QtLedgraWindows::CloseDataProblems(TLedgraFiler& filer) {
  auto* w = qobject_cast<TfrmDataProblemList*>(filer.ProblemWindow());
  if (!w) return;
  w->close();
  // A window without an owner would outlive its filer.
  if (!w->parent()) w->deleteLater();
}

// Qt stacks override cursors, so each call needs its own EndWait().
void QtLedgraWindows::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtLedgraWindows::EndWait() { QApplication::restoreOverrideCursor(); }
QObject* QtLedgraWindows::FocusedObject() { return QApplication::focusWidget(); }

void InstallLedgraWindows() {
  // Static, because the registered pointer must stay valid after this returns.
  static QtLedgraWindows windows;
  if (!LedgraWindowsInstalled()) SetLedgraWindows(&windows);
}

}  // namespace quillet
