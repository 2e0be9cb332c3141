#pragma once
// The tree's pictures, painted in code: seven 12 x 12 images where index 1 is
// a bright green square (passed), 2 a red square (failed), 5 a dark red square
// (error) and 6 a black cross (routine not found); 0, 3 and 4 are blank.
// Apart from the seven: a blue triangle for the tag whose call is in progress,
// and a half-filled square for a routine not all of whose tags ran.

#include <QIcon>
#include <QPixmap>

namespace quillet {

class TestImageList {
 public:
  static constexpr int kCount = 7;
  static constexpr int kSize = 12;

  TestImageList();

  // The picture of `index`; a null pixmap outside 0..6 (and for -1, no image).
  QPixmap Pixmap(int index) const;
  // The icon a tree node shows: `image` normally, `selected` while selected.
  // Null when both are outside 0..6. Icons are made once and shared.
  QIcon Icon(int image, int selected) const;
  QIcon RunningIcon() const { return running_; }
  QIcon NotAllRunIcon() const { return notAllRun_; }

  // The colours of the squares.
  static QColor PassedColor() { return QColor(0, 255, 0); }
  static QColor FailedColor() { return QColor(255, 0, 0); }
  static QColor ErroredColor() { return QColor(128, 0, 0); }

 private:
  QPixmap pixmaps_[kCount];
  QIcon running_;
  QIcon notAllRun_;
  mutable QIcon icons_[kCount + 1][kCount + 1];  // by image + 1, selected + 1
};

}  // namespace quillet
