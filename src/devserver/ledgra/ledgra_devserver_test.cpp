// The database procedures through a running devserver and the client's own
// transport: list parameters with quoted keys, empty values that travel as
// the character 1, both connection styles, and a filed group that the test
// framework then lists.

#include "devserver/devserver_client_testing.h"
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "testsupport/devserver_process.h"
#include "testsupport/test_files.h"
#include "testsupport/text_output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;
using quillet::testsupport::MinimalConfig;

using quillet::testsupport::LinesText;

// Built anew for each call, so a test may change its copy, as the shared data file test does.
QJsonObject ConfigWithStore() {
  QJsonObject config = MinimalConfig();
  config.insert(QStringLiteral("ledgra"), ledgra_test::ConfigSection());
  return config;
}

// One call whose parameters are lists of (key, value), keys written as the
// client's components write them; a literal parameter is a plain QString.
struct Param {
  // Read only when isList is false; `list` is read only when it is true.
  QString literal;
  QList<QPair<QString, QString>> list;
  bool isList = false;
};
// Quoted() is applied to the keys only; values go out as given. A list whose keys are plain line
// numbers, as the filer takes, is built by hand instead.
Param List(std::initializer_list<std::pair<const char*, QString>> entries) {
  Param p;
  p.isList = true;
  for (const auto& e : entries) p.list.append({ledgra_test::Quoted(QString::fromUtf8(e.first)), e.second});
  return p;
}
Param Literal(const QString& text) { return Param{text, {}, false}; }

// The position in `params` becomes the parameter's index in the call. The reply is split into
// lines so that tests can compare it line by line.
QStringList CallLedgra(TestClient& c, const QString& name, const QList<Param>& params) {
  TParams tp;
  for (int i = 0; i < params.size(); ++i) {
    if (params[i].isList) {
      tp[i]->SetPType(TParamType::list);
      for (const auto& [key, value] : params[i].list) tp[i]->Mult()->SetMultArray(key, value);
    } else {
      tp[i]->SetPType(TParamType::literal);
      tp[i]->SetValue(params[i].literal);
    }
  }
  return TestClient::SplitLines(c.CallWith(name, tp));
}

// The installed demo keeps what its users file in their state folder, not in
// the installed folder (which the package owns and a user cannot write).
TEST(LedgraDemo, TheInstalledDemoFilesIntoTheUsersStateFolder) {
  // Holds both the installed folder and the state folder, so the test leaves nothing behind.
  QTemporaryDir dir;
  const QString installed = dir.filePath("share/quillet/demo");
  ASSERT_TRUE(QDir().mkpath(installed));
  ASSERT_TRUE(QFile::copy(testsupport::SourcePath("demo/demo.json"), installed + "/demo.json"));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUILLET_DEMO_DIR", installed);
  // Keeps the server away from the real state folder of whoever runs the test.
  env.insert("XDG_STATE_HOME", dir.filePath("state"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // Port 0 lets the system choose a free port; the real one is read from the output below.
  p.start(testsupport::DevServerProgram(), {"--demo", "--listen", "127.0.0.1:0"});
  QByteArray out;
  const QRegularExpression listening("^listening on 127.0.0.1:(\\d+)$", QRegularExpression::MultilineOption);
  // Up to 200 waits of 50 ms, about ten seconds, with an early end when the line arrives or the
  // server exits. Output is gathered across the rounds, as the line may come in pieces.
  for (int i = 0; i < 200 && !listening.match(QString::fromUtf8(out)).hasMatch() && p.state() != QProcess::NotRunning; ++i) {
    p.waitForReadyRead(50);
    out += p.readAll();
  }
  const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
  ASSERT_TRUE(m.hasMatch()) << out.toStdString();
  {
    // In a block of its own, so the client is gone before the server is told to stop.
    TestClient c;
    c.Connect(quint16(m.captured(1).toUInt()));
    ASSERT_EQ(c.SignOn("DEMO", "DEMO1!").value(0), "1");
    Param lines;
    lines.isList = true;
    // File, field, entry and value, parted by "^". "+1," stands for an entry yet to be made.
    lines.list = {{"1", "17.9001^.01^+1,^STATE TESTS"}};
    EXPECT_EQ(CallLedgra(c, "QPL FILER", {Literal("ADD"), lines, Literal("")}).value(0), "[Data]");
  }
  p.terminate();
  p.waitForFinished(10000);
  QFile filed(dir.filePath("state/quillet/ledgra-data.json"));
  ASSERT_TRUE(filed.open(QIODevice::ReadOnly)) << out.toStdString();
  EXPECT_TRUE(filed.readAll().contains("STATE TESTS"));
  // Hidden files are listed too, so a stray lock or temporary file in the installed folder would
  // also fail this.
  EXPECT_EQ(QDir(installed).entryList(QDir::Files | QDir::Hidden), QStringList{"demo.json"});
}

// A second server on the same data file is refused at its start, so that its
// saves cannot erase the first one's filings.
TEST(LedgraDemo, ASecondServerOnTheSameDataFileIsRefused) {
  QTemporaryDir dir;
  QJsonObject config = ConfigWithStore();
  QJsonObject section = config.value("ledgra").toObject();
  // A relative name: the message expected at the end shows it resolved against the config's
  // folder.
  section.insert("dataFile", "shared-data.json");
  config.insert("ledgra", section);
  const QString path = dir.filePath("config.json");
  ASSERT_TRUE(testsupport::WriteTestFile(path, QJsonDocument(config).toJson()));
  // Lives to the end of the test, and with it the hold on the data file.
  DevServer first;
  ASSERT_TRUE(first.StartWithFile(path));
  QProcess second;
  // Port 0 again, so the two servers contend for the data file and not for a port.
  second.start(testsupport::DevServerProgram(), {"--config", path, "--listen", "127.0.0.1:0"});
  // A server that started normally would keep running and fail this wait after ten seconds.
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 2);
  EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                  .contains(dir.filePath("shared-data.json") + " is in use by another server"));
}

