// The GT.M engine against real M: these tests need GT.M and are skipped,
// saying why, only where it is not installed.

#include "devserver/gtm/gtm_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/gtm_workspace_testing.h"
#include "devserver/gtm/internal/gtm_process.h"
#include "devserver/gtm/internal/gtm_workspace.h"
#include "devserver/stop_signal.h"
#include "platform/exception.h"
#include "testsupport/shared_memory.h"
#include "testsupport/test_files.h"

namespace quillet::devserver {
namespace {

using testsupport::SharedMemoryMadeBy;

using std::chrono::milliseconds;

// The path is built from the QUILLET_SOURCE_DIR macro at compile time, so the demo routines are
// found whatever folder the tests are started in.
QString DemoRoutines() { return QStringLiteral(QUILLET_SOURCE_DIR "/demo/routines"); }

// Ids of the System V shared memory segments the process `pid` created.
void WriteFile(const QString& path, const QByteArray& text) {
  // A fatal assertion returns only from this helper, so the calling test goes on after a failed
  // write, although it is already marked as failed.
  ASSERT_TRUE(testsupport::WriteTestFile(path, text)) << path.toStdString();
}

// Small routines that each show one behaviour of the engine.
const char* const kFixtures[][2] = {
    {"QTORDER",
     "QTORDER ;SETUP and TEARDOWN around each tag\n"
     " Q\n"
     "SETUP S ^QTLOG=$G(^QTLOG)_\"S\" Q\n"
     "TEARDOWN S ^QTLOG=^QTLOG_\"T\" Q\n"
     "FIRST ;test: logs itself\n"
     " S ^QTLOG=^QTLOG_\"1\" D TRUE^QASSERT(1) Q\n"
     "SECOND ;test: sees what ran before it\n"
     " D EQ^QASSERT(\"S1TS\",^QTLOG,\"order\") Q\n"},
    {"QTSETERR",
     "QTSETERR ;SETUP that fails\n"
     " Q\n"
     "SETUP S ^QTSE=\"setup\" W 1/0 Q\n"
     "TEARDOWN S ^QTSE=^QTSE_\",teardown\" Q\n"
     "SKIPPED ;test: must not run\n"
     " S ^QTSE=^QTSE_\",tag\" Q\n"},
    {"QTSETLOG",
     "QTSETLOG ;reads what QTSETERR left\n"
     " Q\n"
     "CHECK ;test:\n"
     " D EQ^QASSERT(\"setup,teardown\",$G(^QTSE),\"what ran\") Q\n"},
    {"QTSTOP",
     "QTSTOP ;tags that never end, or end the process\n"
     " Q\n"
     "LOOP ;test: loops forever\n"
     " D TRUE^QASSERT(1) F  S ^QTSTOP=$G(^QTSTOP)+1\n"
     "HALT ;test: halts M\n"
     " HALT\n"
     "AFTER ;test: runs after the others\n"
     " D EQ^QASSERT(1,1,\"fine\") Q\n"},
    {"QTSHARE",
     "QTSHARE ;globals are shared by the connections' processes\n"
     " Q\n"
     "SET ;test:\n"
     " S ^QTSHARE=$J Q\n"
     "GET ;test:\n"
     " D TRUE^QASSERT($D(^QTSHARE),\"set\"),TRUE^QASSERT(^QTSHARE'=$J,\"by another process\") Q\n"},
    {"QTLEAK",
     "QTLEAK ;state of one tag does not reach the next\n"
     " Q\n"
     "LEAVE ;test: leaves a local, a transaction, output and input behind\n"
     " S LEFT=1 TSTART  S ^QTLEAK=1\n"
     " U $P W \"QDRIVER-0 ready\",!,\"0 0 0 0\",!\n"
     " W \"stray output\" R X:0\n"
     " D TRUE^QASSERT(1) Q\n"
     "CHECK ;test:\n"
     " D TRUE^QASSERT('$D(LEFT),\"no local\"),TRUE^QASSERT('$D(^QTLEAK),\"rolled back\")\n"
     " D EQ^QASSERT(0,$TL,\"no transaction\") Q\n"},
    {"QTTEXT",
     "QTTEXT ;messages with any characters\n"
     " Q\n"
     "ODD ;test:\n"
     " D EQ^QASSERT(\"a^b\",\"a~~^~~b\",\"line\"_$C(13,10)_\"break ^ caret\") Q\n"
     "KILLALL ;test: kills every local\n"
     " D TRUE^QASSERT(1) K  D FAIL^QASSERT(\"after kill\") Q\n"
     "FALSE ;test: a condition that does not hold\n"
     " D TRUE^QASSERT(2<1,\"two below one\") Q\n"
     "NESTED ;test: an assertion made by a helper\n"
     " D HELPER(1) Q\n"
     "HELPER(X) ;not a test\n"
     " D EQ^QASSERT(2,X,\"in a helper\") Q\n"
     "BIG ;test: a long global value and a long key\n"
     " S ^QTBIG($J(\"k\",500))=$J(\"\",100000) D EQ^QASSERT(100000,$L(^QTBIG($J(\"k\",500)))) Q\n"},
};

// Shares one workspace among the tests of the suite, while each test makes its own engines and so
// its own M processes. Globals and routine files that one test leaves in the workspace can be seen
// by later ones, which is why the fixtures use names of their own, such as ^QTSHARE and ^QTLEAK.
class GtmEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The callback fills the routines folder with the demo routines and the small fixtures, so
    // that tags of both kinds run from one folder and the tests can add files without touching the
    // source tree.
    suite_ = new testing::SuiteWorkspace([](const QString& folder) {
      for (const QString& name : QDir(DemoRoutines()).entryList({"*.m"}, QDir::Files)) {
        QFile::copy(QDir(DemoRoutines()).filePath(name), QDir(folder).filePath(name));
      }
      for (const auto& f : kFixtures) {
        // The first string of a pair names both the file and the routine on its first line, as M
        // finds a routine by its file name: QTORDER goes to QTORDER.m. The second string is
        // written as it stands.
        QFile out(QDir(folder).filePath(QString::fromLatin1(f[0]) + ".m"));
        if (out.open(QIODevice::WriteOnly)) out.write(f[1]);
      }
    });
  }
  static void TearDownTestSuite() {
    delete suite_;
    // Cleared so that no pointer to the deleted workspace stays behind if the suite is set up
    // again in the same run.
    suite_ = nullptr;
  }
  // Called here rather than in the tests because a skip or a fatal failure raised in SetUp keeps
  // the test's body from running.
  void SetUp() override { suite_->SkipOrFail(); }

