/*
 * Turns listing requests and run steps into calls on one shared broker. Both classes set the
 * procedure name and the literal parameters first, then call, then fetch the results, so the two
 * must not interleave their use of the broker.
 */
#include "runner/test_lister.h"

#include <chrono>

#include "broker/rpc_broker.h"
#include "wire/params.h"

namespace quillet {

namespace {
void SetLiteral(TRPCBroker& broker, int index, const QString& value) {
  TParamRecord* p = broker.Param()[index];
  p->SetValue(value);
  p->SetPType(TParamType::literal);
}
}  // namespace

TestLister::TestLister(TRPCBroker& broker) : broker_(broker) {}

TestListing TestLister::List(const ListingRequest& request) {
  const bool created = broker_.CreateContext(kTestContext);
  if (onContextCreated) onContextCreated(kTestContext, created);
  broker_.SetRemoteProcedure(request.remoteProcedure);
  SetLiteral(broker_, 0, request.parameter);
  broker_.Call();
  reply_ = broker_.Results();
  // Reached only when the call returned; if it throws, the earlier reply and delimiter stay in
  // place.
  delimiter_ = DecideResultDelimiter(delimiter_, reply_);
  return ReadTestListReply(reply_);
}

BrokerTagCaller::BrokerTagCaller(TRPCBroker& broker) : broker_(broker) {}

CallReply BrokerTagCaller::CallNext(const QString& argument, const QString& resultDelimiter) {
  broker_.SetRemoteProcedure(kNextProcedure);
  SetLiteral(broker_, 0, argument);
  // The comparison ignores case, but the server is sent the constant's own spelling.
  if (resultDelimiter.compare(kWideDelimiter, Qt::CaseInsensitive) == 0) SetLiteral(broker_, 1, kWideDelimiter);
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the time from jumping when the system clock is set.
  const Clock::time_point before = Clock::now();
  broker_.Call();
  const Clock::time_point after = Clock::now();
  return {broker_.Results(), std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count()};
}

}  // namespace quillet