// The parameter is true for the callback connection style, false for the single one.
class LedgraDevServer : public ::testing::TestWithParam<bool> {};

// The steps build on each other: the seeded groups have numbers 1 to 3, so the one filed here
// becomes 4, and the later calls ask for it by that number.
TEST_P(LedgraDevServer, ListsFindsAndFilesInEitherStyle) {
  const bool callback = GetParam();
  DevServer server;
  ASSERT_TRUE(server.Start(ConfigWithStore()));
  TestClient c(/*backwardsCompatible=*/callback, /*oldConnectionOnly=*/callback);
  c.Connect(server.Port());
  ASSERT_EQ(c.SignOn().value(0), "1") << server.Output().toStdString();

  // The main window's lister: OPTIONS goes out empty.
  EXPECT_EQ(LinesText(CallLedgra(c, "QPL LISTER",
                                 {List({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"MAX", "*"},
                                        {"OPTIONS", ""}})})),
            LinesText({"BEGIN_IDVALUES", ".01^1", "ALPHA TESTS", "ALPINE TESTS", "BETA TESTS",
                       "END_IDVALUES", "BEGIN_IENs", "1", "2", "3", "END_IENs"}));
  // FROM and FROM,IEN name the last entry already seen, so the page starts after ALPHA TESTS. With
  // MAX 1 it holds ALPINE TESTS alone, and the MORE line gives the name and number from which the
  // next page would go on.
  EXPECT_EQ(LinesText(CallLedgra(c, "QPL LISTER",
                                 {List({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "P"},
                                        {"MAX", "1"}, {"FROM", "ALPHA TESTS"}, {"FROM,IEN", "1"},
                                        {"OPTIONS", ""}})})),
            LinesText({"[Misc]", "MORE^ALPINE TESTS^2", "[BEGIN_lqDATA]", "2^ALPINE TESTS",
                       "[END_lqDATA]"}));
  // Lower case "beta" finds BETA TESTS, entry 3. mid(4, 3) keeps just the block of entry numbers.
  EXPECT_EQ(CallLedgra(c, "QPL FINDER",
                       {List({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"VALUE", "beta"},
                              {"MAX", "*"}})})
                .mid(4, 3),
            (QStringList{"BEGIN_IENs", "3", "END_IENs"}));

  // A new group with two routines, then the test framework lists it.
  Param lines;
  lines.isList = true;
  // "+2,+1," names new entry 2 within new entry 1. The reply pairs these numbers with the ones
  // given out: group 1 became 4, and routines 2 and 3 became 1 and 2, counted within the group.
  lines.list = {{"1", "17.9001^.01^+1,^GAMMA TESTS"},
                {"2", "17.90011^.01^+2,+1,^ZZUTDEMO"},
                {"3", "17.90011^.01^+3,+1,^ZZUTNONE"}};
  EXPECT_EQ(LinesText(CallLedgra(c, "QPL FILER", {Literal("ADD"), lines, Literal("")})),
            LinesText({"[Data]", "1^4", "2^1", "3^2"}));
  ASSERT_EQ(c.CreateContext("QVQUILLET"), "1");
  const QStringList group = c.Lines("utQUILLET-TEST GROUP LOAD", {"4"});
  ASSERT_FALSE(group.isEmpty()) << server.Output().toStdString();
  // Both names were filed without complaint; that ZZUTNONE has no routine behind it shows only
  // when the group is loaded.
  EXPECT_TRUE(group.first().startsWith("ZZUTDEMO^")) << LinesText(group);
  EXPECT_TRUE(group.last().startsWith("ZZUTNONE^^ROUTINE NAME NOT FOUND")) << LinesText(group);

  // The reply gives the stored value first, then the text shown for it.
  EXPECT_EQ(LinesText(CallLedgra(c, "QPL VALIDATOR",
                                 {List({{"FILE", "17.9001"}, {"IENS", "1,"}, {"FIELD", "6"},
                                        {"VALUE", "7"}})})),
            LinesText({"[Data]", "7", "SEVEN"}));
  EXPECT_EQ(CallLedgra(c, "QPL GET DD HELP",
                       {List({{"FILE", "17.9001"}, {"FIELD", ".01"}, {"FLAGS", "?"}})})
                .value(1),
            "17.9001^.01^?^1");
  // Reads back the name of the group filed above, through the entry number from the filer's reply.
  EXPECT_EQ(CallLedgra(c, "QPL GETS ENTRY DATA",
                       {List({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"IENS", "4,"},
                              {"FLAGS", "IE"}, {"OPTIONS", "U"}})})
                .value(2),
            "GAMMA TESTS");
  c.Disconnect();
}

