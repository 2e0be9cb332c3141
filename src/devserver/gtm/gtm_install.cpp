/*
 * Finds an installed GT.M by checking candidate folders for two executable programs, without
 * running them. A configured folder settles the matter, whether it fits or not; otherwise the
 * environment variable is tried, then the version folders, newest first. The first folder that
 * passes is stored as an absolute path, and the places that did not are collected for the error
 * message.
 */
#include "devserver/gtm/gtm_install.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace quillet::devserver {
namespace {

bool HoldsGtm(const QString& dir) {
  const QFileInfo mumps(dir + QStringLiteral("/mumps"));
  const QFileInfo mupip(dir + QStringLiteral("/mupip"));
  return mumps.isFile() && mumps.isExecutable() && mupip.isFile() && mupip.isExecutable();
}

// The Debian package folders that may hold GT.M versions.
QStringList DebianRoots() {
  QStringList roots;
  const QDir lib(QStringLiteral("/usr/lib"));
  for (const QString& arch : lib.entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs)) {
    roots << lib.filePath(arch + QStringLiteral("/fis-gtm"));
  }
  roots << QStringLiteral("/usr/lib/fis-gtm");
  return roots;
}

// Orders version folder names such as V6.3-014 and V10.0-001 by their
// numbers, so that the newest comes last.
bool VersionLess(const QString& a, const QString& b) {
  // V10.0-001 becomes 10, 0, 1 and V7.0-005 becomes 7, 0, 5, so V10 is the newer, while as text it
  // would sort before V7.
  static const QRegularExpression kNumbers(QStringLiteral("\\d+"));
  QList<qulonglong> na, nb;
  for (const auto& m : kNumbers.globalMatch(a)) na << m.captured().toULongLong();
  for (const auto& m : kNumbers.globalMatch(b)) nb << m.captured().toULongLong();
  if (na != nb) return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end());
  // Names with equal numbers, such as V7.0-5 and V7.0-005, still get a fixed order.
  return a < b;
}

}  // namespace

QString GtmInstall::utilityRoutines() const {
  const QString lib = dist + QStringLiteral("/libgtmutil.so");
  return QFileInfo::exists(lib) ? lib : dist;
}

bool FindGtm(const QString& configured, GtmInstall* out, QString* error,
             const QString& debianRoot) {
  QStringList tried;
  // The result is written only when the folder passes, so a failed search leaves it unchanged.
  auto accept = [&](const QString& dir) {
    if (!HoldsGtm(dir)) return false;
    out->dist = QDir(dir).absolutePath();
    return true;
  };

  if (!configured.isEmpty()) {
    if (accept(configured)) return true;
    *error = QStringLiteral("GT.M was not found in the configured folder %1 (no mumps and mupip there)")
                 .arg(configured);
    return false;
  }
  const QString env = qEnvironmentVariable("gtm_dist");
  if (!env.isEmpty()) {
    if (accept(env)) return true;
    tried << QStringLiteral("gtm_dist=%1").arg(env);
  }

  const QStringList roots = debianRoot.isEmpty() ? DebianRoots() : QStringList{debianRoot};
  for (const QString& root : roots) {
    QStringList versions = QDir(root).entryList({QStringLiteral("V*")}, QDir::Dirs);
    // The swapped arguments turn the order round, so the newest version is tried first.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return VersionLess(b, a); });
    for (const QString& v : versions) {
      if (accept(QDir(root).filePath(v))) return true;
    }
    tried << root;
  }
  *error = QStringLiteral(
               "GT.M was not found (looked at %1). Install the Debian package fis-gtm, or set "
               "gtm_dist (or the engine's \"gtmDist\" setting) to the folder holding mumps.")
               .arg(tried.join(QStringLiteral(", ")));
  return false;
}

}  // namespace quillet::devserver
