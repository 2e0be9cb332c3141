#pragma once
// ForegroundReturn: notes the window in the foreground when it is made and
// gives the foreground back to it when it goes (if that window still exists),
// for the sign-on windows that put themselves in front for a while.

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace quillet {

class ForegroundReturn {
 public:
  ForegroundReturn() : window_(QApplication::activeWindow()) {}
  ~ForegroundReturn() {
    if (window_) {
      window_->raise();
      window_->activateWindow();
    }
  }
  ForegroundReturn(const ForegroundReturn&) = delete;
  ForegroundReturn& operator=(const ForegroundReturn&) = delete;

 private:
  QPointer<QWidget> window_;
};

}  // namespace quillet
