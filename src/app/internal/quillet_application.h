#pragma once
// The program entry of quillet: the application object (whose event delivery
// shows an exception escaping a handler in a message box and goes on), the
// title "Quillet Test Framework", the broker's windows, the main window, and
// the message loop until the window closes or Exit ends the program.

#include <QStringList>

namespace quillet {

int RunQuillet(int argc, char** argv);

// The arguments after the program's path, as given, which the window and the
// broker's tunnel keys are then read from; the SSHPW= values are wiped from
// `argv` itself, so the process list does not show the password for longer
// than the program takes to start.
QStringList TakeArguments(int argc, char** argv);

}  // namespace quillet
