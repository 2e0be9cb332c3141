#pragma once
// Select Group through the data access components: the look-up dialog over
// LedgraLister1 (the test-group file 17.9001, field .01, every entry) and
// LedgraLookUp1 (no help topic, no new entries), on the main window's broker.

#include "app/internal/group_look_up.h"

namespace quillet {

// Makes this the look-up of every main window made from now on, and
// installs the data access error and help windows.
void InstallLedgraGroupLookUp();

// The look-up itself, for a window and its broker.
std::unique_ptr<TestGroupLookUp> MakeLedgraGroupLookUp(TRPCBroker& broker, QWidget* owner);

}  // namespace quillet
