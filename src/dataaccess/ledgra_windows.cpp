/*
 * Holds one process-wide pointer to the registered windows and falls back to a base object that
 * does nothing while the pointer is null, so callers need no null check. The pointer does not own
 * its object: whoever registers one must keep it alive until another registration replaces it.
 */
#include "dataaccess/ledgra_windows.h"

namespace quillet {

namespace {
LedgraWindows& QuietWindows() {
  static LedgraWindows quiet;
  return quiet;
}
LedgraWindows* g_windows = nullptr;
}  // namespace

LedgraWindows::~LedgraWindows() = default;
void LedgraWindows::ShowError(const TLedgraErrorObj&, bool,
                              const std::vector<std::unique_ptr<TLedgraHelpObj>>&) {}
void LedgraWindows::ShowHelp(const TLedgraHelpObj&) {}
void LedgraWindows::ShowDataProblems(TLedgraFiler&) {}
void LedgraWindows::CloseDataProblems(TLedgraFiler&) {}
void LedgraWindows::BeginWait() {}
void LedgraWindows::EndWait() {}
QObject* LedgraWindows::FocusedObject() { return nullptr; }

LedgraWindows& CurrentLedgraWindows() { return g_windows ? *g_windows : QuietWindows(); }

// The caller keeps the returned pointer to restore it later, as a test does in its teardown; null
// is a valid value to hand back.
LedgraWindows* SetLedgraWindows(LedgraWindows* windows) {
  LedgraWindows* previous = g_windows;
  g_windows = windows;
  return previous;
}

bool LedgraWindowsInstalled() { return g_windows != nullptr; }

}  // namespace quillet
