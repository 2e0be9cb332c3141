/*
 * Holds the scripted engine from config to answers. CreateScriptedEngineFactory has ReadScript
 * turn the "engine" section into a Script, and the factory then shares that script with each
 * engine it makes. Load and GroupLoad list routines and tags from it, while Next looks up one
 * tag's stored result. Nothing changes the script after it is read, so engines can share it
 * without copying. Mistakes in the config surface as a ConfigError, which becomes an error text at
 * the factory function.
 */
#include "devserver/scripted_engine.h"

#include "devserver/config_reader.h"
#include "devserver/stop_signal.h"

namespace quillet::devserver {
namespace {

constexpr int kMaxDelayMs = 60000;
constexpr int kMaxCount = 1'000'000;

// Reads the outcome keys of a tag or of the closing and leaves Finish to the caller. Rows inherit
// the given tag and routine unless they name their own. The type must be exactly "Error" to count
// as an error; other texts count as failures. Two Error rows and one row without a type therefore
// give errors 2 and failures 1, unless the config sets the counts itself.
TagResult ReadOutcome(ConfigObject& o, const QString& tag, const QString& routine) {
  TagResult r;
  const QJsonArray rows = o.Array("rows");
  int failureRows = 0, errorRows = 0;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    ConfigObject row(rows[i], QStringLiteral("%1[%2]").arg(o.PlaceOf("rows")).arg(i));
    FailureRow f;
    f.errorType = row.Text("type", QStringLiteral("Failure"));
    f.message = row.Text("message");
    f.extra = row.Text("extra");
    f.tag = row.Text("tag", tag);
    f.routine = row.Text("routine", routine);
    row.Finish();
    (f.errorType == QLatin1String("Error") ? errorRows : failureRows)++;
    r.rows << f;
  }
  // The closing passes an empty tag and so defaults to no tests; a named tag defaults to one.
  r.tests = o.Int("tests", tag.isEmpty() ? 0 : 1, 0, kMaxCount);
  r.failures = o.Int("failures", failureRows, 0, kMaxCount);
  r.errors = o.Int("errors", errorRows, 0, kMaxCount);
  return r;
}

}  // namespace

std::shared_ptr<const Script> ReadScript(const QJsonObject& section) {
  auto script = std::make_shared<Script>();
  ConfigObject o(section, QStringLiteral("engine"));
  // Read so that Finish accepts these two keys; their values play no part in the script.
  o.Text("kind");
  o.Text("delimiter");
  const QJsonArray routines = o.Array("routines");
  for (qsizetype i = 0; i < routines.size(); ++i) {
    ConfigObject r(routines[i], QStringLiteral("engine.routines[%1]").arg(i));
    ScriptedRoutine routine;
    routine.name = r.RequiredText("name");
    routine.description = r.Text("description");
    // Names must be unique because byName holds one index per name; a second insert would hide the
    // first routine from Load and Next.
    if (script->byName.contains(routine.name))
      r.Fail("name", QStringLiteral("is used by another routine"));
    const QJsonArray tags = r.Array("tags");
    for (qsizetype j = 0; j < tags.size(); ++j) {
      ConfigObject t(tags[j], QStringLiteral("%1[%2]").arg(r.PlaceOf("tags")).arg(j));
      ScriptedTag tag;
      tag.name = t.RequiredText("name");
      tag.description = t.Text("description");
      tag.delayMs = t.Int("delayMs", 0, 0, kMaxDelayMs);
      tag.result = ReadOutcome(t, tag.name, routine.name);
      t.Finish();
      routine.tags << tag;
    }
    r.Finish();
    // Must come before the append: the first routine is stored under index 0, the second under 1.
    script->byName.insert(routine.name, script->routines.size());
    script->routines << routine;
  }
  if (o.Has("closing")) {
    ConfigObject c(o.Raw("closing"), QStringLiteral("engine.closing"));
    script->closing = ReadOutcome(c, {}, {});
    c.Finish();
  }
  o.Finish();
  return script;
}

QList<TestListLine> ScriptedEngine::Load(const QString& routine) {
  QList<TestListLine> lines;
  const auto it = script_->byName.constFind(routine);
  if (it == script_->byName.constEnd()) {
    lines << TestListLine{routine, {}, QString::fromLatin1(kRoutineNotFound)};
    return lines;
  }
  const ScriptedRoutine& r = script_->routines[*it];
  lines << TestListLine{r.name, {}, r.description};
  for (const ScriptedTag& t : r.tags) lines << TestListLine{r.name, t.name, t.description};
  return lines;
}

// Joins the listings in the order asked for. A routine named twice is listed twice, and an unknown
// one adds its not-found line without stopping the rest.
QList<TestListLine> ScriptedEngine::GroupLoad(const QStringList& routines) {
  QList<TestListLine> lines;
  for (const QString& routine : routines) lines += Load(routine);
  return lines;
}

TagResult ScriptedEngine::Next(const QString& argument, bool) {
  if (argument.isEmpty()) return script_->closing;
  const QString tag = argument.section(QLatin1Char('^'), 0, 0);
  const QString routine = argument.section(QLatin1Char('^'), 1);
  const auto it = script_->byName.constFind(routine);
  if (it != script_->byName.constEnd()) {
    for (const ScriptedTag& t : script_->routines[*it].tags) {
      // The scan stops at the first tag with this name, so a later tag of the same name is listed
      // by Load but never run.
      if (t.name != tag) continue;
      if (t.delayMs > 0 && stop_) stop_->WaitFor(std::chrono::milliseconds(t.delayMs));
      return t.result;
    }
  }
  // Reached when either the routine or the tag is unknown; the iterator still tells which, and
  // picks the message. The row is filled by position, so its values must follow the field order of
  // FailureRow.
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

// Returns null on a ConfigError and writes to error if the caller passed one; on success error is
// left untouched. Other exceptions pass through.
std::unique_ptr<TestEngineFactory> CreateScriptedEngineFactory(const QJsonObject& section,
                                                               const EngineEnvironment& env,
                                                               QString* error) {
  try {
    return std::make_unique<ScriptedFactory>(ReadScript(section), env.stop);
  } catch (const ConfigError& e) {
    if (error) *error = QStringLiteral("%1: %2").arg(e.place, e.reason);
    return nullptr;
  }
}

}  // namespace quillet::devserver
