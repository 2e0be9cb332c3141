// The context manager's configuration: what it takes and what it refuses.

#include <gtest/gtest.h>

#include "contextd/internal/contextd_config.h"
#include "testsupport/qt_print.h"
#include "wire/secret_hash.h"

namespace quillet::contextd {
namespace {

TEST(ContextdConfig, TakesPasscodeHashesAndTimeLimits) {
  // A real hash is needed, since the parser refuses plain text as a passcode entry; the minimum
  // iteration count keeps it cheap.
  const QString hash = HashSecret("pw", kMinHashIterations);
  ContextdSettings s;
  QString why;
  ASSERT_TRUE(ParseContextdSettings(
      QStringLiteral(R"({"passcodes": {"BrokerLoginModule#": "%1"}, "surveyTimeoutMs": 250})")
          .arg(hash)
          .toUtf8(),
      &s, &why))
      << why;
  EXPECT_EQ(s.passcodeHashes.value("BrokerLoginModule#"), hash);
  EXPECT_EQ(s.surveyTimeoutMs, 250);
  // A key left out takes its default, read here from a fresh ContextdSettings so that the test
  // does not repeat the number.
  EXPECT_EQ(s.changeTimeoutMs, ContextdSettings().changeTimeoutMs);
  // Parses into the settings already filled above: the hash must be gone, so a parse replaces the
  // settings and does not add to them.
  ASSERT_TRUE(ParseContextdSettings("{}", &s, &why));
  EXPECT_TRUE(s.passcodeHashes.isEmpty());
}

TEST(ContextdConfig, RefusesWhatIsNotAValidConfigurationAndSaysWhere) {
  // `named` is a fragment the error text must hold, mostly the key at fault.
  struct Case {
    const char* json;
    const char* named;
  } cases[] = {
      {"[]", "one JSON object"},
      {"{", "not JSON"},
      {R"({"passcode": {}})", "passcode: unknown key"},
      {R"({"passcodes": {"Quillet": "plain text passcode"}})", "passcodes.Quillet"},
      {R"({"passcodes": {"Quillet": 7}})", "passcodes.Quillet"},
      {R"({"passcodes": {"": "x"}})", "empty application label"},
      {R"({"passcodes": []})", "passcodes"},
      {R"({"surveyTimeoutMs": 0})", "surveyTimeoutMs"},
      {R"({"surveyTimeoutMs": 1.5})", "surveyTimeoutMs"},
      {R"({"surveyTimeoutMs": 999999})", "surveyTimeoutMs"},
      {R"({"changeTimeoutMs": "30000"})", "changeTimeoutMs"},
  };
  for (const Case& c : cases) {
    ContextdSettings s;
    // A marker that occurs in none of the cases. If it changes, the parser wrote to the settings
    // before it had accepted the whole text.
    s.surveyTimeoutMs = 1234;
    QString why;
    EXPECT_FALSE(ParseContextdSettings(c.json, &s, &why)) << c.json;
    EXPECT_TRUE(why.contains(QLatin1String(c.named))) << c.json << " -> " << why;
    EXPECT_EQ(s.surveyTimeoutMs, 1234) << "settings changed by a refused config: " << c.json;
  }
}

}  // namespace
}  // namespace quillet::contextd
