#pragma once
// The scripted test engine: routines, tags and each tag's outcome come from
// the config's "engine" section (../CONFIG.md). It keeps no state per
// connection, so every connection shares one read-only script.

#include "devserver/scripted/scripted_config.h"
#include "devserver/test_engine.h"

namespace quillet::devserver {

class ScriptedEngine : public TestEngine {
 public:
  ScriptedEngine(std::shared_ptr<const Script> script, const StopSignal* stop)
      : script_(std::move(script)), stop_(stop) {}

  QList<TestListLine> Load(const QString& routine) override;
  QList<TestListLine> GroupLoad(const QStringList& routines) override;
  TagResult Next(const QString& argument, bool tildeDelimiter) override;
  RoutineText Source(const QString& routine) override;
  QStringList RoutineNames() override;

 private:
  std::shared_ptr<const Script> script_;
  const StopSignal* stop_;
};

// The scripted engine's factory, from the config's "engine" section. Returns
// null and fills `error` (place and reason) when the section is wrong.
std::unique_ptr<TestEngineFactory> CreateScriptedEngineFactory(
    const QJsonObject& section, const EngineEnvironment& env, QString* error);

}  // namespace quillet::devserver
