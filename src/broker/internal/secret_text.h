#pragma once
// Dropping a secret (a code, password or token) without leaving its characters
// in freed memory.

#include <QString>

#include <algorithm>

namespace quillet {

// Overwrites the characters of `secret` (detaching it from shared copies
// first, so only this copy is touched) and empties it.
inline void WipeText(QString& secret) {
  if (secret.isEmpty()) return;
  secret.detach();
  std::fill(secret.begin(), secret.end(), QChar(u'\0'));
  secret.clear();
}

}  // namespace quillet
