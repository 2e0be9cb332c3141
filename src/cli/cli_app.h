#pragma once
// quillet-cli's two commands, from parsed options to exit status. The run
// makes exactly the calls the window's List and Run make, in the same order:
// connect and sign on, create the context, the load call, one next call per
// tag, the closing call; then it disconnects.

#include <QStringList>

#include "cli/cli_options.h"

namespace quillet::cli {

// The whole program after the application object exists: `arguments` without
// the program name. Returns the exit status.
int CliMain(const QStringList& arguments);

int RunCommand(const RunOptions& options);
int CallCommand(const CallOptions& options);

}  // namespace quillet::cli
