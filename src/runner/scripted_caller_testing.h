#pragma once
// A TagCaller for tests: answers by argument from a table and records every
// call. An argument whose reply is {"THROW"} raises instead of answering.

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
    if (reply == QStringList{QStringLiteral("THROW")}) throw EGeneralError(QStringLiteral("connection lost"));
    return {reply, callNanoseconds};
  }
};

}  // namespace quillet::testsupport
