// TRPCBroker without a server: construction defaults, setter rules, reply
// splitting, the connection list and the reset of the process-wide state.

#include <gtest/gtest.h>

#include "broker/broker_ui.h"
#include "broker/process_state.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/registry.h"
#include "wire/broker_error.h"
#include "wire/host_resolver.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"

namespace quillet {
namespace {

// The tests build brokers without a server and read their getters, so what they check is local
// state: registry settings, property rules and process-wide lists. A broker reads its settings
// while it is constructed, so a test writes the registry values first, then builds the broker, and
// afterwards puts back the values it changed. The later tests work on state that outlives a single
// broker, namely the connection list and the items ResetProcessState clears.
const QString kKey = QString::fromLatin1(kBrokerRegistryKey);

TEST(BrokerConstruction, DefaultsAreReadAndWrittenBack) {
  DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "ClearParameters");
  DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "Server");
  // Both stored values differ from what the end of the test puts back ("1" and "9200"), so a
  // broker that ignored the registry would fail here. The two deleted values cover the other path,
  // where the default is used.
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ClearResults", "0");
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ListenerPort", "9300");

  TRPCBroker b;
  EXPECT_TRUE(b.ClearParameters());
  EXPECT_FALSE(b.ClearResults());
  EXPECT_EQ(b.ListenerPort(), 9300);
  EXPECT_EQ(b.Server(), QString::fromLatin1(kDefaultServerHostName));
  EXPECT_EQ(b.RpcVersion(), "0");
  EXPECT_EQ(b.RPCTimeLimit(), 30);
  EXPECT_TRUE(b.KernelLogIn());
  EXPECT_EQ(b.ShowErrorMsgs(), semRaise);
  EXPECT_TRUE(b.IsBackwardCompatibleConnection());
  EXPECT_FALSE(b.Connected());
  EXPECT_EQ(b.Socket(), 0);
  EXPECT_EQ(b.BrokerVersion(), "QNJ*1.1*50");
  EXPECT_EQ(b.PulseInterval(), 81000);
  EXPECT_FALSE(b.PulseActive());
  // Missing values were written back for the next broker.
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kKey, "ClearParameters"), "1");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kKey, "Server"),
            QString::fromLatin1(kDefaultServerHostName));
  // Without these two writes, "0" and "9300" would stay in the registry and be picked up by the
  // next broker constructed.
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ClearResults", "1");
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ListenerPort", "9200");
}

// Numbers in the settings are checked against their range before use: one
// outside it is refused with a warning naming the key and the range, and the
// default stands.
TEST(BrokerConstruction, SettingsOutOfRangeAreRefusedNotUsed) {
  struct Case {
    const char* port;
    const char* maxReply;
    int wantPort;
    // The default is 256 shifted left by 20, which is 268435456 bytes. The type is 64 bits wide
    // because the upper limit, 1099511627776, does not fit in 32.
    qint64 wantMaxReply;
    const char* warned;  // "" for none
  };
  const Case cases[] = {
      {"9300", "1048576", 9300, 1048576, ""},
      {"99999", "", 9200, qint64(256) << 20, "ListenerPort in Software\\Tamsel\\Broker is 99999; it must be from 0 to 65535"},
      {"-1", "", 9200, qint64(256) << 20, "ListenerPort"},
      {"9300", "1e300", 9300, qint64(256) << 20, "MaxReplyBytes in Software\\Tamsel\\Broker is 1e300"},
      {"9300", "99999999999999999999999", 9300, qint64(256) << 20, "MaxReplyBytes in"},
      {"9300", "12", 9300, qint64(256) << 20, "it must be from 1024 to 1099511627776"},
      {"not a number", "", 0, qint64(256) << 20, ""},  // as ever: no whole number counts as 0
  };
  // Static, because a Qt message handler is a plain function pointer: the lambda may capture
  // nothing, yet it can still reach a static local.
  static QStringList warnings;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // Emptied for each case, so that a warning from an earlier one can neither satisfy nor spoil
    // the check below.
    warnings.clear();
    WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ListenerPort", c.port);
    WriteRegistryText(RegistryRoot::LocalMachine, kKey, "MaxReplyBytes", c.maxReply);
    TRPCBroker b;
    EXPECT_EQ(b.ListenerPort(), c.wantPort);
    EXPECT_EQ(b.MaxReplyBytes(), c.wantMaxReply);
    // The expected text is only a part of the warning. An empty one selects the other branch,
    // where a single message of any kind fails the case.
    if (*c.warned) EXPECT_TRUE(warnings.join('\n').contains(QString::fromUtf8(c.warned))) << warnings.join('\n').toStdString();
    else EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
  }
  // A failed EXPECT does not leave the loop, so the handler and the settings are put back after
  // failures too.
  qInstallMessageHandler(previous);
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "ListenerPort", "9200");
  DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "MaxReplyBytes");
}

