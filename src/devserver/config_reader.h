#pragma once
// Small helpers for reading a JSON config section with exact error places:
// each getter checks the type, and Finish() refuses keys nobody asked for.
// Failures throw ConfigError with the place ("users[1].duz") and the reason.
// The scripted engine and the config loader share them.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quillet::devserver {

struct ConfigError {
  QString place;
  QString reason;
};

class ConfigObject {
 public:
  ConfigObject(const QJsonValue& value, QString place);

  const QString& place() const { return place_; }
  QString PlaceOf(const QString& key) const;
  bool Has(const QString& key);

  QString Text(const QString& key, const QString& fallback = {});
  QString RequiredText(const QString& key);
  bool Bool(const QString& key, bool fallback);
  // An integer in [min, max].
  int Int(const QString& key, int fallback, int min, int max);
  QStringList TextList(const QString& key, const QStringList& fallback = {});
  QJsonArray Array(const QString& key);  // empty when absent
  QJsonObject Object(const QString& key);
  QJsonValue Raw(const QString& key);

  // Throws for the first key of the object that no getter asked for.
  void Finish() const;

  [[noreturn]] void Fail(const QString& key, const QString& reason) const;

 private:
  QJsonValue Take(const QString& key);

  QJsonObject object_;
  QString place_;
  QSet<QString> seen_;
};

}  // namespace quillet::devserver
