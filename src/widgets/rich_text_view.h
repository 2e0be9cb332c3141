#pragma once
// A read-only text view for server texts: shows lines in the font it is given
// with a vertical scroll bar, marks the web and mail addresses in them as
// links, and opens one with the desktop's viewer on a left-button press.
// Only http, https and mailto addresses are ever opened.

#include <QStringList>
#include <QTextEdit>
#include <QUrl>
#include <functional>

namespace quillet {

class RichTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit RichTextView(QWidget* parent = nullptr);

  // The lines shown, in order.
  const QStringList& Lines() const { return lines_; }
  void AppendLine(const QString& line);
  void SetLines(const QStringList& lines);
  void ClearLines();

  // The link under a point of the viewport, empty when there is none.
  QUrl LinkAt(const QPoint& viewportPos) const;

  // The address a detected link opens, or an empty URL when it may not be
  // opened (a scheme other than http, https or mailto).
  static QUrl OpenableUrl(const QString& linkText);

  // Replaces the desktop's viewer, for tests. Pass nullptr to restore it.
  using UrlOpener = std::function<bool(const QUrl&)>;
  static void SetUrlOpener(UrlOpener opener);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void InsertLine(const QString& line, bool first);

  QStringList lines_;
};

// The spans of `text` that are addresses: (start, length) pairs in order.
QList<QPair<int, int>> FindLinks(const QString& text);

}  // namespace quillet
