// quillet-devserver on the GT.M engine, end to end over loopback: the demo
// routines listed and run by real M. Skipped, saying why, only where GT.M is
// not installed.

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "devserver/devserver_client_testing.h"
#include "devserver/gtm/gtm_install.h"
#include "testsupport/devserver_process.h"
#include "testsupport/test_files.h"
#include "testsupport/text_output.h"

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;
using quillet::testsupport::DevServerProgram;
using quillet::testsupport::MinimalConfig;

// Serves both as the server's configured delimiter and as the second argument with which a client
// asks for this style in a single call.
const QString kTilde = QStringLiteral("~~^~~");

using quillet::testsupport::LinesText;

// The delimiter is the server's setting; the tests still choose the style of each NEXT call by
// passing or omitting the second argument.
QJsonObject GtmConfig(const QString& delimiter) {
  QJsonObject config = MinimalConfig();
  config["engine"] = QJsonObject{{"kind", "gtm"},
                                 {"delimiter", delimiter},
                                 {"routines", QStringLiteral(QUILLET_SOURCE_DIR "/demo/routines")},
                                 {"tagTimeLimit", 5}};
  // Record 1 is the group that the GROUP LOAD test asks for, and the order of its ROUTINE entries
  // is the order in which that test expects the routines.
  config["ledgra"] = QJsonDocument::fromJson(R"({"files": [
    {"number": "17.9001", "name": "QUILLET TEST GROUP",
     "fields": [
       {"number": ".01", "name": "NAME", "maxLength": 30},
       {"number": "1", "name": "ROUTINE", "type": "multiple",
        "subfile": {"number": "17.90011", "name": "ROUTINE",
                    "fields": [{"number": ".01", "name": "ROUTINE", "maxLength": 31}]}}],
     "xrefs": [{"name": "B", "field": ".01"}],
     "records": [{"ien": 1, ".01": "DEMO GROUP",
                  "1": [{"ien": 1, ".01": "QDMATH"}, {"ien": 2, ".01": "QDERROR"}]}]}]})")
                         .object();
  return config;
}

class GtmDevServerTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests themselves need no check for
  // GT.M.
  void SetUp() override {
    GtmInstall install;
    QString error;
    if (!FindGtm(QString(), &install, &error)) {
      GTEST_SKIP() << "GT.M is not installed here: " << error.toStdString();
    }
  }

  // The order matters: the port is known once the server has started, and the context is created
  // on a connection that has signed on.
  void Open(TestClient& c, DevServer& server, const QString& delimiter) {
    ASSERT_TRUE(server.Start(GtmConfig(delimiter)));
    c.Connect(server.Port());
    ASSERT_EQ(c.SignOn().value(0), "1") << server.Output().toStdString();
    ASSERT_EQ(c.CreateContext("QVQUILLET"), "1");
  }
};

TEST_F(GtmDevServerTest, ListsAndRunsDemoRoutinesInBothDelimiterStyles) {
  DevServer server;
  TestClient c;
  Open(c, server, kTilde);

  // The first line stands for the routine itself and has an empty tag field; one line for each
  // test tag follows.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST LOAD", {"QDTEXT"})),
            LinesText({"QDTEXT^^Demo: string functions^1",
                       "QDTEXT^PIECE^takes fields apart with $PIECE",
                       "QDTEXT^CASE^changes letter case with $TRANSLATE",
                       "QDTEXT^CARET^a failure whose message holds a caret",
                       "QDTEXT^JUSTIFY^pads numbers with $JUSTIFY"}));
  // An unknown routine is not a broker error: the answer is a single routine line with the reason
  // in place of the description.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST LOAD", {"NOSUCH"})),
            LinesText({"NOSUCH^^ROUTINE NAME NOT FOUND^1"}));

  // "~~^~~": a message holding "^" arrives whole.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST NEXT", {"CARET^QDTEXT", kTilde})),
            LinesText({"1~~^~~1~~^~~0",
                       "CARET^QDTEXT~~^~~Failure~~^~~fields 1 to 2 of a^b^c~~^~~"
                       "Expected: a^b, Actual: a^b^c at CARET+1^QDTEXT"}));
  // "^" for a client that did not ask for "~~^~~".
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST NEXT", {"PIECE^QDTEXT"})), LinesText({"2^0^0"}));
  // With "^" as delimiter, the caret in the location is sent as "~" (DIVIDE+2~QDMATH) so that it
  // does not split the field. The counts read 2 assertions, 1 failure, 0 errors.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST NEXT", {"DIVIDE^QDMATH"})),
            LinesText({"2^1^0", "DIVIDE^QDMATH^Failure^9\\2 rounds down^Expected: 5, Actual: 4 at DIVIDE+2~QDMATH"}));

  const QStringList error = c.Lines("utQUILLET-TEST NEXT", {"UNDEF^QDERROR", kTilde});
  ASSERT_EQ(error.size(), 2);
  // An M error is counted in the third number, apart from failures; no assertion was counted
  // before it.
  EXPECT_EQ(error[0], "1~~^~~0~~^~~1");
  EXPECT_EQ(error[1], "UNDEF^QDERROR~~^~~Error~~^~~150373850,UNDEF+3^QDERROR,%GTM-E-UNDEF, "
                      "Undefined local variable: UNSET");

  // The empty argument is the closing call, which runs no tag and answers with zero counts.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST NEXT", {"", kTilde})), LinesText({"0~~^~~0~~^~~0"}));
  c.Disconnect();
  server.Stop();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output().toStdString();
}

