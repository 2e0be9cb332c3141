/*
 * Answers from a fixed Script, finding a routine through byName and a tag through that routine's
 * tagByName. Load and GroupLoad list routines with their tags, and Next gives the stored result of
 * one tag, or the closing result for an empty argument. The factory reads the script once and
 * hands the same read-only copy to each engine it makes.
 */
#include "devserver/scripted/scripted_engine.h"

#include "devserver/config_reader.h"
#include "devserver/stop_signal.h"

namespace quillet::devserver {

QStringList ScriptedEngine::RoutineNames() {
  QStringList names;
  for (const ScriptedRoutine& r : script_->routines) names << r.name;
  names.sort();
  names.removeDuplicates();
  return names;
}

QList<TestListLine> ScriptedEngine::Load(const QString& routine) {
  QList<TestListLine> lines;
  const auto it = script_->byName.constFind(routine);
  if (it == script_->byName.constEnd()) {
    // An unknown routine still gives one line, so a group that names it shows the gap instead of
    // just getting shorter.
    lines << TestListLine{routine, {}, QString::fromLatin1(kRoutineNotFound)};
    return lines;
  }
  const ScriptedRoutine& r = script_->routines[*it];
  lines << TestListLine{r.name, {}, r.description};
  for (const ScriptedTag& t : r.tags) lines << TestListLine{r.name, t.name, t.description};
  return lines;
}

QList<TestListLine> ScriptedEngine::GroupLoad(const QStringList& routines) {
  QList<TestListLine> lines;
  for (const QString& routine : routines) lines += Load(routine);
  return lines;
}

// The argument is tag^routine: "A^R1" gives tag A and routine R1. Everything after the first caret
// belongs to the routine, so "A^R^1" asks for routine R^1.
TagResult ScriptedEngine::Next(const QString& argument, bool) {
  if (argument.isEmpty()) return script_->closing;
  const QString tag = argument.section(QLatin1Char('^'), 0, 0);
  const QString routine = argument.section(QLatin1Char('^'), 1);
  const auto it = script_->byName.constFind(routine);
  if (it != script_->byName.constEnd()) {
    const ScriptedRoutine& r = script_->routines[*it];
    const auto found = r.tagByName.constFind(tag);
    if (found != r.tagByName.constEnd()) {
      const ScriptedTag& t = r.tags[*found];
      // The wait goes through the stop signal, not a plain sleep; without a signal the result
      // comes at once.
      if (t.delayMs > 0 && stop_) stop_->WaitFor(std::chrono::milliseconds(t.delayMs));
      return t.result;
    }
  }
  // A name the script lacks is answered as an ordinary result with one error, whose row says
  // whether the routine or the tag was missing.
  TagResult missing;
  missing.errors = 1;
  missing.rows << FailureRow{tag, routine, QStringLiteral("Error"),
                             it == script_->byName.constEnd()
                                 ? QStringLiteral("Routine %1 does not exist").arg(routine)
                                 : QStringLiteral("Tag %1 does not exist in routine %2").arg(tag, routine),
                             {}};
  return missing;
}

namespace {
class ScriptedFactory : public TestEngineFactory {
 public:
  ScriptedFactory(std::shared_ptr<const Script> script, const StopSignal* stop)
      : script_(std::move(script)), stop_(stop) {}
  std::unique_ptr<TestEngine> NewEngine() override {
    return std::make_unique<ScriptedEngine>(script_, stop_);
  }

 private:
  std::shared_ptr<const Script> script_;
  const StopSignal* stop_;
};
}  // namespace

std::unique_ptr<TestEngineFactory> CreateScriptedEngineFactory(const QJsonObject& section,
                                                               const EngineEnvironment& env,
                                                               QString* error) {
  try {
    // Only ConfigError is turned into a null result; the caller may pass no error string.
    return std::make_unique<ScriptedFactory>(ReadScript(section), env.stop);
  } catch (const ConfigError& e) {
    if (error) *error = QStringLiteral("%1: %2").arg(e.place, e.reason);
    return nullptr;
  }
}

RoutineText ScriptedEngine::Source(const QString& routine) {
  const auto it = script_->byName.constFind(routine);
  if (it == script_->byName.constEnd()) return {};
  const ScriptedRoutine& r = script_->routines[*it];
  // The flag is false for a known routine whose config gives no source lines.
  return {!r.source.isEmpty(), r.source, 0};
}

}  // namespace quillet::devserver
