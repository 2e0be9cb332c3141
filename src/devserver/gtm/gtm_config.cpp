/*
 * Turns the "engine" section of the server's JSON config into a GtmEngineSettings.
 * ReadGtmEngineSettings refuses unknown keys first, then reads the path settings through
 * FolderSetting and the time limit last, stopping at the first problem with a message in *error.
 * Values read before that point stay in *out, so its content counts only when the result is true.
 */
#include "devserver/gtm/gtm_config.h"

#include <QDir>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

namespace quillet::devserver {
namespace {

// An empty result has two meanings, told apart by *ok: true for an absent or null key, false for a
// value that is not a non-empty string. Whether the path exists is not checked here.
QString FolderSetting(const QJsonObject& section, const char* key, const QString& configDir,
                      bool* ok, QString* error) {
  *ok = true;
  const QJsonValue v = section.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return QString();
  if (!v.isString() || v.toString().isEmpty()) {
    *ok = false;
    *error = QStringLiteral("engine.%1: expected a folder name").arg(QLatin1String(key));
    return QString();
  }
  return QDir(configDir).absoluteFilePath(v.toString());
}

}  // namespace

bool ReadGtmEngineSettings(const QJsonObject& section, const QString& configDir,
                           GtmEngineSettings* out, QString* error) {
  // A misspelt key must not pass unnoticed; "kind" and "delimiter" are the
  // server's own.
  static const QStringList kKeys = {QStringLiteral("kind"),     QStringLiteral("delimiter"),
                                    QStringLiteral("routines"), QStringLiteral("gtmDist"),
                                    QStringLiteral("workFolder"), QStringLiteral("tagTimeLimit"),
                                    QStringLiteral("coverage")};
  for (const QString& key : section.keys()) {
    if (!kKeys.contains(key)) {
      *error = QStringLiteral("engine.%1: unknown key").arg(key);
      return false;
    }
  }
  bool ok = true;
  out->routinesDir = FolderSetting(section, "routines", configDir, &ok, error);
  if (!ok) return false;
  if (out->routinesDir.isEmpty()) {
    *error = QStringLiteral("engine.routines: the GT.M engine needs the folder of the test routines");
    return false;
  }
  out->gtmDist = FolderSetting(section, "gtmDist", configDir, &ok, error);
  if (!ok) return false;
  out->workFolder = FolderSetting(section, "workFolder", configDir, &ok, error);
  if (!ok) return false;
  out->coverageFile = FolderSetting(section, "coverage", configDir, &ok, error);
  // Replaces FolderSetting's message, which asks for a folder, because this key names a file.
  if (!ok) {
    *error = QStringLiteral("engine.coverage: expected a file name");
    return false;
  }
  const QJsonValue limit = section.value(QLatin1String("tagTimeLimit"));
  if (!limit.isUndefined()) {
    const double seconds = limit.toDouble(-1);
    // Unlike the path settings, an explicit null is refused here: it is neither undefined nor a
    // number.
    if (!limit.isDouble() || !(seconds > 0) || seconds > 86400) {
      *error = QStringLiteral("engine.tagTimeLimit: expected seconds, more than 0");
      return false;
    }
    out->tagTimeLimit = std::chrono::milliseconds(std::llround(seconds * 1000));
    // 0.0004 seconds is 0.4 ms and rounds to 0; it becomes 1 ms, so a positive setting does not
    // turn into a zero limit.
    if (out->tagTimeLimit.count() == 0) out->tagTimeLimit = std::chrono::milliseconds(1);
  }
  return true;
}

}  // namespace quillet::devserver
