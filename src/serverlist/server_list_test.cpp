#include "serverlist/server_list.h"

#include <gtest/gtest.h>

#include <QFile>

#include "platform/registry.h"
#include "platform/settings_store.h"
#include "testsupport/stand_in_lookup.h"
#include "wire/host_resolver.h"

namespace quillet {
namespace {

class ServerListTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both roots live in settings files here, so deleting the files empties the lists and the
    // DefaultServer setting alike.
    for (RegistryRoot r : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) QFile::remove(SettingsFilePath(r));
  }
  static void Add(RegistryRoot root, const QStringList& names) {
    for (const QString& n : names) WriteRegistryText(root, kServersKey, n, QString());
  }
};

TEST_F(ServerListTest, MachineListFirstThenUserEntriesNotYetThere) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha,9200"), QStringLiteral("Beta,9300")});
  // "beta,9300" and "ALPHA,9200" differ from machine entries by case alone and drop out;
  // "alpha,9201" differs in its port and stays, behind "gamma,9400".
  Add(RegistryRoot::CurrentUser,
      {QStringLiteral("beta,9300"), QStringLiteral("gamma,9400"), QStringLiteral("ALPHA,9200"), QStringLiteral("alpha,9201")});
  EXPECT_EQ(MergedServerPairs(), (QStringList{QStringLiteral("alpha,9200"), QStringLiteral("Beta,9300"),
                                              QStringLiteral("gamma,9400"), QStringLiteral("alpha,9201")}));
}

TEST_F(ServerListTest, EitherListAlone) {
  EXPECT_TRUE(MergedServerPairs().isEmpty());
  Add(RegistryRoot::CurrentUser, {QStringLiteral("solo,1")});
  EXPECT_EQ(MergedServerPairs(), QStringList{QStringLiteral("solo,1")});
}

TEST_F(ServerListTest, DefaultEntryFollowsTheInstallationSetting) {
  EXPECT_EQ(DefaultServerEntry(), QStringLiteral("localhost,9200"));
  WriteRegistryText(RegistryRoot::LocalMachine, QStringLiteral("Software\\Tamsel\\Broker"), QStringLiteral("DefaultServer"),
                    QStringLiteral("m1.example"));
  EXPECT_EQ(DefaultServerEntry(), QStringLiteral("m1.example,9200"));
}

TEST_F(ServerListTest, StoredEntriesGoToTheirOwnRoot) {
  EXPECT_TRUE(StoreMachineServerEntry(QStringLiteral("m,1")));
  // What follows the comma is not checked on storing, so this text must come back unchanged.
  EXPECT_TRUE(StoreUserServerEntry(QStringLiteral("u, not a port")));
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::LocalMachine, kServersKey), QStringList{QStringLiteral("m,1")});
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey), QStringList{QStringLiteral("u, not a port")});
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kServersKey, QStringLiteral("u, not a port")), QString());
}

TEST(ServerEntryTest, HostAndPortPieces) {
  // A third piece is ignored, and a missing comma leaves the whole text as the host with an empty
  // port.
  struct Case {
    const char* entry;
    const char* host;
    const char* port;
  } cases[] = {
      {"alpha,9200", "alpha", "9200"}, {"alpha", "alpha", ""},   {"alpha,9200,x", "alpha", "9200"},
      {",9200", "", "9200"},           {"alpha,", "alpha", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryHost(QString::fromLatin1(c.entry)), QString::fromLatin1(c.host)) << c.entry;
    EXPECT_EQ(EntryPort(QString::fromLatin1(c.entry)), QString::fromLatin1(c.port)) << c.entry;
  }
}

TEST(ServerEntryTest, DottedNumbersAndPorts) {
  // Empty text and "..." count as dotted too, since the function looks at characters, not at the
  // form of an address.
  struct Dotted {
    const char* text;
    bool dotted;
  } dotted[] = {{"10.0.0.1", true}, {"", true}, {"1.2", true}, {"...", true}, {"10.0.0.1a", false}, {"host", false}, {"1 2", false}};
  for (const Dotted& c : dotted) EXPECT_EQ(IsDottedNumber(QString::fromLatin1(c.text)), c.dotted) << c.text;

  // Zeros in front are skipped before the length is measured, so "065535" passes, while signs and
  // blanks fail as non-digits.
  struct Port {
    const char* text;
    bool valid;
  } ports[] = {{"9200", true},  {"1", true},      {"65535", true}, {"065535", true}, {"0", false},    {"65536", false},
               {"", false},     {" 9200", false}, {"92a", false},  {"-1", false},     {"+80", false},  {"00080", true}, {"0000000000080", true}, {"9999999999", false}, {"000", false}};
  for (const Port& c : ports) EXPECT_EQ(IsValidPortText(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(ResolveAddressTextTest, DottedHostsAreShownAsTheyAreAndNamesAreResolved) {
  testsupport::StandInLookup lookup;
  lookup.delayMs = 5;
  lookup.answers.insert(QStringLiteral("alpha.test"), QStringLiteral("10.0.0.7"));
  SetHostLookup(&lookup);
  EXPECT_EQ(ResolveAddressText(QStringLiteral("10.1.2.3")), QStringLiteral("10.1.2.3"));
  EXPECT_EQ(ResolveAddressText(QStringLiteral("1.2")), QStringLiteral("1.2"));
  // Dotted hosts must be answered without asking the look-up, even a short one like "1.2".
  EXPECT_TRUE(lookup.asked.isEmpty());
  EXPECT_EQ(ResolveAddressText(QStringLiteral("alpha.test")), QStringLiteral("10.0.0.7"));
  EXPECT_EQ(ResolveAddressText(QStringLiteral("nowhere.test")), kUnknownHost);
  EXPECT_EQ(lookup.asked.size(), 2);
  // The look-up is a local object, so it is unhooked before it goes out of scope.
  SetHostLookup(nullptr);
}

}  // namespace
}  // namespace quillet
