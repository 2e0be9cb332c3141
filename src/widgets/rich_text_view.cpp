/*
 * Shows text with its addresses marked as links and opens a link on a left press. AppendLine and
 * SetLines lead to InsertLine, which escapes a line, has FindLinks locate the addresses and writes
 * plain and link pieces at the document's end. A press takes the anchor under the mouse through
 * OpenableUrl, and only a URL that passes goes to the opener. The view keeps its lines as given,
 * beside the escaped form in the document.
 */
#include "widgets/rich_text_view.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/safe_text.h"

namespace quillet {
namespace {

// One opener shared by all views, created on first use; while it is empty, links go to the
// desktop.
RichTextView::UrlOpener& Opener() {
  static RichTextView::UrlOpener opener;
  return opener;
}

const QRegularExpression& LinkPattern() {
  // Addresses end at white space or at characters that commonly enclose them.
  static const QRegularExpression re(
      QStringLiteral(R"((?:https?://|mailto:|www\.)[^\s<>"'`{}|\\^\[\]]+)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

}  // namespace

// A match of 16 characters at position 4 that ends in a full stop yields (4, 15). Spans come out
// in ascending order and never overlap, which InsertLine relies on when it cuts the line into
// pieces.
QList<QPair<int, int>> FindLinks(const QString& text) {
  QList<QPair<int, int>> spans;
  auto it = LinkPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    int start = m.capturedStart();
    int len = m.capturedLength();
    // Sentence punctuation after an address is not part of it.
    static const QString trailing = QStringLiteral(".,;:!?)");
    while (len > 0 && trailing.contains(text.at(start + len - 1))) --len;
    const QString s = text.mid(start, len);
    // A bare scheme is no address.
    if (s.compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("https://"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("mailto:"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("www."), Qt::CaseInsensitive) == 0)
      continue;
    // Letters right before the scheme make it part of a longer word.
    if (start > 0 && text.at(start - 1).isLetterOrNumber()) continue;
    spans.append({start, len});
  }
  return spans;
}

QUrl RichTextView::OpenableUrl(const QString& linkText) {
  QString t = linkText;
  // Without a scheme the address would be refused by the test below.
  if (t.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) t.prepend(QStringLiteral("http://"));
  const QUrl url(t, QUrl::StrictMode);
  if (!url.isValid()) return {};
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("mailto"))
    return {};
  // A mailto address has no host, so only web addresses must name one.
  if (scheme != QLatin1String("mailto") && url.host().isEmpty()) return {};
  return url;
}

void RichTextView::SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

RichTextView::RichTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Link activation is left out of these flags because mousePressEvent opens links itself.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Without tracking, move events arrive only while a button is held, and the cursor would not
  // change over a link.
  viewport()->setMouseTracking(true);
}

void RichTextView::InsertLine(const QString& given, bool first) {
  const QString line = SafeText(given);  // the server's text: shown, never acted on
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // An empty document already has one block, which the first line fills; a break here would leave
  // a blank line on top.
  if (!first) cursor.insertBlock();
  QTextCharFormat plain;
  int at = 0;
  for (const auto& [start, len] : FindLinks(line)) {
    // For a line of 20 characters with a link at (4, 9), this writes 0 to 3 as plain text, the
    // link takes 4 to 12, and the text after the loop starts at 13.
    if (start > at) cursor.insertText(line.mid(at, start - at), plain);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(line.mid(start, len));
    link.setFontUnderline(true);
    link.setForeground(palette().link());
    cursor.insertText(line.mid(start, len), link);
    at = start + len;
  }
  if (at < line.size()) cursor.insertText(line.mid(at), plain);
}

void RichTextView::AppendLine(const QString& line) {
  // Insert before appending: the still empty list is what marks the first line.
  InsertLine(line, lines_.isEmpty());
  lines_.append(line);
}

void RichTextView::SetLines(const QStringList& lines) {
  ClearLines();
  for (const QString& l : lines) AppendLine(l);
  // Shows the start of the new text rather than wherever the view stood.
  verticalScrollBar()->setValue(0);
}

void RichTextView::ClearLines() {
  clear();
  lines_.clear();
}

QUrl RichTextView::LinkAt(const QPoint& viewportPos) const {
  const QString href = anchorAt(viewportPos);
  if (href.isEmpty()) return {};
  return QUrl(href.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + href
                                                                          : href);
}

void RichTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty()) {
      const QUrl url = OpenableUrl(href);
      if (url.isValid()) {
        if (Opener())
          Opener()(url);
        else
          QDesktopServices::openUrl(url);
      }
      // A press on a link ends here even when its address was refused, so it never starts a
      // selection.
      event->accept();
      return;
    }
  }
  QTextEdit::mousePressEvent(event);
}

void RichTextView::mouseMoveEvent(QMouseEvent* event) {
  const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
  viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
  QTextEdit::mouseMoveEvent(event);
}

}  // namespace quillet
