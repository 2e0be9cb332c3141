/*
 * Checks the code names, the message layout and the conversion of platform errors against literal
 * expected values. The tests call plain functions and share no state, so their order does not
 * matter.
 */
#include "wire/broker_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "wire/shown_text_testing.h"

namespace quillet {
namespace {

TEST(BrokerError, Mnemonics) {
  struct Case {
    int code;
    const char* mnemonic;
  };
  // The last three have no name and must come back as digits: 0, 10072 just past the end of the
  // unbroken run, and 20003 in a gap between broker codes.
  const Case cases[] = {
      {10004, "WSAEINTR"},         {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},
      {10054, "WSAECONNRESET"},    {10060, "WSAETIMEDOUT"},       {10061, "WSAECONNREFUSED"},
      {10067, "WSAEPROCLIM"},      {10071, "WSAEREMOTE"},         {10093, "WSANOTINITIALISED"},
      {11001, "WSAHOST_NOT_FOUND"}, {11004, "WSANO_DATA"},        {20002, "M Error - Use ^QVER"},
      {20004, "Sign-on was not completed."}, {20005, "BrokerConnections list could not be created"},
      {20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
      {20008, "Server unable to read input data correctly."},
      {20201, "Remote procedure not registered to application."},
      {0, "0"},                    {10072, "10072"},              {20003, "20003"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(BrokerErrorMnemonic(c.code)), Shown(QString(c.mnemonic))) << c.code;
  // A missing row in this run would return digits, which fail the prefix check.
  for (int code = 10035; code <= 10071; ++code)
    EXPECT_TRUE(BrokerErrorMnemonic(code).startsWith("WSAE")) << code;
}

TEST(BrokerError, MessageLayout) {
  // The action and code must survive as separate fields, not just inside the text.
  const EBrokerError e = MakeBrokerError("recv", 10054);
  EXPECT_EQ(Shown(e.message()), Shown(QString("Error encountered.\r\nFunction was: recv\r\nError was: WSAECONNRESET")));
  EXPECT_EQ(e.Action, "recv");
  EXPECT_EQ(e.Code, 10054);
  EXPECT_EQ(e.Mnemonic, "WSAECONNRESET");
  EXPECT_EQ(e.className(), "EBrokerError");
}

TEST(BrokerError, PlatformErrorsReadAsSocketNumbers) {
  // EPIPE and ECONNRESET must meet at 10054, and EWOULDBLOCK must give 10035 even where its value
  // differs from EAGAIN.
  const std::pair<int, int> errnos[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054},
                                        {EPIPE, 10054},        {EHOSTUNREACH, 10065}, {EINTR, 10004},
                                        {EWOULDBLOCK, 10035},  {ENETDOWN, 10050}};
  for (auto [err, code] : errnos) EXPECT_EQ(WinsockCodeFromErrno(err), code) << err;
  EXPECT_EQ(WinsockCodeFromAddrInfoError(EAI_NONAME), 11001);
  EXPECT_EQ(WinsockCodeFromAddrInfoError(EAI_AGAIN), 11002);
}

}  // namespace
}  // namespace quillet
