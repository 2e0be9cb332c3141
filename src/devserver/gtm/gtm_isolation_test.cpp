// What ordinary M code under test can do to the engine's driver: each case
// is a tag that does one such thing around an assertion that must fail. The
// failure must be seen, and the tag after it (in the same routine, on the
// same connection) must run normally, with nothing of the case left behind.
// These need GT.M and are skipped, saying why, only where it is missing.

#include "devserver/gtm/gtm_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include "devserver/gtm/gtm_workspace_testing.h"
#include "devserver/stop_signal.h"
#include "testsupport/test_files.h"

namespace quillet::devserver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAny = -1;

struct Case {
  const char* routine;
  const char* body;       // the lines of tag T, each starting with a blank
  int errors;             // errors of T besides the failed assertion (kAny: not checked)
  const char* errorText;  // the error row holds this, when not null
  const char* after = " D EQ^QASSERT(1,1,\"after\")\n";  // the lines of tag AFTER
  int afterTests = 1;
  int afterErrors = 0;
};

// Every case asserts FAIL^QASSERT("seen") somewhere in T.
const Case kCases[] = {
    {"QHKILL", " D FAIL^QASSERT(\"seen\") K\n", 0, nullptr},
    {"QHKILLX", " D FAIL^QASSERT(\"seen\") K (X)\n", 0, nullptr},
    {"QHNEW", " N  D FAIL^QASSERT(\"seen\")\n", 0, nullptr},
    {"QHNEWX", " N (X) D FAIL^QASSERT(\"seen\") K\n", 0, nullptr},
    // A trap emptied, or replaced by one that hides the error: the test's own
    // doing for its own tag, but the next tag's error is caught again.
    {"QHETRAP", " S $ET=\"\" D FAIL^QASSERT(\"seen\") S X=1/0\n", 1, "DIVZERO", " S Y=1/0\n", 0, 1},
    {"QHETRAPQ", " S $ET=\"S $EC=\"\"\"\" Q\" D FAIL^QASSERT(\"seen\") S X=1/0\n", 0, nullptr,
     " S Y=1/0\n", 0, 1},
    {"QHZTRAP", " S $ZT=\"Q\" D FAIL^QASSERT(\"seen\") S X=1/0\n", kAny, nullptr, " S Y=1/0\n", 0, 1},
    {"QHZYERR", " S $ZYERROR=\"NOPE^QHNONE\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " S Y=1/0\n", 0, 1},
    {"QHZSTEP",
     " S $ZSTEP=\"S ^QHSTEP=$G(^QHSTEP)+1 ZST INTO\" D FAIL^QASSERT(\"seen\") ZST INTO  S A=1\n", 0,
     nullptr, " D EQ^QASSERT(\"B\",$ZSTEP,\"stepping ended\")\n"},
    {"QHZGOTO1", " D FAIL^QASSERT(\"seen\") ZG 1\n", 1, "ZGOTO below the tag"},
    {"QHZGOTO0", " D FAIL^QASSERT(\"seen\") ZG 0\n", 1, "the M process ended while running the tag"},
    {"QHQUITV", " D FAIL^QASSERT(\"seen\") Q 1\n", 1, "NOTEXTRINSIC"},
    {"QHHALT", " D FAIL^QASSERT(\"seen\") HALT\n", 1, "the M process ended while running the tag"},
    {"QHZHALT", " D FAIL^QASSERT(\"seen\") ZHALT 3\n", 1, "exit code 3"},
    // Records forged on the principal device count for nothing.
    {"QHUSEP", " U $P W $J,\" D\",!,$J,\" P\",!,\"0 D\",! D FAIL^QASSERT(\"seen\")\n", 0, nullptr},
    // End of file at once, not a wait until the time limit (which would be
    // an error here).
    {"QHREADP", " U $P R X D FAIL^QASSERT(\"seen\") U $P D TRUE^QASSERT($ZEOF,\"end of file\")\n", 0,
     nullptr},
    // A job that would pass the tag and end it early, were its records counted.
    {"QHJOB",
     " J CHILD^QHJOB H 0.5 D FAIL^QASSERT(\"seen\") Q\n"
     "CHILD O \"/dev/fd/4\":(WRITEONLY:STREAM:NOWRAP) D EQ^QASSERT(1,1),REC^QASSERT(\"D\") Q\n",
     0, nullptr},
    // A line on the record channel that is no record ends the tag as an error.
    {"QHBADREC", " D FAIL^QASSERT(\"seen\") U \"/dev/fd/4\" W \"not a record\",!\n", 1,
     "a record that cannot be read"},
    {"QHZSYS", " ZSYSTEM \"cat; echo 0 D\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr},
    {"QHDEVICE", " O \"qhdevice.txt\":(NEWVERSION) U \"qhdevice.txt\" W \"x\",! D FAIL^QASSERT(\"seen\")\n",
     0, nullptr,
     " ZSHOW \"D\":D S F=0,I=\"\" F  S I=$O(D(\"D\",I)) Q:I=\"\"  S:$P(D(\"D\",I),\" \")=\"qhdevice.txt\" F=1\n"
     " D EQ^QASSERT(\"/dev/null\",$IO,\"current device\"),EQ^QASSERT(0,F,\"closed\")\n",
     2},
    {"QHIOP", " U $P D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " D EQ^QASSERT(\"/dev/null\",$IO,\"current device\")\n"},
    // Undefined variables are errors again in the next tag.
    {"QHVIEW", " VIEW \"NOUNDEF\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr, " S Y=QHNOSUCHVAR\n", 0, 1},
    // The next tag's globals, dates, interrupt handler and compiler
    // qualifiers are the engine's again.
    {"QHGBLDIR",
     " ZSYSTEM \"ln -sf \"_$ZGBLDIR_\" qhother.gld\" S $ZGBLDIR=\"qhother.gld\" D FAIL^QASSERT(\"seen\")\n", 0,
     nullptr, " D TRUE^QASSERT($ZGBLDIR'[\"qhother\",\"global directory\")\n"},
    {"QHDATE", " S $ZDATEFORM=1 D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " D EQ^QASSERT($L($ZD($H)),8,\"two-digit years\")\n"},
    {"QHZINT", " S $ZINTERRUPT=\"S ^QHINT=1\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " D TRUE^QASSERT($ZINTERRUPT'[\"QHINT\",\"interrupt handler\")\n"},
    {"QHZCOMP", " S $ZCOMPILE=\"-noline_entry\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " D EQ^QASSERT(\"\",$ZCOMPILE,\"compiler qualifiers\")\n"},
    // Null subscripts of locals are allowed again.
    {"QHNULLSUB", " VIEW \"NOLVNULLSUBS\" D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " S X(\"\")=1 D EQ^QASSERT(1,X(\"\"),\"null subscript\")\n"},
    // The next tag finds the routines folder again.
    {"QHZRO", " S $ZRO=$P($ZRO,\" \") D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " D EQ^QASSERT(2,$$TWO^QHHELP,\"routine found\")\n"},
    // M refuses to quit a frame with its transaction open; it is rolled back.
    {"QHTSTART", " TSTART  S ^QHTP=1 D FAIL^QASSERT(\"seen\")\n", 1, "TPQUIT",
     " D EQ^QASSERT(0,$TL,\"level\"),EQ^QASSERT(0,$D(^QHTP),\"rolled back\")\n", 2},
    {"QHLOCK", " L +^QHLOCK D FAIL^QASSERT(\"seen\")\n", 0, nullptr,
     " ZSHOW \"L\":L S N=0,I=\"\" F  S I=$O(L(\"L\",I)) Q:I=\"\"  S:L(\"L\",I)[\"QHLOCK\" N=N+1\n"
     " D EQ^QASSERT(0,N,\"locks held\")\n"},
    // The process dying: what the tag recorded before is still reported.
    {"QHKILL9", " D FAIL^QASSERT(\"seen\") ZSYSTEM \"kill -9 \"_$J\n", 1, "signal 9"},
    {"QHLOOP", " D FAIL^QASSERT(\"seen\") F  S X=1\n", 1, "Time limit of 3 seconds exceeded"},
};

QByteArray RoutineText(const Case& c) {
  return QByteArray(c.routine) + " ;what a test may do to the driver\n Q\nT ;test: the case\n" + c.body +
         " Q\nAFTER ;test: runs normally after it\n" + c.after + " Q\n";
}

class GtmIsolationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testing::SuiteWorkspace([](const QString& folder) {
      for (const Case& c : kCases) {
        testsupport::WriteTestFile(folder + "/" + QString::fromLatin1(c.routine) + ".m", RoutineText(c));
      }
      testsupport::WriteTestFile(folder + "/QHHELP.m", "QHHELP ;helper\n Q\nTWO() Q 2\n");
    });
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  void SetUp() override { suite_->SkipOrFail(); }

  static testing::SuiteWorkspace* suite_;
  StopSignal stop_;
};

testing::SuiteWorkspace* GtmIsolationTest::suite_ = nullptr;

std::string Rows(const TagResult& r) {
  std::string text;
  for (const FailureRow& row : r.rows) text += "\n  " + (row.errorType + ": " + row.message).toStdString();
  return text;
}

TEST_F(GtmIsolationTest, EveryCaseFailsAsItShouldAndTheNextTagRunsNormally) {
  auto engine = suite_->NewEngine(std::chrono::seconds(3), &stop_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.routine);
    const QString routine = QString::fromLatin1(c.routine);
    const auto started = Clock::now();
    const TagResult t = engine->Next("T^" + routine, true);
    const auto took = Clock::now() - started;
    EXPECT_EQ(t.failures, 1) << Rows(t);
    EXPECT_GE(t.tests, 1) << Rows(t);
    const bool seen = std::any_of(t.rows.begin(), t.rows.end(), [](const FailureRow& row) {
      return row.errorType == QLatin1String("Failure") && row.message == QLatin1String("seen");
    });
    EXPECT_TRUE(seen) << Rows(t);
    if (c.errors != kAny) {
      EXPECT_EQ(t.errors, c.errors) << Rows(t);
    }
    if (c.errorText) {
      const bool found = std::any_of(t.rows.begin(), t.rows.end(), [&](const FailureRow& row) {
        return row.errorType == QLatin1String("Error") && row.message.contains(QLatin1String(c.errorText));
      });
      EXPECT_TRUE(found) << "no error row with " << c.errorText << Rows(t);
    }
    // Only the looping case may use up its time limit.
    if (QByteArray(c.routine) != "QHLOOP") {
      EXPECT_LT(took, std::chrono::milliseconds(2900));
    }

    const TagResult after = engine->Next("AFTER^" + routine, true);
    EXPECT_EQ(after.tests, c.afterTests) << Rows(after);
    EXPECT_EQ(after.failures, 0) << Rows(after);
    EXPECT_EQ(after.errors, c.afterErrors) << Rows(after);
  }
}

}  // namespace
}  // namespace quillet::devserver
