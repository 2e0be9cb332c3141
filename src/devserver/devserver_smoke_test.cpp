#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {
using quillet::testsupport::DevServer;
using quillet::testsupport::MinimalConfig;

TEST(DevServerSmoke, ListsAndRunsDemoRoutine) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TestClient c;
  c.Connect(server.Port());
  EXPECT_EQ(c.SignOn().value(0), "1") << server.Output().toStdString();
  EXPECT_EQ(c.CreateContext("QVQUILLET"), "1");
  EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}),
            (QStringList{"ZZUTDEMO^^Demo tests", "ZZUTDEMO^T1^Passing test",
                         "ZZUTDEMO^T2^Failing test", "ZZUTDEMO^T3^Erroring test"}));
  EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"T2^ZZUTDEMO"}),
            (QStringList{"1^1^0", "T2^ZZUTDEMO^Failure^Expected 1 got 2^at line 3"}));
  c.Disconnect();
  server.Stop();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output().toStdString();
}

}  // namespace
}  // namespace quillet::devserver::testing
