#pragma once
// The identity of the user this program runs as, written the way the server
// expects a Windows security identifier: "S-1-22-1-" + the numeric user id,
// the usual form of a Unix user written as a SID.

#include <QString>

namespace quillet {

// "S-1-22-1-<effective uid>", e.g. "S-1-22-1-1000".
QString CurrentUserSidText();

}  // namespace quillet
