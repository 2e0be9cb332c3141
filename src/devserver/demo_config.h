#pragma once
// Where `quillet-devserver --demo` finds the demo: its configs and routines
// as installed under <prefix>/share/quillet/demo (found beside the program's
// own folder, or at the prefix it was built for; QUILLET_DEMO_DIR names
// another folder). The GT.M demo when GT.M can be found, else the scripted one.

#include <QString>

namespace quillet::devserver {

// The config file to serve, or empty with *why set.
QString InstalledDemoConfig(QString* why);

// Where the installed demo keeps what its users file: $XDG_STATE_HOME/quillet
// (an absolute path only), else ~/.local/state/quillet; never the installed
// folder, which is the package's.
QString DemoStateFolder();

// Points the record store's data file of `config` (its file name kept) into
// DemoStateFolder(), making the folder (mode 0700). A folder that cannot be
// made is no refusal: each filing then fails and says why.
struct ServerConfig;
void KeepDemoDataInStateFolder(ServerConfig& config);

}  // namespace quillet::devserver
