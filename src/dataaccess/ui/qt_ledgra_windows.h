#pragma once
// The Qt form of LedgraWindows: TFrmDisplayError and TFrmDisplayHelp, shown
// modally over the active window.

#include "dataaccess/ledgra_windows.h"

namespace quillet {

class QtLedgraWindows : public LedgraWindows {
 public:
  void ShowError(const TLedgraErrorObj& error, bool helpButton,
                 const std::vector<std::unique_ptr<TLedgraHelpObj>>& help) override;
  void ShowHelp(const TLedgraHelpObj& help) override;
};

// Registers the Qt windows for the process unless windows are registered
// already. A program with windows calls it once at start; a look-up
// component calls it when it is made.
void InstallLedgraWindows();

}  // namespace quillet
