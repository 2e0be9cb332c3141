#pragma once
// LedgraWindows: the one way the data access components reach the window
// system (the error and help windows, the data problem list, the wait
// cursor, the focused control). One instance is registered for the
// process; with none registered this base class shows nothing, so the
// components work without a window system. The Qt windows live in
// dataaccess/ui (InstallLedgraWindows).

#include <memory>
#include <vector>

class QObject;

namespace quillet {

class TLedgraErrorObj;
class TLedgraFiler;
class TLedgraHelpObj;

class LedgraWindows {
 public:
  virtual ~LedgraWindows();
  // One error, modally. With helpButton the window offers a Help button that
  // shows every text of `help`, in order, each in its own window.
  virtual void ShowError(const TLedgraErrorObj& error, bool helpButton,
                         const std::vector<std::unique_ptr<TLedgraHelpObj>>& help);
  // One help text, modally.
  virtual void ShowHelp(const TLedgraHelpObj& help);
  // The filer's problem list window, made on first need (kept as the
  // filer's ProblemWindow), filled with its DataProblemList and shown
  // without blocking.
  virtual void ShowDataProblems(TLedgraFiler& filer);
  virtual void CloseDataProblems(TLedgraFiler& filer);
  // The wait cursor on and off; the calls pair up.
  virtual void BeginWait();
  virtual void EndWait();
  // The control that has the keyboard focus, or null.
  virtual QObject* FocusedObject();
};

// The registered windows (never null). SetLedgraWindows(nullptr) puts the
// quiet base back; it returns the previous registration (null for the base).
LedgraWindows& CurrentLedgraWindows();
LedgraWindows* SetLedgraWindows(LedgraWindows* windows);
// True while something other than the quiet base is registered.
bool LedgraWindowsInstalled();

}  // namespace quillet