  // The engine receives the address of this fixture's stop_, so it must not outlive the test; the
  // tests keep their engines in local variables, which go first. The default of 20 seconds leaves
  // ordinary tags ample time, and a test of the time limit passes a shorter one.
  std::unique_ptr<GtmEngine> NewEngine(milliseconds limit = milliseconds(20000)) {
    return suite_->NewEngine(limit, &stop_);
  }

  static QString RoutinesDir() { return suite_->routinesDir(); }

  // Static because SetUpTestSuite runs before there is a fixture object.
  static testing::SuiteWorkspace* suite_;
  StopSignal stop_;
};

testing::SuiteWorkspace* GtmEngineTest::suite_ = nullptr;

// The routine itself comes first, as a line with an empty tag and the text of its first comment,
// followed by one line for each test tag in source order.
TEST_F(GtmEngineTest, ListsADemoRoutineFromItsSource) {
  const QList<TestListLine> lines = NewEngine()->Load(QStringLiteral("QDMATH"));
  const QStringList expected = {
      "QDMATH||Demo: arithmetic, with a failing assertion",
      "QDMATH|ADD|adds whole numbers and fractions",
      "QDMATH|MULT|multiplies",
      "QDMATH|GLOBAL|counts into a global that SETUP made",
      "QDMATH|DIVIDE|integer division, with a wrong expectation",
  };
  // Joining the fields gives one list to compare, so a missing, extra or misplaced line fails as
  // well as a wrong text.
  QStringList got;
  for (const TestListLine& l : lines) got << l.routine + "|" + l.tag + "|" + l.description;
  EXPECT_EQ(got, expected);
}

// Load answers a bad name with a single line that repeats the name, has no tag and carries
// kRoutineNotFound; it neither throws nor returns an empty list. The same answer covers names with
// a path, a suffix, a leading blank or M code, and the engine's own QASSERT and QDRIVER.
TEST_F(GtmEngineTest, UnknownOrInvalidRoutinesAreNotFound) {
  auto engine = NewEngine();
  for (const char* name : {"NOSUCH", "", " QDMATH", "qdmath", "QDMATH.m", "../routines/QDMATH",
                           "QASSERT", "QDRIVER", "X D ^QDMATH"}) {
    const QList<TestListLine> lines = engine->Load(QString::fromLatin1(name));
    // Fatal, since the checks below index the first line.
    ASSERT_EQ(lines.size(), 1) << name;
    EXPECT_EQ(lines[0].routine, QString::fromLatin1(name));
    EXPECT_TRUE(lines[0].tag.isEmpty());
    EXPECT_EQ(lines[0].description, QString::fromLatin1(kRoutineNotFound)) << name;
  }
}

TEST_F(GtmEngineTest, GroupListsEachRoutineInOrder) {
  const QList<TestListLine> lines =
      NewEngine()->GroupLoad({QStringLiteral("QDERROR"), QStringLiteral("NOSUCH"), QStringLiteral("QDTEXT")});
  QStringList routineLines;
  int tags = 0;
  for (const TestListLine& l : lines) {
    if (l.tag.isEmpty()) routineLines << l.routine + " " + l.description;
    else ++tags;
  }
  EXPECT_EQ(routineLines, QStringList({"QDERROR Demo: M errors inside tests",
                                       QString("NOSUCH ") + kRoutineNotFound,
                                       "QDTEXT Demo: string functions"}));
  // QDERROR has three test tags and QDTEXT four; NOSUCH adds its routine line but no tag.
  EXPECT_EQ(tags, 3 + 4);
}

