#pragma once
// The program entry of quillet: the application object (whose event delivery
// shows an exception escaping a handler in a message box and goes on), the
// title "Quillet Test Framework", the broker's windows, the main window, and
// the message loop until the window closes or Exit ends the program.

namespace quillet {

int RunQuillet(int argc, char** argv);

}  // namespace quillet
