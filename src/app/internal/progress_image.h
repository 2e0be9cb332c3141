#pragma once
// The run's progress bar: a 494 x 25 drawing surface painted in one solid
// colour, of which the first Width() of 494 parts is shown. Width() is the
// bar's length in the surface's pixels (0 at the start of a run, 494 at the
// end); the control itself spans whatever room the window gives it, so the
// bar grows with the window. Paint() fills the surface and repaints at once,
// Fill() with the next paint.
// A run that ended before its last tag (stopped, broken) is drawn crossed by
// dark diagonal stripes over the whole control, whatever its colour.

#include <QColor>
#include <QImage>
#include <QWidget>

namespace quillet {

class ProgressImage : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressImage(QWidget* parent = nullptr);

  // The bar's length, in surface pixels (kept as set, even above 494).
  int Width() const { return int(width_); }
  void SetWidth(int width);
  // The length with a fraction of a pixel, for runs whose step is below one.
  double Length() const { return width_; }
  void SetLength(double length);

  // Fills the whole surface with `color` and repaints the control before
  // returning, so a long run shows its bar moving.
  void Paint(const QColor& color);
  // The same fill, shown with the window's next paint (a bar cleared along
  // with the rest of the window is painted with it, once).
  void Fill(const QColor& color);
  // The colour last painted; invalid before the first Paint.
  QColor Color() const { return color_; }

  // Whether the stripes of an incomplete run are drawn.
  void SetIncomplete(bool incomplete);
  bool Incomplete() const { return incomplete_; }
  static QColor StripeColor() { return QColor(40, 40, 40); }

  const QImage& Surface() const { return surface_; }
  // The part of the control the bar covers, in widget pixels.
  int ShownPixels() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage surface_;
  QColor color_;
  double width_;
  bool incomplete_ = false;
};

}  // namespace quillet
