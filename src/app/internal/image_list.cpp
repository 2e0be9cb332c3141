/*
 * Paints the tree's pictures in code, so no image files are needed. The constructor fills the
 * numbered pixmaps and the two separate icons through the helpers below. Icon() then pairs two
 * numbered pictures, one for the normal and one for the selected state, and keeps each pair for
 * later calls.
 */
#include "app/internal/image_list.h"

#include <QPainter>

namespace quillet {
namespace {

QPixmap Square(const QColor& color) {
  QPixmap p(TestImageList::kSize, TestImageList::kSize);
  p.fill(color);
  return p;
}

QPixmap Cross() {
  QPixmap p(TestImageList::kSize, TestImageList::kSize);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap));
  painter.drawLine(1, 1, TestImageList::kSize - 2, TestImageList::kSize - 2);
  painter.drawLine(1, TestImageList::kSize - 2, TestImageList::kSize - 2, 1);
  return p;
}

QPixmap Blank() {
  QPixmap p(TestImageList::kSize, TestImageList::kSize);
  // A new pixmap's content is undefined until it is filled.
  p.fill(Qt::transparent);
  return p;
}

QPixmap Running() {
  QPixmap p = Blank();
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 90, 200));
  const int s = TestImageList::kSize;
  painter.drawPolygon(QPolygon({QPoint(2, 1), QPoint(s - 1, s / 2), QPoint(2, s - 1)}));
  return p;
}

QPixmap HalfSquare() {
  QPixmap p = Blank();
  QPainter painter(&p);
  const int s = TestImageList::kSize;
  painter.setPen(QColor(0, 128, 0));
  // drawRect's outline reaches one pixel past the given size, so 11 covers all 12 pixels.
  painter.drawRect(0, 0, s - 1, s - 1);
  // Inside the outline: columns 1 to 5 and rows 1 to 10.
  painter.fillRect(1, 1, s / 2 - 1, s - 2, TestImageList::PassedColor());
  return p;
}

}  // namespace

TestImageList::TestImageList() {
  running_ = QIcon(Running());
  notAllRun_ = QIcon(HalfSquare());
  // Every entry starts blank, so the indexes not set below still give a real, transparent picture.
  for (QPixmap& p : pixmaps_) p = Blank();
  pixmaps_[1] = Square(PassedColor());
  pixmaps_[2] = Square(FailedColor());
  pixmaps_[5] = Square(ErroredColor());
  pixmaps_[6] = Cross();
}

QPixmap TestImageList::Pixmap(int index) const {
  if (index < 0 || index >= kCount) return {};
  return pixmaps_[index];
}

QIcon TestImageList::Icon(int image, int selected) const {
  const auto valid = [](int i) { return i >= 0 && i < kCount; };
  if (!valid(image) && !valid(selected)) return {};
  // Slot 0 stands for no picture: Icon(1, -1) uses icons_[2][0], and every invalid index shares
  // that slot.
  const int a = valid(image) ? image + 1 : 0;
  const int b = valid(selected) ? selected + 1 : 0;
  QIcon& icon = icons_[a][b];
  if (icon.isNull()) {
    // A node without a normal image keeps its place blank, as an image list
    // does; the selected picture shows only while the node is selected.
    icon.addPixmap(valid(image) ? pixmaps_[image] : Blank(), QIcon::Normal);
    icon.addPixmap(valid(selected) ? pixmaps_[selected] : Blank(), QIcon::Selected);
  }
  return icon;
}

}  // namespace quillet
