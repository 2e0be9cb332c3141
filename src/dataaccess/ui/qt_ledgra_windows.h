#pragma once
// The Qt form of LedgraWindows: TFrmDisplayError and TFrmDisplayHelp, shown
// modally over the active window; TfrmDataProblemList, one per filer, owned
// by the filer's owner when that is a window (else by the active window);
// the application's wait cursor and focus widget.

#include "dataaccess/ledgra_windows.h"

namespace quillet {

class QtLedgraWindows : public LedgraWindows {
 public:
  void ShowError(const TLedgraErrorObj& error, bool helpButton,
                 const std::vector<std::unique_ptr<TLedgraHelpObj>>& help) override;
  void ShowHelp(const TLedgraHelpObj& help) override;
  void ShowDataProblems(TLedgraFiler& filer) override;
  void CloseDataProblems(TLedgraFiler& filer) override;
  void BeginWait() override;
  void EndWait() override;
  QObject* FocusedObject() override;
};

// Registers the Qt windows for the process unless windows are registered
// already. A program with windows calls it once at start; a look-up
// component calls it when it is made.
void InstallLedgraWindows();

}  // namespace quillet
