/*
 * Folds a code to upper case and encodes it as UTF-8 before hashing or matching, so letter case
 * makes no difference.
 */
#include "devserver/signon/code_hash.h"

#include "wire/secret_hash.h"

namespace quillet::devserver {

QString HashCode(const QString& code, int iterations) {
  return HashSecret(code.toUpper().toUtf8(), iterations);
}

bool IsValidCodeHash(const QString& hash, QString* why) { return IsValidSecretHash(hash, why); }

bool CodeMatches(const QString& code, const QString& hash) {
  return SecretMatches(code.toUpper().toUtf8(), hash);
}

}  // namespace quillet::devserver
