#pragma once
// The sign-on's part of the devserver config (format: ../CONFIG.md): the users,
// with their codes as salted hashes only, their divisions and options, and the
// shared-context settings. Every failure names its place ("users[1].duz").

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillet::devserver {

struct Division {
  QString ien;
  QString name;
  QString id;
  bool isDefault = false;
};

struct UserConfig {
  QString duz;
  QString name;
  QString standardName;
  QString title;
  QString serviceSection;
  QString language;
  QString dtime = QStringLiteral("300");
  QString kzid;
  QString accessHash;
  QString verifyHash;
  QStringList options;
  QList<Division> divisions;
  bool verifyExpired = false;
  QString refused;  // non-empty: sign-on refused with this reason
  std::optional<QStringList> greeting;
  // Sent as the greeting count instead of the number of greeting lines (to
  // try a client on a count that does not match, or is not a number).
  std::optional<QString> greetingCount;
};

struct CcowSettings {
  QString vaultName;
  QString vaultPassPart;
};

// Reads the "users" array: at least one user, each DUZ used once. Throws
// ConfigError (config_reader.h) when it is wrong.
QList<UserConfig> ReadUsers(const QJsonArray& users);

// Reads the "ccow" section.
CcowSettings ReadCcow(const QJsonValue& section);

}  // namespace quillet::devserver
