// The context manager's configuration: what it takes and what it refuses.

#include <gtest/gtest.h>

#include "contextd/internal/contextd_config.h"
#include "testsupport/qt_print.h"
#include "wire/secret_hash.h"

namespace quillet::contextd {
namespace {

// Feeds JSON text to ParseContextdSettings and checks both the settings it yields and the reason
// it gives for a refusal. The first test reads accepted input, including defaults and normalised
// forms; the second walks a table of refused input. Both rely on the parser writing its result
// through the settings pointer and its reason through the string pointer.
TEST(ContextdConfig, TakesPasscodeHashesAndTimeLimits) {
  const QString hash = HashSecret("pw", kMinHashIterations);
  ContextdSettings s;
  QString why;
  ASSERT_TRUE(ParseContextdSettings(
      QStringLiteral(R"({"passcodes": {"BrokerLoginModule#": "%1"}, "surveyTimeoutMs": 250})")
          .arg(hash)
          .toUtf8(),
      &s, &why))
      << why;
  // Kept under the one form labels are compared in.
  EXPECT_EQ(s.passcodeHashes.value("brokerloginmodule#"), hash);
  EXPECT_TRUE(s.signOnPrograms.isEmpty());
  EXPECT_EQ(s.surveyTimeoutMs, 250);
  EXPECT_EQ(s.changeTimeoutMs, ContextdSettings().changeTimeoutMs);
  // The same object is parsed into again, so the hash from the first call must be gone: a parse
  // replaces the settings and does not merge into them.
  ASSERT_TRUE(ParseContextdSettings("{}", &s, &why));
  EXPECT_TRUE(s.passcodeHashes.isEmpty());
  ASSERT_TRUE(ParseContextdSettings(R"({"signOnPrograms": ["/usr/bin//quillet"]})", &s, &why)) << why;
  EXPECT_EQ(s.signOnPrograms, QStringList{"/usr/bin/quillet"});
}

// Each case pairs a refused document with a fragment its reason must contain, so the wording
// around it may change freely. The two labels in the "same label" case differ only in letter case
// and a trailing blank.
TEST(ContextdConfig, RefusesWhatIsNotAValidConfigurationAndSaysWhere) {
  struct Case {
    QByteArray json;
    const char* named;
  } cases[] = {
      {"[]", "one JSON object"},
      {"{", "not JSON"},
      {R"({"passcode": {}})", "passcode: unknown key"},
      {R"({"passcodes": {"Quillet": "plain text passcode"}})", "passcodes.Quillet"},
      {R"({"passcodes": {"Quillet": 7}})", "passcodes.Quillet"},
      {R"({"passcodes": {"": "x"}})", "label is empty"},
      {R"({"passcodes": {" ": "x"}})", "label is empty"},
      {R"({"passcodes": {"A\u202eB": "x"}})", "layout character"},
      {QStringLiteral(R"({"passcodes": {"Quillet": "%1", "quillet ": "%1"}})")
           .arg(HashSecret("pw", kMinHashIterations))
           .toUtf8(),
       "same label"},
      {R"({"signOnPrograms": "quillet"})", "signOnPrograms"},
      {R"({"signOnPrograms": ["bin/quillet"]})", "signOnPrograms"},
      {R"({"passcodes": []})", "passcodes"},
      {R"({"surveyTimeoutMs": 0})", "surveyTimeoutMs"},
      {R"({"surveyTimeoutMs": 1.5})", "surveyTimeoutMs"},
      {R"({"surveyTimeoutMs": 999999})", "surveyTimeoutMs"},
      {R"({"changeTimeoutMs": 3.3e52})", "changeTimeoutMs"},
      {R"({"changeTimeoutMs": "30000"})", "changeTimeoutMs"},
  };
  for (const Case& c : cases) {
    ContextdSettings s;
    // A value that no case supplies, so any write to this field before a refusal shows up below.
    s.surveyTimeoutMs = 1234;
    QString why;
    EXPECT_FALSE(ParseContextdSettings(c.json, &s, &why)) << c.json.constData();
    EXPECT_TRUE(why.contains(QLatin1String(c.named))) << c.json.constData() << " -> " << why;
    EXPECT_EQ(s.surveyTimeoutMs, 1234) << "settings changed by a refused config: " << c.json.constData();
  }
}

}  // namespace
}  // namespace quillet::contextd
