#pragma once
// The server side of the List action: the test framework's context, then one
// load call with one literal parameter; and the Run action's calls through
// the same broker. The delimiter decision is made by the first listing of a
// lister's life and kept from then on, so a program keeps one lister.

#include <QString>
#include <QStringList>
#include <functional>

#include "runner/test_listing.h"
#include "runner/test_run.h"

namespace quillet {

class TRPCBroker;

class TestLister {
 public:
  explicit TestLister(TRPCBroker& broker);

  // Creates the context "QVQUILLET" (its result is not used: a denied context
  // shows up as the load call's error), makes the load call and reads the
  // tree. Broker errors pass on; the delimiter is then still undecided.
  TestListing List(const ListingRequest& request);

  // Empty until the first listing that got a reply.
  const QString& resultDelimiter() const { return delimiter_; }
  // The reply lines of the last load call.
  const QStringList& lastReply() const { return reply_; }

  // Told whether the context was created (for traces: the context call does
  // not go through the broker's own call event).
  std::function<void(const QString& context, bool created)> onContextCreated;

 private:
  TRPCBroker& broker_;
  QString delimiter_;
  QStringList reply_;
};

// Makes the run's "utQUILLET-TEST NEXT" calls: parameter 0 the argument,
// parameter 1 "~~^~~" only with that delimiter; times the Call alone.
class BrokerTagCaller : public TagCaller {
 public:
  explicit BrokerTagCaller(TRPCBroker& broker);
  CallReply CallNext(const QString& argument, const QString& resultDelimiter) override;

 private:
  TRPCBroker& broker_;
};

}  // namespace quillet
