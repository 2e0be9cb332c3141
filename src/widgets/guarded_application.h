#pragma once
// A QApplication whose event delivery catches an exception that escapes an
// event handler and hands it to the application's exception handler
// (application_state.h), so the program goes on.

#include <QApplication>

namespace quillet {

class GuardedApplication : public QApplication {
  Q_OBJECT
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quillet
