#pragma once
// Where `quillet-devserver --demo` finds the demo: its configs and routines
// as installed under <prefix>/share/quillet/demo (found beside the program's
// own folder, or at the prefix it was built for; QUILLET_DEMO_DIR names
// another folder). The GT.M demo when GT.M can be found, else the scripted one.

#include <QString>

namespace quillet::devserver {

// The config file to serve, or empty with *why set.
QString InstalledDemoConfig(QString* why);

}  // namespace quillet::devserver
