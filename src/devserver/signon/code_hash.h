#pragma once
// Salted hashes of access and verify codes, the only form in which codes are
// kept (in the config and in memory). Codes are compared without regard to
// letter case, as the sign-on upper-cases them when they are changed, so the
// hash is taken of the upper-case code (wire/secret_hash.h does the rest).

#include <QString>

#include "wire/secret_hash.h"

namespace quillet::devserver {

using quillet::kDefaultHashIterations;
using quillet::kMinHashIterations;

// A new hash of `code` with a fresh random salt.
QString HashCode(const QString& code, int iterations = kDefaultHashIterations);

// True when `hash` is a well-formed hash text (see above).
bool IsValidCodeHash(const QString& hash, QString* why = nullptr);

// True when `code` matches `hash`; a malformed hash matches nothing. The
// comparison of the derived keys takes the same time wherever they differ.
bool CodeMatches(const QString& code, const QString& hash);

}  // namespace quillet::devserver
