#pragma once
// Gives every test program a private settings store: both roots point into a
// fresh temporary folder, so no test reads or writes the user's real settings.

namespace quillet::testsupport {

// Points QUILLET_MACHINE_CONFIG_DIR and QUILLET_USER_CONFIG_DIR at new empty
// folders under one temporary folder that lives until the program ends and is
// removed then.
void UsePrivateSettingsFolders();

}  // namespace quillet::testsupport
