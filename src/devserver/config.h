#pragma once
// The devserver's configuration, read from one JSON file (format: CONFIG.md).
// Loading checks everything up front: a broken config is refused with the
// file, the place in it and the reason, so the server never starts half-set.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "devserver/signon/signon_config.h"

namespace quillet::devserver {

struct ServerSettings {
  QString name = QStringLiteral("QUILLET-DEV");
  QString volume = QStringLiteral("DEV");
  QString uci = QStringLiteral("QVT");
  QString domain = QStringLiteral("QUILLET.DEV");
  bool production = false;
  QStringList introText;
  QStringList greeting;
  int idleTimeoutSeconds = 180;
  int tokenLifetimeSeconds = 20;
  QString verifyHelp = QStringLiteral(
      "A verify code is 8 to 20 characters long and mixes letters with digits or punctuation.");
  int minVerifyLength = 8;
  int maxSignOnAttempts = 5;
  // Wrong codes across connections, per source address and per access code.
  int signOnFailuresBeforeDelay = 50;
  int signOnMaxDelaySeconds = 30;
  int signOnFailureMemorySeconds = 900;
  QString scrambleTableFile;  // empty: the built-in table
  QString autoSignOnDuz;      // set: "QKL SIGNON SETUP" signs this user on, no codes asked
};

struct ListenerSettings {
  QString host = QStringLiteral("127.0.0.1");
  int port = 9200;
  bool callbackOnly = false;
  QString handshakeReply = QStringLiteral("accept");
  int maxConnections = 256;
  qsizetype maxMessageBytes = 4 * 1024 * 1024;
  int messageTimeoutSeconds = 30;
  int callbackConnectTimeoutSeconds = 5;
  // Connections that never sign on must not hold places for long, nor all
  // of them: the handshake must end, and the sign-on follow, within these.
  int handshakeTimeoutSeconds = 10;
  int signOnTimeoutSeconds = 180;
  // Places for connections not yet signed on, and for one address of those
  // (unless set: half the connections, and half of that).
  int maxNotSignedOn = 128;
  int maxNotSignedOnPerAddress = 64;
};

struct FaultRule {
  QString procedure;  // empty: every call on the listener
  int skip = 0;
  int times = -1;     // -1: every matching call after `skip`
  int delayMs = 0;
  int chunkBytes = 0;
  int chunkDelayMs = 0;
  bool u411 = false;
  bool closeMidReply = false;
  QString mError;
  QString securityError;
  bool drop = false;
  // The procedure runs as usual (its effects stay) and answers these lines
  // instead of its own; unset: its own reply.
  std::optional<QStringList> replyLines;
};

struct ServerConfig {
  QString path;  // the file it came from
  QString dir;   // its folder
  ServerSettings server;
  ListenerSettings listener;
  QList<UserConfig> users;
  QString engineKind = QStringLiteral("scripted");
  QJsonObject engine;  // the whole "engine" section, for the engine factory
  bool tildeDelimiter = false;
  QList<FaultRule> faults;
  std::optional<CcowSettings> ccow;
  std::optional<QJsonValue> ledgra;
};

// Reads and checks the file. On failure returns nothing and sets `error` to
// "FILE: PLACE: REASON".
std::optional<ServerConfig> LoadConfig(const QString& path, QString* error);
std::optional<ServerConfig> ParseConfig(const QByteArray& json, const QString& path,
                                        QString* error);

}  // namespace quillet::devserver
