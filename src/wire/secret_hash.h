#pragma once
// Salted hashes of secrets (sign-on codes, context passcodes): the only form
// in which a program that checks a secret keeps it, in its config and in
// memory. The secret is hashed exactly as given, bytes for bytes; a caller
// that wants letter case ignored folds it first.
//
// Text form: "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>", which any
// standard PBKDF2-HMAC-SHA256 tool can make.

#include <QByteArray>
#include <QString>

namespace quillet {

inline constexpr int kDefaultHashIterations = 20000;
inline constexpr int kMinHashIterations = 1000;

// A new hash of `secret` with a fresh random salt.
QString HashSecret(const QByteArray& secret, int iterations = kDefaultHashIterations);

// True when `hash` is a well-formed hash text (see above).
bool IsValidSecretHash(const QString& hash, QString* why = nullptr);

// True when `secret` matches `hash`; a malformed hash matches nothing. The
// comparison of the derived keys takes the same time wherever they differ.
bool SecretMatches(const QByteArray& secret, const QString& hash);

}  // namespace quillet
