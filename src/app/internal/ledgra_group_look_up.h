#pragma once
// Select Group through the data access components: the look-up dialog over
// LedgraLister1 (the test-group file 17.9001, field .01, every entry) and
// LedgraLookUp1 (no help topic), on the main window's broker. Its New and
// Edit buttons open the test-group editor (TfrmTestGroupEditor); a group
// made with New comes back as the chosen one, with its new record number.

#include "app/internal/group_look_up.h"

namespace quillet {

// Makes this the look-up of every main window made from now on, and
// installs the data access error and help windows.
void InstallLedgraGroupLookUp();

// The look-up itself, for a window and its broker.
std::unique_ptr<TestGroupLookUp> MakeLedgraGroupLookUp(TRPCBroker& broker, QWidget* owner);

}  // namespace quillet
