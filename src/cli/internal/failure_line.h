#pragma once
// A failed connection, sign-on or call put into words for a CI log: one line
// that says what happened, where (host and port) and what to check. The
// broker's own texts and codes stay as they are; the codes go beside the line
// for -v.

#include <QString>
#include <exception>

#include "broker/rpc_broker.h"
#include "platform/exception.h"

namespace quillet::cli {

// A failure already put into words, by a job for the run: DescribeFailure
// takes its message as it stands.
class EToldFailure : public Exception {
 public:
  using Exception::Exception;
  QString className() const override { return QStringLiteral("EToldFailure"); }
};

struct FailureLine {
  QString text;   // "cannot connect to 127.0.0.1, port 1: nothing is listening there; check --server and --port"
  QString codes;  // "WSAECONNREFUSED, 10061, at connect"; empty when there are none
};

// `during`: empty while connecting and signing on, else the call that failed
// ("DIVIDE^QDMATH", "the listing of QDMATH", "the call XUS INTRO").
FailureLine DescribeFailure(const std::exception& e, const TRPCBroker& broker, const QString& server, int port,
                            const QString& during);

// A sign-on that ended without an exception and without a connection.
FailureLine DescribeUnfinishedSignOn(const TRPCBroker& broker, const QString& server, int port);

// Text of several lines as one: the lines trimmed, the empty ones dropped,
// joined with a blank; control characters made visible.
QString OneLine(const QString& text);

}  // namespace quillet::cli
