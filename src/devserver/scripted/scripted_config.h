#pragma once
// The scripted engine's script, read from the config's "engine" section
// (../CONFIG.md): routines, their tags and each tag's outcome. Read once at
// start-up and shared read-only by every connection.

#include "devserver/test_engine.h"

#include <QHash>
#include <QJsonObject>

#include <memory>

namespace quillet::devserver {

struct ScriptedTag {
  QString name;
  QString description;
  TagResult result;
  int delayMs = 0;
};

struct ScriptedRoutine {
  QString name;
  QString description;
  QStringList source;  // the routine's lines, when the config gives them
  QList<ScriptedTag> tags;
  QHash<QString, qsizetype> tagByName;  // tag name -> index of its first tag
};

struct Script {
  QList<ScriptedRoutine> routines;
  QHash<QString, qsizetype> byName;  // routine name -> index
  TagResult closing;
};

// Reads the section; throws ConfigError (config_reader.h) when it is wrong.
std::shared_ptr<const Script> ReadScript(const QJsonObject& section);

}  // namespace quillet::devserver
