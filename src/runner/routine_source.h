#pragma once
// The lines of a routine around a place in it ("UNDEF+3^QDERROR"), from a
// server that offers the devserver's source procedure: asked once per
// connection whether it does ("utQUILLET-DEV PROCEDURES"; any other server
// answers that with an error, and nothing more is asked of it), then one
// "utQUILLET-DEV SOURCE" call per place. Calls go through the broker in the
// context the listing set; none may be made while a run's call is waiting.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillet {

class TRPCBroker;

struct SourceExcerpt {
  int placeLine = 0;  // counted from 1
  int firstLine = 0;  // the line lines[0] is
  QStringList lines;
  QDateTime modified;  // invalid when the server does not know
};

class RoutineSourceReader {
 public:
  explicit RoutineSourceReader(TRPCBroker& broker) : broker_(broker) {}

  // Whether the server of the broker's connection offers the source (asked
  // once per connection; false while disconnected).
  bool Offered();
  // The lines around `place`; none when not offered, when the server has no
  // such routine, label or line, or when the call fails.
  std::optional<SourceExcerpt> Around(const QString& place, int around = 3);

 private:
  TRPCBroker& broker_;
  int askedOnSocket_ = 0;
  bool offered_ = false;
};

}  // namespace quillet
