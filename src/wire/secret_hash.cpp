/*
 * Turns a secret into a PBKDF2-SHA256 hash text of four '$' fields and checks secrets against such
 * texts. Parse is the one gate for stored texts: IsValidSecretHash reports its verdict, and
 * SecretMatches derives a key with the salt and iteration count it extracts, then compares.
 */
#include "wire/secret_hash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace quillet {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// SecretMatches runs as many iterations as the text asks for, so this cap bounds the cost of one
// check.
constexpr int kMaxIterations = 10'000'000;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray Derive(const QByteArray& secret, const QByteArray& salt, int iterations) {
  return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret, salt, iterations,
                                            kKeyBytes);
}

struct Parsed {
  int iterations = 0;
  QByteArray salt;
  QByteArray key;
};

// Fills out field by field, so after a false result it may be half set. why may be null.
bool Parse(const QString& hash, Parsed* out, QString* why) {
  const QStringList parts = hash.split(QLatin1Char('$'));
  auto fail = [why](const char* reason) {
    if (why) *why = QString::fromLatin1(reason);
    return false;
  };
  if (parts.size() != 4 || parts[0] != kScheme)
    return fail("not of the form pbkdf2-sha256$ITERATIONS$SALT$HASH");
  bool ok = false;
  out->iterations = parts[1].toInt(&ok);
  if (!ok || out->iterations < kMinHashIterations || out->iterations > kMaxIterations)
    return fail("iteration count out of range");
  auto hex = [](const QString& s, QByteArray* bytes) {
    // Checked by hand because fromHex skips characters that are not hex digits instead of failing.
    if (s.isEmpty() || s.size() % 2 != 0) return false;
    for (QChar c : s)
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
        return false;
    *bytes = QByteArray::fromHex(s.toLatin1());
    return true;
  };
  if (!hex(parts[2], &out->salt) || out->salt.size() < 8) return fail("bad salt");
  if (!hex(parts[3], &out->key) || out->key.size() != kKeyBytes) return fail("bad hash value");
  return true;
}

}  // namespace

// iterations must lie in 1000..10,000,000, or Parse refuses the resulting text.
QString HashSecret(const QByteArray& secret, int iterations) {
  QByteArray salt(kSaltBytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(salt.begin(), salt.end());
  return QStringLiteral("%1$%2$%3$%4")
      .arg(kScheme)
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toHex()),
           QString::fromLatin1(Derive(secret, salt, iterations).toHex()));
}

bool IsValidSecretHash(const QString& hash, QString* why) {
  Parsed p;
  return Parse(hash, &p, why);
}

bool SecretMatches(const QByteArray& secret, const QString& hash) {
  Parsed p;
  if (!Parse(hash, &p, nullptr)) return false;
  const QByteArray key = Derive(secret, p.salt, p.iterations);
  // Gathers the differing bits of all 32 bytes with no early exit; a bit set by one byte stays set
  // to the end.
  unsigned char diff = 0;
  for (int i = 0; i < kKeyBytes; ++i)
    diff |= static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(p.key[i]);
  return diff == 0;
}

}  // namespace quillet
