// quillet: the test runner window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/internal/quillet_application.h"

namespace {

// Answers --version and --help, stops with a message when there is no display, and otherwise hands
// the whole command line to RunQuillet, whose result becomes the exit code. The display check has
// to come before RunQuillet, because that is where Qt starts.
constexpr const char kHelp[] =
    "Usage: quillet [S=HOST] [P=PORT] [CCOW] [SSH | PLINK] [SSHUSER=NAME] [SSHPORT=PORT]\n"
    "\n"
    "The Quillet test runner window: connect to an M server, list the tags of a\n"
    "test routine or group and run them.\n"
    "\n"
    "  S=HOST, SERVER=HOST   the server to show in step 1\n"
    "  P=PORT, PORT=PORT     its listener port\n"
    "  CCOW                  join the desktop's shared sign-on (user context)\n"
    "  SSH, PLINK            reach the server through an SSH tunnel, made by\n"
    "                        OpenSSH's ssh or by PuTTY's plink\n"
    "  SSHUSER=NAME          the user on the SSH server (else asked)\n"
    "  SSHPORT=PORT          the tunnel's local port on 127.0.0.1 (default: P=);\n"
    "                        read as P= too, so give P= after it\n"
    "  --help                print this and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Qt's own options (-platform, -display ...) are taken as well. Without a\n"
    "window, quillet-cli(1) runs the same tests.\n";

// A variable that is set but empty counts as not set, so DISPLAY= alone is no display.
bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Without a display Qt would abort (exit 134) with advice to reinstall.
bool HasDisplay(int argc, char** argv) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  // Starts at 1 to pass over the program's name. The option lets the user choose a platform such
  // as offscreen, which needs no display.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything needs a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      // The macros must be string literals, since they are joined to their neighbours at compile
      // time. puts adds the last newline; fputs below does not, so kHelp ends with its own.
      std::puts("quillet " QUILLET_VERSION "\nLicense: " QUILLET_LICENSE);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (!HasDisplay(argc, argv)) {
    std::fputs("quillet: there is no display (DISPLAY and WAYLAND_DISPLAY are not set); run it in a desktop "
               "session, or on a virtual one (xvfb-run quillet), or run the tests without a window with "
               "quillet-cli\n",
               stderr);
    // Differs from the 0 of --help and --version, so a script can tell that no window came up.
    return 2;
  }
  return quillet::RunQuillet(argc, argv);
}
