#pragma once
// StandInLookup: a host-name look-up for tests. It answers names from a table
// after a delay, from the event loop (names not in the table get empty text),
// and records what it was asked, what it aborted and when each look-up
// started and was answered. Header only: its users link the wire library.

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "wire/host_resolver.h"

namespace quillet::testsupport {

class StandInLookup : public HostLookup {
 public:
  StandInLookup() { clock.start(); }
  ~StandInLookup() override { *alive_ = false; }

  int Start(const QString& name, Done done) override {
    const int id = ++next_;
    asked << name;
    started << clock.elapsed();
    if (delayMs >= 0) {
      const QString answer = answers.value(name);
      // An answer still due when this object is gone is delivered all the
      // same, as a real look-up's would be; it is just not recorded.
      QTimer::singleShot(delayMs, [=, this, alive = alive_] {
        if (*alive) answered << clock.elapsed();
        done(id, answer);
      });
    }
    return id;
  }
  void Abort(int id) override { aborted << id; }

  QMap<QString, QString> answers;  // name -> dotted address
  int delayMs = 1;                 // negative: never answers
  QStringList asked;
  QList<int> aborted;
  QList<qint64> started, answered;  // milliseconds on `clock`
  QElapsedTimer clock;              // started on construction

 private:
  int next_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillet::testsupport
