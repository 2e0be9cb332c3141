#pragma once
// A TagCaller for tests: answers by argument from a table and records every
// call. An argument whose reply is {"THROW"} raises instead of answering
// ("connection lost", or the reply's second line when it has one).

#include <QMap>

#include "platform/exception.h"
#include "runner/test_run.h"

namespace quillet::testsupport {

class ScriptedTagCaller : public TagCaller {
 public:
  QMap<QString, QStringList> replies;
  qint64 callNanoseconds = 10 * 1000000;
  QStringList arguments;
  QStringList delimiters;

  CallReply CallNext(const QString& argument, const QString& delimiter) override {
    arguments << argument;
    delimiters << delimiter;
    const QStringList reply = replies.value(argument);
    if (!reply.isEmpty() && reply[0] == QStringLiteral("THROW"))
      throw EGeneralError(reply.value(1, QStringLiteral("connection lost")));
    return {reply, callNanoseconds};
  }
};

}  // namespace quillet::testsupport
