#pragma once
// Gives every test program a private settings store: both roots point into a
// fresh temporary folder, so no test reads or writes the user's real settings.

#include <QString>

namespace quillet::testsupport {

// Points QUILLET_MACHINE_CONFIG_DIR and QUILLET_USER_CONFIG_DIR at new empty
// folders under one temporary folder that lives until the program ends.
void UsePrivateSettingsFolders();

// The folder made by UsePrivateSettingsFolders (empty before it ran).
QString PrivateSettingsRoot();

}  // namespace quillet::testsupport
