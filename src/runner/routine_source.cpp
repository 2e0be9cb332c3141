/*
 * Fetches the source lines around a place in a routine, for a caller that can do without them: a
 * missing offer, a broker error or an unusable answer all end as an empty optional. Around first
 * goes through Offered, which keeps the server's answer for as long as the socket stays the same.
 */
#include "runner/routine_source.h"

#include "broker/rpc_broker.h"
#include "runner/dev_procedures.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {

namespace {

const QString kSource = QStringLiteral("utQUILLET-DEV SOURCE");

}  // namespace

bool RoutineSourceReader::Offered() {
  if (!broker_.Connected()) return false;
  if (askedOnSocket_ == broker_.Socket()) return offered_;
  // Stored before the question, so one that throws counts as "no" for this connection and is not
  // repeated.
  askedOnSocket_ = broker_.Socket();
  offered_ = false;
  try {
    offered_ = ServerOffers(broker_, kSource);
  } catch (const std::exception&) {
    // The connection went; the next call says so.
  }
  return offered_;
}

std::optional<SourceExcerpt> RoutineSourceReader::Around(const QString& place, int around) {
  if (place.isEmpty() || !Offered()) return std::nullopt;
  QStringList reply;
  try {
    broker_.SetRemoteProcedure(kSource);
    TParamRecord* p = broker_.Param()[0];
    p->SetValue(place);
    p->SetPType(TParamType::literal);
    TParamRecord* n = broker_.Param()[1];
    n->SetValue(QString::number(around));
    n->SetPType(TParamType::literal);
    broker_.Call();
    reply = broker_.Results();
  } catch (const EBrokerError&) {
    return std::nullopt;
  }
  if (reply.isEmpty()) return std::nullopt;
  const QStringList head = reply.takeFirst().split(QLatin1Char('^'));
  SourceExcerpt excerpt;
  // The first line holds place line, first line and time. "12^9^0" puts the place at lines[3] and
  // leaves the time invalid. A missing or unreadable number becomes 0, which the check below
  // refuses for the two line numbers.
  excerpt.placeLine = head.value(0).toInt();
  excerpt.firstLine = head.value(1).toInt();
  const qint64 modified = head.value(2).toLongLong();
  if (modified > 0) excerpt.modified = QDateTime::fromMSecsSinceEpoch(modified);
  excerpt.lines = reply;
  if (excerpt.placeLine <= 0 || excerpt.firstLine <= 0 || excerpt.lines.isEmpty()) return std::nullopt;
  return excerpt;
}

}  // namespace quillet
