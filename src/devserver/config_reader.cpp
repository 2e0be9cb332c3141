/*
 * Reads one JSON object key by key, checking types and ranges and throwing ConfigError with the
 * full place of the fault. Getters fetch values through Take(), which records the key in seen_;
 * Finish() then compares the object's keys with that record, so it belongs after the last getter.
 * In the getters that convert a value, null counts as absent.
 */
#include "devserver/config_reader.h"

#include <cmath>

namespace quillet::devserver {

ConfigObject::ConfigObject(const QJsonValue& value, QString place) : place_(std::move(place)) {
  if (!value.isObject())
    throw ConfigError{place_.isEmpty() ? QStringLiteral("top level") : place_,
                      QStringLiteral("must be an object")};
  object_ = value.toObject();
}

QString ConfigObject::PlaceOf(const QString& key) const {
  return place_.isEmpty() ? key : place_ + QLatin1Char('.') + key;
}

void ConfigObject::Fail(const QString& key, const QString& reason) const {
  throw ConfigError{key.isEmpty() ? place_ : PlaceOf(key), reason};
}

bool ConfigObject::Has(const QString& key) {
  // Asking whether a key exists also marks it as known to Finish().
  seen_.insert(key);
  return object_.contains(key);
}

QJsonValue ConfigObject::Take(const QString& key) {
  seen_.insert(key);
  return object_.value(key);
}

QJsonValue ConfigObject::Raw(const QString& key) { return Take(key); }

QString ConfigObject::Text(const QString& key, const QString& fallback) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (v.isString()) return v.toString();
  // Numbers are taken as text too, so "duz": 1 reads like "duz": "1".
  if (v.isDouble()) {
    const double d = v.toDouble();
    // Whole numbers go through qint64 to keep all their digits: 1234567 stays "1234567", where the
    // double overload's six significant digits would give "1.23457e+06".
    if (std::floor(d) == d && std::abs(d) < 1e15) return QString::number(static_cast<qint64>(d));
    return QString::number(d);
  }
  Fail(key, QStringLiteral("must be a text"));
}

QString ConfigObject::RequiredText(const QString& key) {
  // Checked before Text() so that a missing key reads "is required", while null or "" reads "must
  // not be empty".
  if (!object_.contains(key)) Fail(key, QStringLiteral("is required"));
  const QString v = Text(key);
  if (v.isEmpty()) Fail(key, QStringLiteral("must not be empty"));
  return v;
}

bool ConfigObject::Bool(const QString& key, bool fallback) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isBool()) Fail(key, QStringLiteral("must be true or false"));
  return v.toBool();
}

int ConfigObject::Int(const QString& key, int fallback, int min, int max) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  const double d = v.toDouble(std::nan(""));
  if (!v.isDouble() || std::floor(d) != d)
    Fail(key, QStringLiteral("must be a whole number"));
  // Tested on the double, before the cast: 1e20 is a whole number, but converting it to int would
  // be undefined behaviour.
  if (d < min || d > max)
    Fail(key, QStringLiteral("must be between %1 and %2").arg(min).arg(max));
  return static_cast<int>(d);
}

QStringList ConfigObject::TextList(const QString& key, const QStringList& fallback) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isArray()) Fail(key, QStringLiteral("must be a list of texts"));
  QStringList out;
  const QJsonArray a = v.toArray();
  for (qsizetype i = 0; i < a.size(); ++i) {
    // Stricter than Text(): numbers are refused here. The error names the item, as in
    // "server.greeting[2]".
    if (!a[i].isString())
      throw ConfigError{QStringLiteral("%1[%2]").arg(PlaceOf(key)).arg(i),
                        QStringLiteral("must be a text")};
    out << a[i].toString();
  }
  return out;
}

QJsonArray ConfigObject::Array(const QString& key) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isArray()) Fail(key, QStringLiteral("must be a list"));
  return v.toArray();
}

QJsonObject ConfigObject::Object(const QString& key) {
  const QJsonValue v = Take(key);
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isObject()) Fail(key, QStringLiteral("must be an object"));
  return v.toObject();
}

void ConfigObject::Finish() const {
  // Stops at the first unknown key, so a misspelt setting is reported instead of silently leaving
  // its default in force.
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (!seen_.contains(it.key())) Fail(it.key(), QStringLiteral("is not a known setting"));
}

}  // namespace quillet::devserver
