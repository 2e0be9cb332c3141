/*
 * Shows a bar by stretching the leading columns of a one-colour image over the same share of the
 * widget's width. The length is kept as given and limited to 0..494 only when it is drawn, so the
 * setters just store state and ask for a paint, and paintEvent works out everything from that
 * state.
 */
#include "app/internal/progress_image.h"

#include <QPainter>
#include <algorithm>

#include "runner/run_display.h"

namespace quillet {

ProgressImage::ProgressImage(QWidget* parent)
    : QWidget(parent),
      surface_(kProgressBarWidth, kProgressBarHeight, QImage::Format_RGB32),
      width_(kProgressBarWidth) {
  surface_.fill(palette().color(QPalette::Window));
  // Qt then erases nothing beforehand, so paintEvent has to cover the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressImage::SetWidth(int width) { SetLength(width); }

void ProgressImage::SetLength(double length) {
  if (length == width_) return;
  const int before = ShownPixels();
  width_ = length;
  if (ShownPixels() != before) update();
}

void ProgressImage::Paint(const QColor& color) {
  Fill(color);
  repaint();
}

void ProgressImage::Fill(const QColor& color) {
  surface_.fill(color);
  color_ = color;
  update();
}

void ProgressImage::SetIncomplete(bool incomplete) {
  if (incomplete == incomplete_) return;
  incomplete_ = incomplete;
  update();
}

int ProgressImage::ShownPixels() const {
  const double shown = qBound(0.0, width_, double(kProgressBarWidth));
  return static_cast<int>(width() * shown / kProgressBarWidth);
}

QSize ProgressImage::sizeHint() const { return {kProgressBarWidth, kProgressBarHeight}; }

void ProgressImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Beyond the bar the window shows through, as it does beside an image
  // control that is narrower than its place.
  p.fillRect(rect(), palette().color(QPalette::Window));
  const int shown = ShownPixels();
  // Below length 1 the cast gives 0 while a wide control may already show a pixel: at 988 wide,
  // length 0.5 gives shown 1 and source 1.
  const int source = std::max(1, int(qBound(0.0, width_, double(kProgressBarWidth))));
  if (shown > 0) p.drawImage(QRect(0, 0, shown, height()), surface_, QRect(0, 0, source, kProgressBarHeight));
  if (incomplete_) {
    // Stripes two pixels wide every eight, so the bar's colour still shows.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(StripeColor(), 2));
    for (int x = -height(); x < width(); x += 8) p.drawLine(x, height(), x + height(), 0);
  }
}

}  // namespace quillet
