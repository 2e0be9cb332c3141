/*
 * Checks hashing, validation and matching of codes: a round trip, a ready-made hash, and texts
 * that must be refused. The round trip uses the lowest iteration count, which keeps it quick.
 */
#include "devserver/signon/code_hash.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

TEST(CodeHash, MatchesItsOwnCodeOnlyAndIgnoresLetterCase) {
  const QString hash = HashCode("Demo1!", kMinHashIterations);
  EXPECT_TRUE(IsValidCodeHash(hash));
  EXPECT_TRUE(CodeMatches("DEMO1!", hash));
  EXPECT_TRUE(CodeMatches("demo1!", hash));
  EXPECT_FALSE(CodeMatches("DEMO1", hash));
  EXPECT_FALSE(CodeMatches("", hash));
  // Salted: the same code never hashes to the same text twice.
  EXPECT_NE(HashCode("Demo1!", kMinHashIterations), hash);
  // M and O are not hex digits, so this cannot fail by chance on the salt or the key.
  EXPECT_FALSE(hash.contains("DEMO", Qt::CaseInsensitive));
}

// A hash made by any standard PBKDF2-HMAC-SHA256 tool is taken (this one is
// the test fixture's, for "DEMO").
TEST(CodeHash, TakesStandardPbkdf2Hashes) {
  const QString hash =
      "pbkdf2-sha256$1000$77a5aadbb77e356b9a874bef7e2cda01$"
      "10bf85dd444da3f6bd893e868ab522da246bd9e06411e52c7f23b1d40d0fc0cc";
  EXPECT_TRUE(CodeMatches("DEMO", hash));
  EXPECT_FALSE(CodeMatches("DEMO1!", hash));
}

TEST(CodeHash, RefusesMalformedHashes) {
  const QString key(64, u'a');
  const char* salt = "00112233445566778899aabbccddeeff";
  // After the first two, each text departs from a good one in one place, such as 999 iterations,
  // just below the 1000 that passes above, or a key of 62 hex digits where 64 are wanted.
  const QString cases[] = {
      "",
      "DEMO",
      QStringLiteral("sha1$1000$%1$%2").arg(salt, key),
      QStringLiteral("pbkdf2-sha256$999$%1$%2").arg(salt, key),
      QStringLiteral("pbkdf2-sha256$many$%1$%2").arg(salt, key),
      QStringLiteral("pbkdf2-sha256$1000$xyz$%1").arg(key),
      QStringLiteral("pbkdf2-sha256$1000$%1$%2").arg(salt, key.left(62)),
      QStringLiteral("pbkdf2-sha256$1000$%1$%2$extra").arg(salt, key),
  };
  for (const QString& hash : cases) {
    QString why;
    EXPECT_FALSE(IsValidCodeHash(hash, &why)) << hash.toStdString();
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(CodeMatches("DEMO", hash)) << hash.toStdString();
  }
}

}  // namespace
}  // namespace quillet::devserver