// Names the two runs Single and Callback, so a failure tells which style broke.
INSTANTIATE_TEST_SUITE_P(Styles, LedgraDevServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Callback" : "Single"; });

// The client connects but does not sign on. The refusal shows in `security`, not in the reply,
// which stays empty.
TEST(LedgraDevServerAccess, ProceduresNeedASignedOnSession) {
  DevServer server;
  ASSERT_TRUE(server.Start(ConfigWithStore()));
  TestClient c;
  c.Connect(server.Port());
  const QStringList reply =
      CallLedgra(c, "QPL LISTER", {List({{"FILE", "17.9001"}, {"FIELDS", ".01;"}})});
  EXPECT_TRUE(reply.isEmpty()) << LinesText(reply);
  EXPECT_FALSE(c.security.isEmpty());
}

TEST(LedgraDevServerAccess, ABrokenSectionStopsTheServerAtStart) {
  QJsonObject config = MinimalConfig();
  // "x" is not a file number, so ParseFile stops there and does not get as far as the missing
  // "fields".
  config.insert(QStringLiteral("ledgra"),
                QJsonObject{{"files", QJsonArray{QJsonObject{{"number", "x"}}}}});
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("config.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(config).toJson());
  // Closed first, so that the buffered text is in the file when the server reads it.
  file.close();
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(quillet::testsupport::DevServerProgram(),
                {"--config", file.fileName(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_NE(process.exitCode(), 0);
  const QString output = QString::fromUtf8(process.readAll());
  EXPECT_TRUE(output.contains("ledgra.files[0].number")) << output.toStdString();
  // The refusal has to come before the server announces a port.
  EXPECT_FALSE(output.contains("listening on")) << output.toStdString();
}

}  // namespace
}  // namespace quillet::devserver::testing
