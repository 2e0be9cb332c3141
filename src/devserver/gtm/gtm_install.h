#pragma once
// Where GT.M lives: the folder that holds the `mumps` and `mupip` programs
// (GT.M calls it gtm_dist).

#include <QString>

namespace quillet::devserver {

struct GtmInstall {
  QString dist;  // absolute folder holding mumps and mupip

  QString mumps() const { return dist + QStringLiteral("/mumps"); }
  QString mupip() const { return dist + QStringLiteral("/mupip"); }
  // The GT.M utility routines (%XCMD and friends): the shared library when
  // the install has one, else the folder itself.
  QString utilityRoutines() const;
};

// Finds GT.M: `configured` when not empty, else the environment variable
// gtm_dist, else the newest version in the Debian package's folder
// (/usr/lib/<arch>/fis-gtm/V*). `debianRoot` replaces that folder for tests.
// Fails with a message saying what was tried and how to fix it.
bool FindGtm(const QString& configured, GtmInstall* out, QString* error,
             const QString& debianRoot = QString());

}  // namespace quillet::devserver
