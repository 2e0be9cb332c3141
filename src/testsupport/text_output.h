#pragma once
// Readable forms of values for test failure messages.

#include <QStringList>

#include <string>

namespace quillet::testsupport {

// The lines as one text, one line each, so that a failed comparison of two
// replies prints line by line.
std::string LinesText(const QStringList& lines);

}  // namespace quillet::testsupport
