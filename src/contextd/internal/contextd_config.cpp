/*
 * Turns the bytes of a JSON configuration into a ContextdSettings and gives the fallback paths of
 * the configuration file and of the sign-on program. Parsing stops at the first problem and words
 * it for the user in `why`. Results gather in a local object that replaces the caller's only after
 * the last check, so a refused file changes nothing, while an accepted one puts the keys it leaves
 * out back to the struct's defaults.
 */
#include "contextd/internal/contextd_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

#include "broker/context_bus.h"
#include "contextd/internal/context_requests.h"
#include "wire/secret_hash.h"
#include "platform/settings_store.h"

namespace quillet::contextd {
namespace {

// An absent key counts as success and leaves *out alone, which is how the struct's default
// survives.
bool ReadMs(const QJsonObject& o, const char* key, int min, int max, int* out, QString* why) {
  if (!o.contains(QLatin1String(key))) return true;
  const QJsonValue v = o.value(QLatin1String(key));
  // A value that is not a number reads as -1, below the minimums of both callers, and isDouble
  // refuses it in any case. 3000.5 lies in range but differs from its floor 3000, so it is refused
  // too.
  const double d = v.toDouble(-1);
  // The range first: converting a number out of int's range is undefined.
  if (!v.isDouble() || !(d >= min && d <= max) || d != std::floor(d)) {
    *why = QStringLiteral("%1: a whole number of milliseconds from %2 to %3")
               .arg(QLatin1String(key))
               .arg(min)
               .arg(max);
    return false;
  }
  *out = static_cast<int>(d);
  return true;
}

}  // namespace

bool ParseContextdSettings(const QByteArray& json, ContextdSettings* settings, QString* why) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) {
    *why = QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
    return false;
  }
  if (!doc.isObject()) {
    *why = QStringLiteral("the configuration must be one JSON object");
    return false;
  }
  const QJsonObject o = doc.object();
  // A misspelt key is an error here rather than a default used in silence. A new setting must be
  // added to this list as well.
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it.key() != u"passcodes" && it.key() != u"surveyTimeoutMs" &&
        it.key() != u"changeTimeoutMs" && it.key() != u"signOnPrograms") {
      *why = QStringLiteral("%1: unknown key").arg(it.key());
      return false;
    }
  }
  ContextdSettings s;
  if (o.contains(u"passcodes")) {
    if (!o.value(u"passcodes").isObject()) {
      *why = QStringLiteral("passcodes: an object of application label to passcode hash");
      return false;
    }
    const QJsonObject p = o.value(u"passcodes").toObject();
    for (auto it = p.begin(); it != p.end(); ++it) {
      QString reason;
      if (!CheckLabel(it.key()).isEmpty()) {
        *why = QStringLiteral("passcodes: \"%1\" is not an application label (%2)")
                   .arg(it.key().left(kMaxLabel), CheckLabel(it.key()));
        return false;
      }
      // "Viewer" and "viewer" are two JSON keys but one LabelKey. Without this test the second
      // insert would replace the first hash unnoticed.
      if (s.passcodeHashes.contains(LabelKey(it.key()))) {
        *why = QStringLiteral("passcodes.%1: another entry names the same label (letter case "
                              "and blanks at either end do not count)")
                   .arg(it.key());
        return false;
      }
      // A value that is not a string never reaches IsValidSecretHash, so `reason` stays empty and
      // the message says "not a text".
      if (!it.value().isString() || !IsValidSecretHash(it.value().toString(), &reason)) {
        *why = QStringLiteral("passcodes.%1: not a passcode hash (%2); make one with "
                              "quillet-contextd --hash-passcode")
                   .arg(it.key(), reason.isEmpty() ? QStringLiteral("not a text") : reason);
        return false;
      }
      s.passcodeHashes.insert(LabelKey(it.key()), it.value().toString());
    }
  }
  if (o.contains(u"signOnPrograms")) {
    const QJsonValue v = o.value(u"signOnPrograms");
    const QString form = QStringLiteral("signOnPrograms: a list of absolute program paths");
    if (!v.isArray()) {
      *why = form;
      return false;
    }
    for (const QJsonValue& e : v.toArray()) {
      if (!e.isString() || !QDir::isAbsolutePath(e.toString())) {
        *why = form;
        return false;
      }
      // Works on the text alone: "/usr/lib/../bin/quillet" becomes "/usr/bin/quillet", and
      // symbolic links are not resolved.
      s.signOnPrograms << QDir::cleanPath(e.toString());
    }
  }
  if (!ReadMs(o, "surveyTimeoutMs", 10, contextbus::kMaxSurveyTimeoutMs, &s.surveyTimeoutMs, why) ||
      !ReadMs(o, "changeTimeoutMs", 100, 3'600'000, &s.changeTimeoutMs, why))
    return false;
  *settings = s;
  return true;
}

// Needs a living QCoreApplication, since applicationDirPath depends on it.
QStringList DefaultSignOnPrograms() {
  return {QCoreApplication::applicationDirPath() + QStringLiteral("/quillet")};
}

QString DefaultContextdConfigPath() {
  return SettingsFolder(RegistryRoot::CurrentUser) + QStringLiteral("/contextd.json");
}

}  // namespace quillet::contextd
