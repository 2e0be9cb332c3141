/*
 * Wraps event delivery in a try block, so a std::exception that leaves a handler is reported and
 * the event counts as unhandled.
 */
#include "widgets/guarded_application.h"

#include "widgets/application_state.h"

namespace quillet {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleApplicationException(receiver, e);
  }
  return false;
}

}  // namespace quillet
