#pragma once
// The scripted test engine: routines, tags and each tag's outcome come from
// the config's "engine" section (CONFIG.md). It keeps no state per
// connection, so every connection shares one read-only script.

#include "devserver/test_engine.h"

#include <QHash>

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
  QList<ScriptedTag> tags;
};

struct Script {
  QList<ScriptedRoutine> routines;
  QHash<QString, qsizetype> byName;  // routine name -> index
  TagResult closing;
};

class ScriptedEngine : public TestEngine {
 public:
  ScriptedEngine(std::shared_ptr<const Script> script, const StopSignal* stop)
      : script_(std::move(script)), stop_(stop) {}

  QList<TestListLine> Load(const QString& routine) override;
  QList<TestListLine> GroupLoad(const QStringList& routines) override;
  TagResult Next(const QString& argument, bool tildeDelimiter) override;

 private:
  std::shared_ptr<const Script> script_;
  const StopSignal* stop_;
};

// Reads the section; throws ConfigError (config_reader.h) when it is wrong.
std::shared_ptr<const Script> ReadScript(const QJsonObject& section);

}  // namespace quillet::devserver
