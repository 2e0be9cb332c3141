#pragma once
// Which routines on the server's routine path changed, from a server that
// offers the devserver's "utQUILLET-DEV CHANGED" (asked once per connection
// whether it does, as for the source). Start takes the server's stamp that
// changes are counted from; each Changed after it names the routines saved
// since, each once per save, whether or not this machine shares the server's
// files. Calls go through the broker in the context the listing set.

#include <QHash>
#include <QString>
#include <QStringList>

namespace quillet {

class TRPCBroker;

class RoutineChanges {
 public:
  explicit RoutineChanges(TRPCBroker& broker) : broker_(broker) {}

  // Whether the server of the broker's connection tells (asked once per
  // connection; false while disconnected). Throws when the question loses
  // the connection.
  bool Offered();
  // Counts changes from now on. Throws when the call fails.
  void Start();
  // Started on this connection.
  bool Started() const;
  // The routines saved since the last Start or Changed, sorted; the server
  // waits up to `waitMs` (at most 5000) for one. Throws when the call fails.
  QStringList Changed(int waitMs);

 private:
  // The lines after the stamp of one answer.
  QStringList Ask(int waitMs);

  TRPCBroker& broker_;
  int askedOnSocket_ = 0;
  bool offered_ = false;
  int startedOnSocket_ = 0;
  QString stamp_;
  QHash<QString, qint64> seen_;  // each routine's time as last answered
};

}  // namespace quillet
