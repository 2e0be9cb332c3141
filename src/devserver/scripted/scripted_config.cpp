/*
 * Builds the script that the scripted engine plays back from the config's "engine" section.
 * ReadScript goes through the routines and their tags, and ReadOutcome reads the part that a tag
 * and the closing result have in common. Each JSON object is wrapped together with its place in
 * the config, read key by key and ended with Finish.
 */
#include "devserver/scripted/scripted_config.h"

#include "devserver/config_reader.h"

#include <QJsonArray>

namespace quillet::devserver {
namespace {

constexpr int kMaxDelayMs = 60000;
constexpr int kMaxCount = 1'000'000;

// The counts default to what the rows show: two rows of type Error and one without a type give
// errors 2 and failures 1, unless the object states its own numbers.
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
  // The closing result is read with an empty tag, so it counts no test by default, while a tag
  // counts one.
  r.tests = o.Int("tests", tag.isEmpty() ? 0 : 1, 0, kMaxCount);
  r.failures = o.Int("failures", failureRows, 0, kMaxCount);
  r.errors = o.Int("errors", errorRows, 0, kMaxCount);
  return r;
}

}  // namespace

std::shared_ptr<const Script> ReadScript(const QJsonObject& section) {
  auto script = std::make_shared<Script>();
  ConfigObject o(section, QStringLiteral("engine"));
  o.Text("kind");
  o.Text("delimiter");
  const QJsonArray routines = o.Array("routines");
  for (qsizetype i = 0; i < routines.size(); ++i) {
    ConfigObject r(routines[i], QStringLiteral("engine.routines[%1]").arg(i));
    ScriptedRoutine routine;
    routine.name = r.RequiredText("name");
    routine.description = r.Text("description");
    routine.source = r.TextList("source");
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
      // The first of several tags with one name wins the lookup, but all stay listed: A, B, A
      // gives A index 0 and B index 1 in a list of three.
      if (!routine.tagByName.contains(tag.name)) routine.tagByName.insert(tag.name, routine.tags.size());
      routine.tags << tag;
    }
    r.Finish();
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

}  // namespace quillet::devserver