TEST(BrokerProperties, TimeLimitNeverBelowThirty) {
  TRPCBroker b;
  const struct {
    int write;
    // Writing 29 straight after 120 must give 30: a low value is raised to the floor, not ignored,
    // which would have left 120 standing.
    int expect;
  } steps[] = {{10, 30}, {120, 120}, {120, 120}, {29, 30}, {31, 31}};
  for (const auto& s : steps) {
    b.SetRPCTimeLimit(s.write);
    EXPECT_EQ(b.RPCTimeLimit(), s.expect) << "after writing " << s.write;
  }
}

// Text that is too long is shortened without an error: 150 characters become 100 for the procedure
// name, and 300 become 255 for the other three.
TEST(BrokerProperties, TextPropertiesAreCut) {
  TRPCBroker b;
  b.SetRemoteProcedure(QString(150, 'R'));
  EXPECT_EQ(b.RemoteProcedure(), QString(100, 'R'));
  b.SetRpcVersion(QString(300, 'V'));
  EXPECT_EQ(b.RpcVersion().size(), 255);
  b.SetServer(QString(300, 's'));
  EXPECT_EQ(b.Server().size(), 255);
  b.SetAccessVerifyCodes(QString(300, 'a'));
  EXPECT_EQ(b.AccessVerifyCodes().size(), 255);
}

TEST(BrokerProperties, ClearSettersEmptyAtOnceOnlyWhenTrue) {
  TRPCBroker b;
  b.SetClearParameters(false);
  b.SetClearResults(false);
  // Reaching for index 1 of an empty list creates the entries up to it, which is why the count
  // below is 2 although one value was set.
  b.Param()[1]->SetValue("x");
  b.SetResults({"a", "b"});
  b.SetClearParameters(false);
  b.SetClearResults(false);
  EXPECT_EQ(b.Param().Count(), 2);
  EXPECT_EQ(b.Results().size(), 2);
  b.SetClearParameters(true);
  b.SetClearResults(true);
  EXPECT_EQ(b.Param().Count(), 0);
  EXPECT_TRUE(b.Results().isEmpty());
}

TEST(BrokerProperties, ParamOwnerChainNamesTheBroker) {
  TRPCBroker b;
  b.setObjectName("RPCBroker1");
  b.Param()[0]->SetPType(TParamType::list);
  try {
    (void)b.Param()[0]->Mult()->MultArray("abc");
    FAIL() << "a missing subscript must raise";
  } catch (const EGeneralError& e) {
    // The message is put together from the broker's object name, the parameter's index and the
    // missing subscript, so each owner in the chain has to be reachable.
    EXPECT_EQ(e.message(), "RPCBroker1.Param[0].Mult[abc]\r\nis undefined");
  }
}

TEST(BrokerProperties, WritingConnectedFalseWhenDisconnectedOnlyClearsErrors) {
  TRPCBroker b;
  b.SetRPCBError("old");
  b.LogIn().SetErrorText("why");
  b.SetConnected(false);
  EXPECT_TRUE(b.RPCBError().isEmpty());
  EXPECT_TRUE(b.LogIn().ErrorText().isEmpty());
  EXPECT_FALSE(b.Connected());
  EXPECT_EQ(b.Socket(), 0);
}