// Runs the table on one engine, and the order of its rows matters. SKIPPED^QTSETERR must come
// before CHECK^QTSETLOG, which reads the global it left, and FIRST^QTORDER before SECOND^QTORDER.
// SECOND expects "S1TS": SETUP, the tag and TEARDOWN of FIRST, then its own SETUP.
TEST_F(GtmEngineTest, RunCountsAssertionsFailuresAndMErrors) {
  auto engine = NewEngine();
  struct Case {
    const char* argument;
    // The three counts are independent. DIVIDE^QDMATH makes two assertions, one of which fails,
    // giving 2, 1, 0; SKIPPED^QTSETERR gives 0, 0, 1, because its SETUP stops with an M error
    // before the tag can assert anything.
    int tests, failures, errors;
    const char* type;     // of the only row, or null for none
    const char* message;  // the row's message starts with this
    const char* extra;
  } cases[] = {
      {"ADD^QDMATH", 3, 0, 0, nullptr, nullptr, nullptr},
      {"GLOBAL^QDMATH", 1, 0, 0, nullptr, nullptr, nullptr},
      {"DIVIDE^QDMATH", 2, 1, 0, "Failure", "9\\2 rounds down", "Expected: 5, Actual: 4 at DIVIDE+2^QDMATH"},
      {"UNDEF^QDERROR", 1, 0, 1, "Error",
       "150373850,UNDEF+3^QDERROR,%GTM-E-UNDEF, Undefined local variable: UNSET", ""},
      {"DIVZERO^QDERROR", 1, 0, 1, "Error", "150373210,HALF+1^QDERROR,%GTM-E-DIVZERO", ""},
      {"RECOVER^QDERROR", 1, 0, 0, nullptr, nullptr, nullptr},
      {"CARET^QDTEXT", 1, 1, 0, "Failure", "fields 1 to 2 of a^b^c", "Expected: a^b, Actual: a^b^c at CARET+1^QDTEXT"},
      {"SKIPPED^QTSETERR", 0, 0, 1, "Error", "150373210,SETUP^QTSETERR,%GTM-E-DIVZERO", ""},
      {"CHECK^QTSETLOG", 1, 0, 0, nullptr, nullptr, nullptr},
      {"FIRST^QTORDER", 1, 0, 0, nullptr, nullptr, nullptr},
      {"SECOND^QTORDER", 1, 0, 0, nullptr, nullptr, nullptr},
      {"ODD^QTTEXT", 1, 1, 0, "Failure", "line\r\nbreak ^ caret", "Expected: a^b, Actual: a~~^~~b at ODD+1^QTTEXT"},
      {"KILLALL^QTTEXT", 2, 1, 0, "Failure", "after kill", "at KILLALL+1^QTTEXT"},  // the count before the KILL too
      {"FALSE^QTTEXT", 1, 1, 0, "Failure", "two below one", "Expected: true, Actual: 0 at FALSE+1^QTTEXT"},
      // The place is the line that made the assertion.
      {"NESTED^QTTEXT", 1, 1, 0, "Failure", "in a helper", "Expected: 2, Actual: 1 at HELPER+1^QTTEXT"},
      {"BIG^QTTEXT", 1, 0, 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, as all rows share the same checks.
    SCOPED_TRACE(c.argument);
    const QString argument = QString::fromLatin1(c.argument);
    const TagResult r = engine->Next(argument, true);
    EXPECT_EQ(r.tests, c.tests);
    EXPECT_EQ(r.failures, c.failures);
    EXPECT_EQ(r.errors, c.errors);
    // A tag without failure or error leaves no row, so there is nothing to index and the remaining
    // checks are passed over.
    if (!c.type) {
      EXPECT_TRUE(r.rows.isEmpty());
      continue;
    }
    ASSERT_EQ(r.rows.size(), 1);
    // A row belongs to the tag that was asked for, even when the trouble arose elsewhere: the
    // error in SETUP^QTSETERR is filed under SKIPPED, and the failure in HELPER under NESTED. The
    // place itself is in the message or the extra text.
    EXPECT_EQ(r.rows[0].tag + "^" + r.rows[0].routine, argument);
    EXPECT_EQ(r.rows[0].errorType, QString::fromLatin1(c.type));
    // Only the start is compared, so the table can end an M error at its mnemonic, such as
    // %GTM-E-DIVZERO, and leave out the wording M adds after it.
    EXPECT_TRUE(r.rows[0].message.startsWith(QString::fromLatin1(c.message)))
        << r.rows[0].message.toStdString();
    EXPECT_EQ(r.rows[0].extra, QString::fromLatin1(c.extra));
  }
  // Failed assertions, M errors and a tag that kills every local all leave the process usable; one
  // start serves the whole table.
  EXPECT_EQ(engine->process().starts(), 1);
}

// LEAVE^QTLEAK leaves a local and an open transaction, prints lines shaped like the driver's own
// and reads from the input. CHECK^QTLEAK then has to run on the same engine, because a new process
// would have none of this state and the test would prove nothing.
TEST_F(GtmEngineTest, TagStateDoesNotReachTheNextTag) {
  auto engine = NewEngine();
  // M itself refuses to quit a tag with its transaction open.
  const TagResult leave = engine->Next(QStringLiteral("LEAVE^QTLEAK"), true);
  // The assertion made before the error still counts, so the tag reports one test beside its one
  // error.
  EXPECT_EQ(leave.tests, 1);
  EXPECT_EQ(leave.errors, 1);
  ASSERT_EQ(leave.rows.size(), 1);
  EXPECT_TRUE(leave.rows[0].message.contains(QStringLiteral("%GTM-E-TPQUIT")))
      << leave.rows[0].message.toStdString();
  const TagResult check = engine->Next(QStringLiteral("CHECK^QTLEAK"), true);
  EXPECT_EQ(check.tests, 3);
  EXPECT_EQ(check.failures, 0) << (check.rows.isEmpty() ? "" : check.rows[0].message.toStdString());
  // Still the first process: the state was cleared between the tags, not lost in a restart.
  EXPECT_EQ(engine->process().starts(), 1);
}

// LOOP^QTSTOP never returns, so only the engine's time limit can end it. The limit is one second
// here to keep the test short.
TEST_F(GtmEngineTest, OverrunningTagIsStoppedAndTheNextStillRuns) {
  auto engine = NewEngine(milliseconds(1000));
  const auto started = std::chrono::steady_clock::now();
  const TagResult loop = engine->Next(QStringLiteral("LOOP^QTSTOP"), false);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(loop.errors, 1);
  ASSERT_EQ(loop.rows.size(), 1);
  EXPECT_EQ(loop.rows[0].errorType, QStringLiteral("Error"));
  EXPECT_EQ(loop.rows[0].message, QStringLiteral("Time limit of 1 seconds exceeded: the tag was stopped"));
  // A wide bound, ten times the limit, that a slow machine should still meet; it shows that the
  // limit was enforced without testing its precision.
  EXPECT_LT(took, std::chrono::seconds(10));

  const TagResult after = engine->Next(QStringLiteral("AFTER^QTSTOP"), false);
  EXPECT_EQ(after.tests, 1);
  EXPECT_EQ(after.errors, 0);
  // The overrunning process is given up with its tag, and the next call starts a second one.
  EXPECT_EQ(engine->process().starts(), 2);
}

// HALT ends M without an answer from the driver. The engine reports this as an error of the tag
// instead of throwing, and the next tag gets a new process.
TEST_F(GtmEngineTest, TagThatEndsTheProcessIsAnError) {
  auto engine = NewEngine();
  const TagResult halt = engine->Next(QStringLiteral("HALT^QTSTOP"), false);
  EXPECT_EQ(halt.errors, 1);
  ASSERT_EQ(halt.rows.size(), 1);
  EXPECT_TRUE(halt.rows[0].message.startsWith("the M process ended while running the tag"))
      << halt.rows[0].message.toStdString();
  EXPECT_EQ(engine->Next(QStringLiteral("AFTER^QTSTOP"), false).tests, 1);
  EXPECT_EQ(engine->process().starts(), 2);
}

// Unlike the HALT case, the process dies while no tag is running. The loss must therefore not be
// charged to the next tag, which has to pass without an error on a second process.
TEST_F(GtmEngineTest, ProcessGoneBetweenTagsIsReplacedBeforeTheTag) {
  auto engine = NewEngine();
  ASSERT_EQ(engine->Next(QStringLiteral("AFTER^QTSTOP"), false).tests, 1);
  const qint64 pid = engine->process().pid();
  // Must hold before the signal is sent: kill with 0 or a negative number addresses whole groups
  // of processes, including the one running the tests.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
  // Wait until it is a zombie or gone: it no longer reads its input.
  for (int i = 0; i < 200 && ::kill(pid_t(pid), 0) == 0; ++i) {
    // Signal 0 still succeeds for a zombie, so the loop condition alone would not notice an ended
    // child that has not been reaped. In the stat file the state follows the closing parenthesis
    // of the program name, hence ") Z ". The wait ends after 200 rounds of 10 ms, about two
    // seconds.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const TagResult r = engine->Next(QStringLiteral("AFTER^QTSTOP"), false);
  EXPECT_EQ(r.tests, 1);
  EXPECT_EQ(r.errors, 0) << (r.rows.isEmpty() ? "" : r.rows[0].message.toStdString());
  EXPECT_EQ(engine->process().starts(), 2);
}

// An empty argument is accepted, unlike the malformed ones refused below: it gives zero counts and
// no rows, and does not even start an M process.
TEST_F(GtmEngineTest, ClosingCallRunsNothing) {
  auto engine = NewEngine();
  const TagResult r = engine->Next(QString(), true);
  EXPECT_EQ(r.tests + r.failures + r.errors, 0);
  EXPECT_TRUE(r.rows.isEmpty());
  EXPECT_EQ(engine->process().starts(), 0);
}

TEST_F(GtmEngineTest, ArgumentsThatAreNotATagOfTheFolderRunNothing) {
  QTemporaryDir scratch;
  const QString marker = scratch.filePath(QStringLiteral("ran"));
  // An M command that would create the marker file through the shell. Spliced into several
  // arguments, it turns any execution of their text into something the test can see.
  const QString touch = QStringLiteral(" ZSYSTEM \"touch %1\"").arg(marker);
  auto engine = NewEngine();
  const QString refused[] = {
      "ADD^QDMATH" + touch,
      "ADD" + touch + "^QDMATH",
      "ADD^QDMATH\nR ADD QDMATH 0 0",
      "X ZSYSTEM \"touch " + marker + "\"",
      "ADD^QDMATH^X",
      "ADD",
      "^QDMATH",
      "ADD^",
      "NOSUCH^QDMATH",
      "HALF^NOSUCH",
      "EQ^QASSERT",
      "QDRIVER^QDRIVER",
      "ADD^../routines/QDMATH",
      "@X^QDMATH",
      "ADD^%XCMD",
      " ADD^QDMATH",
  };
  for (const QString& argument : refused) {
    // The list covers injected commands, a line break, missing or surplus parts, indirection,
    // paths, unknown labels and routines, and the engine's own routines. Each must throw, whereas
    // Load answers an unknown routine with a line.
    EXPECT_THROW(engine->Next(argument, true), quillet::Exception) << argument.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(marker));
  // Refusal comes before the process is started, so none of the arguments reached M.
  EXPECT_EQ(engine->process().starts(), 0);
}

// Two versions of one routine run on a single connection. The first T1 compares 1 with 1 and
// passes; the second compares 1 with 2, so a failure proves that the new source was linked, and
// the added T2 must be found as well.
TEST_F(GtmEngineTest, EditedSourceIsUsedByTheSameConnection) {
  const QString path = QDir(RoutinesDir()).filePath(QStringLiteral("QTEDIT.m"));
  WriteFile(path, "QTEDIT ;edited between runs\n Q\nT1 ;test:\n D EQ^QASSERT(1,1) Q\n");
  auto engine = NewEngine();
  EXPECT_EQ(engine->Next(QStringLiteral("T1^QTEDIT"), true).failures, 0);

  WriteFile(path, "QTEDIT ;edited between runs\n Q\nT1 ;test:\n D EQ^QASSERT(1,2) Q\n"
                  "T2 ;test: new\n D TRUE^QASSERT(1),TRUE^QASSERT(1) Q\n");
  // Make sure the source looks newer than its object whatever the clock's
  // resolution.
  QFile f(path);
  // The file is opened because setFileTime works on an open file.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
  f.close();
  EXPECT_EQ(engine->Next(QStringLiteral("T1^QTEDIT"), true).failures, 1);
  EXPECT_EQ(engine->Next(QStringLiteral("T2^QTEDIT"), true).tests, 2);
  // The edited routine was linked again inside the running process, without a restart.
  EXPECT_EQ(engine->process().starts(), 1);
}

TEST_F(GtmEngineTest, SourceLinesAreReadAsTheListingReadsThem) {
  // Windows-1252 bytes (not UTF-8) and a CRLF line end, as an editor may leave them.
  WriteFile(QDir(RoutinesDir()).filePath(QStringLiteral("QTANSI.m")),
            "QTANSI ;caf\xe9 \x80\r\n Q\r\nT1 ;test: na\xefve\r\n D TRUE^QASSERT(1) Q\r\n");
  auto engine = NewEngine();
  const QList<TestListLine> listed = engine->Load(QStringLiteral("QTANSI"));
  // Listing must cope with the same bytes, although only the text from Source is compared in full
  // below.
  ASSERT_FALSE(listed.isEmpty());
  const RoutineText text = engine->Source(QStringLiteral("QTANSI"));
  ASSERT_TRUE(text.found);
  // Byte E9 becomes é, byte 80 becomes the euro sign, which Latin-1 would not give, and the CR of
  // each line end is dropped.
  EXPECT_EQ(text.lines, (QStringList{QStringLiteral("QTANSI ;caf\u00e9 \u20ac"), QStringLiteral(" Q"),
                                     QStringLiteral("T1 ;test: na\u00efve"), QStringLiteral(" D TRUE^QASSERT(1) Q")}));
}

// SET^QTSHARE stores its process number in a global, and GET^QTSHARE on the other engine asserts
// that the global exists and holds a number other than its own. Together these show shared data
// and separate processes.
TEST_F(GtmEngineTest, ConnectionsHaveTheirOwnProcessAndShareGlobals) {
  auto a = NewEngine();
  auto b = NewEngine();
  // SET makes no assertion, so a successful run counts zero tests.
  EXPECT_EQ(a->Next(QStringLiteral("SET^QTSHARE"), true).tests, 0);
  const TagResult seen = b->Next(QStringLiteral("GET^QTSHARE"), true);
  EXPECT_EQ(seen.tests, 2);
  EXPECT_EQ(seen.failures, 0) << (seen.rows.isEmpty() ? "" : seen.rows[0].message.toStdString());
  EXPECT_NE(a->process().pid(), b->process().pid());
}

TEST_F(GtmEngineTest, ConnectionsRunAtTheSameTimeWithoutMixingAnswers) {
  struct Worker {
    std::unique_ptr<GtmEngine> engine;
    int tests = 0, failures = 0, errors = 0;
  };
  // Sized once and not changed afterwards, since the threads hold references to its elements. Each
  // thread writes only to its own worker, and the sums are read after the joins, so no lock is
  // needed.
  std::vector<Worker> workers(4);
  for (Worker& w : workers) w.engine = NewEngine();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads run.
    threads.emplace_back([&w = workers[i], i] {
      // Each connection runs its own mix, so a crossed answer shows in the sums.
      const QString tag = i % 2 ? QStringLiteral("ADD^QDMATH") : QStringLiteral("DIVIDE^QDMATH");
      for (int n = 0; n < 25; ++n) {
        const TagResult r = w.engine->Next(tag, true);
        w.tests += r.tests;
        w.failures += r.failures;
        w.errors += r.errors;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < workers.size(); ++i) {
    SCOPED_TRACE(i);
    // Odd workers run ADD, with 3 assertions and no failure: 25 runs give 75 and 0. Even ones run
    // DIVIDE, with 2 assertions and one failure: 50 and 25. A single swapped answer would shift
    // the sums of both workers.
    EXPECT_EQ(workers[i].tests, i % 2 ? 75 : 50);
    EXPECT_EQ(workers[i].failures, i % 2 ? 0 : 25);
    EXPECT_EQ(workers[i].errors, 0);
    EXPECT_EQ(workers[i].engine->process().starts(), 1);
  }
}

// Each round creates a workspace on the same folder and ends it before the next begins, as a
// folder cannot be held twice. GET in the second round passes only if the global set in the first
// was kept on disk and was written by another process.
TEST_F(GtmEngineTest, WorkFolderKeepsGlobalsAcrossServers) {
  QTemporaryDir work;
  QString error;
  for (const char* tag : {"SET^QTSHARE", "GET^QTSHARE"}) {
    std::shared_ptr<const GtmWorkspace> ws =
        GtmWorkspace::Create(suite_->workspace()->install(), RoutinesDir(), work.path(), &error);
    ASSERT_TRUE(ws) << error.toStdString();
    // Declared after the workspace, so it is destroyed first and the M process is gone before the
    // round releases the folder.
    GtmEngine engine(ws, milliseconds(20000), nullptr);
    const TagResult r = engine.Next(QString::fromLatin1(tag), true);
    EXPECT_EQ(r.failures + r.errors, 0) << tag;
  }
}

// A second server on a named folder would swap the routines the first one
// runs: it is refused while the first holds the folder.
TEST_F(GtmEngineTest, AWorkFolderServesOneServerAtATime) {
  QTemporaryDir work;
  QString error;
  auto first = GtmWorkspace::Create(suite_->workspace()->install(), RoutinesDir(), work.path(), &error);
  ASSERT_TRUE(first) << error.toStdString();
  QTemporaryDir otherRoutines;
  // The second attempt names another, empty routines folder. Were it let through, it would take
  // away the routines that the first server still has to run.
  EXPECT_FALSE(GtmWorkspace::Create(suite_->workspace()->install(), otherRoutines.path(), work.path(), &error));
  EXPECT_TRUE(error.contains("in use by another server")) << error.toStdString();
  GtmEngine engine(std::shared_ptr<const GtmWorkspace>(std::move(first)), milliseconds(20000), nullptr);
  // The tag is found only while the folder still serves the first server's routines, so the
  // refused attempt changed nothing.
  EXPECT_EQ(engine.Next(QStringLiteral("SET^QTSHARE"), true).errors, 0) << "the first server's routines stay";
}

// Uses a workspace of its own, which can be ended inside the test while the suite's shared one
// stays in use.
TEST_F(GtmEngineTest, AKilledProcessLeavesNoSharedMemoryOnceTheServerEnds) {
  QString error;
  std::shared_ptr<const GtmWorkspace> ws =
      GtmWorkspace::Create(suite_->workspace()->install(), RoutinesDir(), QString(), &error);
  ASSERT_TRUE(ws) << error.toStdString();
  auto engine = std::make_unique<GtmEngine>(ws, milliseconds(20000), nullptr);
  const TagResult r = engine->Next(QStringLiteral("SET^QTSHARE"), true);
  ASSERT_EQ(r.failures + r.errors, 0);
  const qint64 pid = engine->process().pid();
  ASSERT_GT(pid, 0);
  // Without this check the last one could pass simply because no segment had ever been made.
  ASSERT_FALSE(SharedMemoryMadeBy(pid).isEmpty()) << "the M process opened the database";
  // SIGKILL cannot be caught, so M has no chance to release its shared memory itself.
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  // The engine holds a share of the workspace, so it has to go first; only then does resetting ws
  // drop the last reference and end the workspace.
  engine.reset();
  ws.reset();
  const QStringList left = SharedMemoryMadeBy(pid);
  EXPECT_TRUE(left.isEmpty()) << "shared memory left behind: " << left.join(' ').toStdString();
}

// One accepted section and a set of refused ones, each wrong in a single respect. Every message
// starts with the path of the offending key, as in "engine.environment.N:", so a user can find the
// entry.
TEST(GtmEngineSettings, ReadsTheConfigSection) {
  struct Case {
    const char* json;
    const char* error;  // start of the message, or null when it is accepted
  } cases[] = {
      {R"({"kind":"gtm","delimiter":"~~^~~","routines":"r","tagTimeLimit":0.5})", nullptr},
      {R"({"kind":"gtm"})", "engine.routines:"},
      {R"({"kind":"gtm","routines":""})", "engine.routines:"},
      {R"({"kind":"gtm","routines":"r","tagTimeLimit":0})", "engine.tagTimeLimit:"},
      {R"({"kind":"gtm","routines":"r","tagTimeLimit":"5"})", "engine.tagTimeLimit:"},
      {R"({"kind":"gtm","routines":"r","gtmDist":7})", "engine.gtmDist:"},
      {R"({"kind":"gtm","routines":"r","routine":"x"})", "engine.routine: unknown key"},
      {R"({"kind":"gtm","routines":"r","databaseCopy":"server"})", "engine.databaseCopy: needs \"globalDirectory\""},
      {R"({"kind":"gtm","routines":"r","writableRegions":"DEFAULT"})", "engine.writableRegions: expected a list"},
      {R"({"kind":"gtm","routines":"r","environment":{"A B":"x"}})", "engine.environment.A B:"},
      {R"({"kind":"gtm","routines":"r","environment":{"N":1}})", "engine.environment.N:"},
      {R"({"kind":"gtm","routines":"r","passEnvironment":["gtm_dist"]})", "engine.passEnvironment: gtm_dist is set by the engine"},
      {R"j({"kind":"gtm","routines":"r","routinePath":"/tmp(/nonexistent-src)"})j", "engine.routinePath: the source folder"},
      {R"({"kind":"gtm","routines":"r","routinePath":7})", "engine.routinePath:"},
      {R"({"kind":"gtm","routines":"r","globalDirectory":"/nonexistent.gld"})", "engine.globalDirectory: /nonexistent.gld does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // New for each row, so that no value read from an earlier section can carry over.
    GtmEngineSettings s;
    QString error;
    const bool ok = ReadGtmEngineSettings(QJsonDocument::fromJson(c.json).object(),
                                          QStringLiteral("/cfg"), &s, &error);
    if (!c.error) {
      EXPECT_TRUE(ok) << error.toStdString();
      // The relative folder "r" is resolved against the "/cfg" passed in, and the limit of 0.5
      // seconds is kept as 500 milliseconds.
      EXPECT_EQ(s.routinesDir, QStringLiteral("/cfg/r"));
      EXPECT_EQ(s.tagTimeLimit, milliseconds(500));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.error))) << error.toStdString();
    }
  }
}

// $ZROUTINES syntax: object folders with their sources, folders alone,
// libraries and auto-relink marks, read and written back; anything that does
// not exist or does not parse is refused with what is wrong.
TEST(GtmRoutinePath, ReadsZroutinesSyntax) {
  QTemporaryDir top;
  // The folders and the library have to exist, as the parser refuses names that do not. The names
  // are relative and are resolved against the temporary folder.
  for (const char* dir : {"o", "r1", "r2", "both", "o2"}) QDir(top.path()).mkpath(QLatin1String(dir));
  WriteFile(top.filePath("lib.so"), "");
  QList<RoutinePathEntry> path;
  QString error;
  ASSERT_TRUE(ParseRoutinePath(QStringLiteral(" o( r1  r2 ) both lib.so o2*(r1)"), top.path(), &path, &error))
      << error.toStdString();
  ASSERT_EQ(path.size(), 4);
  EXPECT_EQ(path[0].objects, top.filePath("o"));
  EXPECT_EQ(path[0].sources, (QStringList{top.filePath("r1"), top.filePath("r2")}));
  // A folder without parentheses serves as its own source folder.
  EXPECT_EQ(path[1].sources, QStringList{top.filePath("both")});
  EXPECT_TRUE(path[2].library);
  EXPECT_TRUE(path[3].autoRelink);
  // Writing back gives a normal form: absolute paths, single blanks and no padding inside the
  // parentheses, while the auto-relink star is kept.
  EXPECT_EQ(RoutinePathText(path), QStringLiteral("%1(%2 %3) %4 %5 %6*(%2)")
                                       .arg(top.filePath("o"), top.filePath("r1"), top.filePath("r2"),
                                            top.filePath("both"), top.filePath("lib.so"), top.filePath("o2")));
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {{"", "empty"},           {"o(r1", "is not closed"},       {"o)", "without its"},
               {"o(r1)x", "must follow"}, {"missing", "does not exist"}, {"o(missing)", "source folder"},
               {"none.so", "library"},  {"o((r1))", "inside a source list"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QList<RoutinePathEntry> bad;
    EXPECT_FALSE(ParseRoutinePath(QString::fromLatin1(c.text), top.path(), &bad, &error));
    // Each message must name the config key and also describe the particular mistake, so that one
    // general refusal could not satisfy all the rows.
    EXPECT_TRUE(error.startsWith("engine.routinePath: ") && error.contains(QLatin1String(c.says)))
        << error.toStdString();
  }
}

TEST(GtmInstallSearch, PicksTheNewestDebianVersionOrSaysWhatIsMissing) {
  QTemporaryDir root;
  // Makes a stand-alone imitation of an installation: a version folder holding executable stubs of
  // the two programs. The search can then be tested where GT.M is absent.
  auto fake = [&](const QString& version) {
    QDir().mkpath(root.filePath(version));
    for (const char* program : {"mumps", "mupip"}) {
      const QString path = root.filePath(version + "/" + program);
      WriteFile(path, "#!/bin/sh\n");
      QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  };
  // Put the caller's gtm_dist back afterwards: later tests may need it.
  const QByteArray saved = qgetenv("gtm_dist");
  // Asked separately because qgetenv returns an empty value both for an unset variable and for one
  // set to nothing.
  const bool hadSaved = qEnvironmentVariableIsSet("gtm_dist");
  // Restoring in a destructor also covers the early return of a failed ASSERT.
  struct Restore {
    QByteArray value;
    bool set;
    ~Restore() { set ? qputenv("gtm_dist", value) : qunsetenv("gtm_dist"); }
  } restore{saved, hadSaved};
  // A value from the caller's environment would otherwise decide the search before the temporary
  // root is looked at.
  qunsetenv("gtm_dist");
  GtmInstall install;
  QString error;
  EXPECT_FALSE(FindGtm(QString(), &install, &error, root.path()));
  EXPECT_TRUE(error.contains(QStringLiteral("fis-gtm"))) << error.toStdString();

  fake(QStringLiteral("V6.3-014_x86_64"));
  fake(QStringLiteral("V7.0-005_x86_64"));
  // Version parts must be compared as numbers: as plain text "V7.0" would sort after "V10.0" and
  // the older version would win. V11.0 is newer still but is passed over because its folder holds
  // no programs.
  fake(QStringLiteral("V10.0-001_x86_64"));
  QDir().mkpath(root.filePath(QStringLiteral("V11.0-000_x86_64")));  // no programs in it
  ASSERT_TRUE(FindGtm(QString(), &install, &error, root.path())) << error.toStdString();
  EXPECT_EQ(install.dist, root.filePath(QStringLiteral("V10.0-001_x86_64")));

  // A folder named in the configuration is binding. When it has no programs the search fails and
  // does not fall back to the usable V10.0.
  EXPECT_FALSE(FindGtm(root.filePath(QStringLiteral("V11.0-000_x86_64")), &install, &error, root.path()));
  EXPECT_TRUE(error.contains(QStringLiteral("configured folder"))) << error.toStdString();

  // The environment variable takes precedence over the newest version: V6.3 is chosen although
  // V10.0 is present.
  qputenv("gtm_dist", root.filePath(QStringLiteral("V6.3-014_x86_64")).toLocal8Bit());
  ASSERT_TRUE(FindGtm(QString(), &install, &error, root.path()));
  EXPECT_EQ(install.dist, root.filePath(QStringLiteral("V6.3-014_x86_64")));
}

TEST(GtmEngineFactory, MissingRoutinesFolderIsReportedAtStartUp) {
  GtmInstall install;
  QString error;
  // Checked first because the factory also looks for GT.M; without it the error would concern the
  // installation and not the routines folder.
  if (!FindGtm(QString(), &install, &error)) GTEST_SKIP() << "GT.M is not installed here: " << error.toStdString();
  GtmEngineSettings settings;
  settings.routinesDir = QStringLiteral("/nonexistent/routines");
  // The factory returns null when it is created, so a wrong path shows at start-up and not at the
  // first tag, and the message names the folder.
  EXPECT_EQ(CreateGtmEngineFactory(settings, nullptr, &error), nullptr);
  EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/routines"))) << error.toStdString();
}

}  // namespace
}  // namespace quillet::devserver
