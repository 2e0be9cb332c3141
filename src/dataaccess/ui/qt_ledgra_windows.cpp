#include "dataaccess/ui/qt_ledgra_windows.h"
#include "dataaccess/ui/internal/ledgra_form_style.h"

#include <QApplication>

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

void InstallLedgraWindows() {
  static QtLedgraWindows windows;
  if (!LedgraWindowsInstalled()) SetLedgraWindows(&windows);
}

}  // namespace quillet
