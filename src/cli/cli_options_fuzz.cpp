// Fuzzes quillet-cli's command line: any words (split at line breaks) give a
// command or a usage error that says what is wrong; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cli/cli_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::cli;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
  const ParsedCommand parsed = ParseCommandLine(text.split(QLatin1Char('\n')));
  if (parsed.kind == ParsedCommand::Error && parsed.text.isEmpty()) std::abort();  // a refusal says why
  if (parsed.kind == ParsedCommand::Run && parsed.run.jobs < 1) std::abort();
  return 0;
}
