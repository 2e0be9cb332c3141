// The demo config as a user meets it: both users sign on, a test group lists
// its routines, and a run in the "~~^~~" style keeps "^" inside messages.

#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;

TEST(DevServerDemo, UsersSignOnWithTheirDivisions) {
  DevServer server;
  ASSERT_TRUE(server.StartDemo());
  TestClient demo;
  demo.Connect(server.Port());
  EXPECT_EQ(demo.SignOn("DEMO", "DEMO1!").value(0), "1");
  EXPECT_EQ(demo.Lines("QKL DIVISION GET"), QStringList{"0"});

  TestClient multi;
  multi.Connect(server.Port());
  const QStringList av = multi.SignOn("MULTI", "MULTI1!");
  EXPECT_EQ(av.value(0), "2");
  EXPECT_EQ(av.value(5), "2");  // two greeting lines
  EXPECT_EQ(multi.Lines("QKL DIVISION GET").value(0), "3");
  EXPECT_EQ(multi.Lines("QKL DIVISION SET", {"503"}), QStringList{"1"});
}

TEST(DevServerDemo, GroupListingAndARunInTildeStyle) {
  DevServer server;
  ASSERT_TRUE(server.StartDemo());
  TestClient c;
  c.Connect(server.Port());
  ASSERT_EQ(c.SignOn("DEMO", "DEMO1!").value(0), "1");
  ASSERT_EQ(c.CreateContext("QVQUILLET"), "1");

  const QStringList group = c.Lines("utQUILLET-TEST GROUP LOAD", {"2"});
  ASSERT_EQ(group.size(), 10) << group.join('\n').toStdString();
  EXPECT_EQ(group[0], "QDMATH^^Demo: arithmetic, with a failing assertion^1");  // announces "~~^~~"
  EXPECT_EQ(group[5], "QDTEXT^^Demo: string functions");
  EXPECT_EQ(c.Lines("utQUILLET-TEST GROUP LOAD", {"1"}).size(), 14);
  EXPECT_TRUE(c.Lines("utQUILLET-TEST GROUP LOAD", {"99"}).isEmpty());

  EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"CARET^QDTEXT", "~~^~~"}),
            (QStringList{"1~~^~~1~~^~~0",
                         "CARET^QDTEXT~~^~~Failure~~^~~fields 1 to 2 of a^b^c~~^~~expected a^b, got a^b^c"}));
  // A client that decided on "^" gets "^" fields from the same server.
  EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"UNDEF^QDERROR"}).value(0), "1^0^1");
  EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"", "~~^~~"}), QStringList{"0~~^~~0~~^~~0"});
  EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"QDNONE"}), QStringList{"QDNONE^^ROUTINE NAME NOT FOUND^1"});
}

}  // namespace
}  // namespace quillet::devserver::testing
