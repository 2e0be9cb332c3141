/*
 * Pumps pending Qt events in short slices and checks a condition between them; a condition that
 * never holds gives a plain timed run.
 */
#include "testsupport/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quillet::testsupport {

bool RunEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

void RunEventsFor(int ms) {
  RunEventsUntil([] { return false; }, ms);
}

}  // namespace quillet::testsupport
