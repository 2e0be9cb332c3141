/*
 * Joins lines with newlines between them, none after the last.
 */
#include "testsupport/text_output.h"

namespace quillet::testsupport {

std::string LinesText(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

}  // namespace quillet::testsupport
