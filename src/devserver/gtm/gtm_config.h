#pragma once
// The GT.M engine's config section (format: GTM.md):
//   "engine": {"kind": "gtm", "routines": "<folder>", "gtmDist": "<folder>",
//              "tagTimeLimit": <seconds>, "workFolder": "<folder>",
//              "coverage": "<lcov tracefile>"}

#include <QJsonObject>
#include <QString>

#include <chrono>

namespace quillet::devserver {

struct GtmEngineSettings {
  QString routinesDir;
  QString gtmDist;     // empty: gtm_dist, then the Debian install
  QString workFolder;  // empty: a temporary folder
  std::chrono::milliseconds tagTimeLimit{20000};
  QString coverageFile;  // set: line coverage is kept and written there (lcov)
};

// Reads the config section; relative folders start at `configDir`.
bool ReadGtmEngineSettings(const QJsonObject& section, const QString& configDir,
                           GtmEngineSettings* out, QString* error);

}  // namespace quillet::devserver