TEST_F(GtmDevServerTest, GroupListsItsRoutines) {
  DevServer server;
  TestClient c;
  Open(c, server, QStringLiteral("^"));
  const QStringList lines = c.Lines("utQUILLET-TEST GROUP LOAD", {"1"});
  QStringList routineLines;
  // A routine line is known by its empty second piece: "QDMATH^^Demo..." is kept, a line with a
  // tag there is not.
  for (const QString& line : lines) {
    if (line.section('^', 1, 1).isEmpty()) routineLines << line;
  }
  EXPECT_EQ(LinesText(routineLines), LinesText({"QDMATH^^Demo: arithmetic, with a failing assertion",
                                                "QDERROR^^Demo: M errors inside tests"}));
  // Two routine lines and seven tag lines, which shows that the tags of both routines came along.
  EXPECT_EQ(lines.size(), 2 + 4 + 3);
}

TEST_F(GtmDevServerTest, NextWithMCodeIsRefusedAndRunsNothing) {
  QTemporaryDir scratch;
  const QString marker = scratch.filePath("ran");
  DevServer server;
  TestClient c;
  Open(c, server, kTilde);
  // The first and third arguments hide the extra text in the routine part, the second in the label
  // part. Each has exactly one caret, so the count of parts alone does not refuse them.
  for (const QString& argument :
       {QString("ADD^QDMATH ZSYSTEM \"touch %1\"").arg(marker),
        QString("X ZSYSTEM \"touch %1\"^QDMATH").arg(marker), QString("ADD^QDMATH\r\nQ")}) {
    EXPECT_THROW(c.Call("utQUILLET-TEST NEXT", {argument, kTilde}), EBrokerError)
        << argument.toStdString();
  }
  // ZSYSTEM runs a shell command, so the marker file would exist if M had executed either of the
  // first two arguments.
  EXPECT_FALSE(QFileInfo::exists(marker));
  // The connection goes on working.
  EXPECT_EQ(LinesText(c.Lines("utQUILLET-TEST NEXT", {"ADD^QDMATH", kTilde})), LinesText({"3~~^~~0~~^~~0"}));
}

// Each case spoils one setting of an otherwise working config, so the message can be traced to
// that key. The temporary folder exists but holds no GT.M, which makes it a wrong gtmDist.
TEST_F(GtmDevServerTest, StartUpSaysWhatIsMissing) {
  QTemporaryDir dir;
  struct Case {
    const char* key;
    QString value;
    const char* says;
  } cases[] = {
      {"routines", dir.filePath("no-such-folder"), "does not exist"},
      {"gtmDist", dir.path(), "GT.M was not found"},
  };
  for (const Case& k : cases) {
    QJsonObject config = GtmConfig(QStringLiteral("^"));
    QJsonObject engine = config["engine"].toObject();
    engine[k.key] = k.value;
    config["engine"] = engine;
    const QString path = dir.filePath("config.json");
    ASSERT_TRUE(quillet::testsupport::WriteTestFile(path, QJsonDocument(config).toJson()));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, so a port in use cannot be the cause of the failed
    // start.
    p.start(DevServerProgram(), {"--config", path, "--listen", "127.0.0.1:0"});
    // The program has to exit by itself; a server that came up in spite of the bad setting would
    // run into this time limit.
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_NE(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromLatin1(k.says))) << out.toStdString();
    EXPECT_FALSE(out.contains("listening on")) << out.toStdString();
  }
}

}  // namespace
}  // namespace quillet::devserver::testing
