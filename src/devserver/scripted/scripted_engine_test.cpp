/*
 * Tests the scripted engine through its factory, the way a server would obtain it. One test feeds
 * in wrong sections and checks the place and reason in the error; the other builds an engine from
 * the minimal config and checks listings, outcomes and the answers to unknown names.
 */
#include "devserver/scripted/scripted_engine.h"

#include "devserver/stop_signal.h"
#include "testsupport/devserver_process.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using quillet::testsupport::MinimalConfig;

// Each section has one mistake at a different depth: a missing name, a repeated routine, a count
// out of range and an unknown key in a row. The expected text starts with the full path, so the
// test also pins how places are built up through nested objects.
TEST(ScriptedEngine, RefusesWrongScripts) {
  const struct {
    QJsonObject section;
    const char* expected;
  } cases[] = {
      {QJsonObject{{"routines", QJsonArray{QJsonObject{{"description", "x"}}}}}, "engine.routines[0].name: is required"},
      {QJsonObject{{"routines", QJsonArray{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "A"}}}}},
       "engine.routines[1].name: is used by another routine"},
      {QJsonObject{{"routines", QJsonArray{QJsonObject{
                                   {"name", "A"}, {"tags", QJsonArray{QJsonObject{{"name", "T"}, {"tests", -1}}}}}}}},
       "engine.routines[0].tags[0].tests: must be between 0"},
      {QJsonObject{{"routines", QJsonArray{QJsonObject{
                                   {"name", "A"},
                                   {"tags", QJsonArray{QJsonObject{{"name", "T"}, {"rows", QJsonArray{QJsonObject{{"msg", "x"}}}}}}}}}}},
       "engine.routines[0].tags[0].rows[0].msg: is not a known setting"},
  };
  // Declared before the factories, which keep a plain pointer to it.
  StopSignal stop;
  for (const auto& c : cases) {
    QString error;
    EXPECT_FALSE(CreateScriptedEngineFactory(c.section, {{}, &stop}, &error)) << c.expected;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected)))
        << "expected: " << c.expected << "\n got: " << error.toStdString();
  }
}

TEST(ScriptedEngine, AnswersFromItsScript) {
  StopSignal stop;
  QString error;
  auto factory = CreateScriptedEngineFactory(MinimalConfig()["engine"].toObject(), {{}, &stop}, &error);
  ASSERT_TRUE(factory) << error.toStdString();
  auto engine = factory->NewEngine();

  const auto missing = engine->Load("zzutdemo");  // names are case-sensitive, as in M
  ASSERT_EQ(missing.size(), 1);
  EXPECT_EQ(missing[0].routine, "zzutdemo");
  EXPECT_TRUE(missing[0].description.contains(kRoutineNotFound));

  const auto group = engine->GroupLoad({"ZZUTDEMO", "NOPE"});
  // One line for ZZUTDEMO, three for its tags and one for NOPE, so index 3 is the last tag and
  // index 4 the unknown routine.
  ASSERT_EQ(group.size(), 5);
  EXPECT_EQ(group[3].tag, "T3");
  EXPECT_TRUE(group[4].description.contains(kRoutineNotFound));

  const TagResult failing = engine->Next("T2^ZZUTDEMO", false);
  EXPECT_EQ(failing.tests, 1);
  EXPECT_EQ(failing.failures, 1);  // counted from its rows
  EXPECT_EQ(failing.errors, 0);
  const TagResult erroring = engine->Next("T3^ZZUTDEMO", false);
  EXPECT_EQ(erroring.errors, 1);
  EXPECT_EQ(erroring.failures, 0);
  // The routine exists but the tag does not, so the engine makes up an error row that names the
  // requested tag.
  const TagResult unknown = engine->Next("T9^ZZUTDEMO", false);
  EXPECT_EQ(unknown.errors, 1);
  ASSERT_EQ(unknown.rows.size(), 1);
  EXPECT_EQ(unknown.rows[0].tag, "T9");
  // An empty argument asks for the closing result, which has no counts here.
  const TagResult closing = engine->Next("", false);
  EXPECT_EQ(closing.tests + closing.failures + closing.errors, 0);
}

}  // namespace
}  // namespace quillet::devserver