TEST(ReplySplitting, LineBreaksOfEveryKind) {
  const struct {
    const char* name;
    // A QString rather than a C string, which would end at the NUL that some replies carry.
    QString reply;
    QStringList lines;
  } cases[] = {
      {"CR LF", QStringLiteral("A\r\nB\r\n"), {"A", "B"}},
      {"lone LF with an empty line", QStringLiteral("A\n\nB"), {"A", "", "B"}},
      {"lone CR", QStringLiteral("A\rB"), {"A", "B"}},
      {"LF CR is two breaks", QStringLiteral("A\n\rB"), {"A", "", "B"}},
      {"no trailing break", QStringLiteral("A\r\nB"), {"A", "B"}},
      {"only a break", QStringLiteral("\r\n"), {""}},
      {"empty", QString(), {}},
      {"text after NUL is ignored", QStringLiteral("A\r\nB") + QChar(0) + QStringLiteral("C\r\nD"),
       {"A", "B"}},
      {"NUL first", QString(QChar(0)) + QStringLiteral("A"), {}},
      {"trailing lone CR", QStringLiteral("A\r"), {"A"}},
      {"one line, other controls kept", QStringLiteral("A\tB\x0b\x0c\x0e"), {"A\tB\x0b\x0c\x0e"}},
      {"one line before NUL", QStringLiteral("AB") + QChar(0) + QStringLiteral("C"), {"AB"}},
  };
  // A break ends a line and does not open another: "A\r\nB\r\n" gives two lines and a lone "\r\n"
  // gives one empty line. In "A\n\rB" the LF ends A, the CR ends an empty line, and B follows.
  for (const auto& c : cases) EXPECT_EQ(SplitReplyLines(c.reply), c.lines) << c.name;
}

TEST(ConnectionsBySocket, ReleaseTellsWhetherTheSocketIsStillInUse) {
  // Three disconnected brokers all hold socket 0; the list only compares the
  // socket numbers, so this shows the bookkeeping without a network.
  TRPCBroker a;
  TRPCBroker b;
  TRPCBroker c;
  EXPECT_FALSE(a.ReleaseConnection()) << "no list yet";
  a.StoreConnection();
  b.StoreConnection();
  c.StoreConnection();
  EXPECT_EQ(ConnectionsBySocket().size(), 3);
  // The result speaks of the entries left after the caller's own is removed: true after b and
  // after a, false once c takes out the last.
  EXPECT_TRUE(b.ReleaseConnection()) << "a and c still use the socket";
  EXPECT_TRUE(a.ReleaseConnection());
  EXPECT_FALSE(c.ReleaseConnection()) << "last one out";
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
  EXPECT_FALSE(c.ReleaseConnection()) << "the list is gone";
}

// One reset puts every process-wide item that a test can leave behind back
// as at program start.
TEST(ProcessState, OneResetClearsEveryItem) {
  BrokerUi ui;
  TRPCBroker b;
  b.StoreConnection();
  SetBrokerUi(&ui);
  // This sets the flag alone. TunnelProcessRunning looks at the stored process instead, so no
  // process has to be started here.
  SetTunnelProcessStarted(true);
  SetCCOWToken(QStringLiteral("token"));
  CallTimer().CallTimeLimit = 77;
  CallTimer().CallTimerOn = true;
  SetResolverWaitLimitMs(5);
  ResolverTask(1).InUse = true;

  ResetProcessState();
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
  // The address of a local was made process-wide above, so a reset that kept it would leave later
  // code with a destroyed object.
  EXPECT_NE(&CurrentBrokerUi(), &ui);
  EXPECT_FALSE(TunnelProcessStarted());
  EXPECT_FALSE(TunnelProcessRunning());
  EXPECT_TRUE(CCOWToken().isEmpty());
  EXPECT_TRUE(SelectedDivision().isEmpty());
  EXPECT_EQ(DivisionCount(), 0);
  EXPECT_EQ(CallTimer().CallTimeLimit, 0);
  EXPECT_FALSE(CallTimer().CallTimerOn);
  EXPECT_EQ(ResolverWaitLimitMs(), kResolverDefaultWaitLimitMs);
  EXPECT_FALSE(ResolverTask(1).InUse);
  EXPECT_FALSE(b.ReleaseConnection());  // its entry went with the list
}

}  // namespace
}  // namespace quillet
