/*
 * Holds helpers that prepare fonts, tooltips, window placement and recurring groups of widgets.
 * They keep no state between calls. The two makers give their widgets a parent under the owner, so
 * Qt deletes them with it, and return plain pointers that must not outlive it.
 */
#include "widgets/form_support.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/safe_text.h"
#include "widgets/rich_text_view.h"

namespace quillet {

QString PlainToolTip(const QString& text) {
  const QString safe = SafeText(text);
  // Qt guesses from the text whether a tooltip is markup. Text that looks like markup is escaped
  // and wrapped, so Qt reads it as rich text and turns the entities back into the characters first
  // given.
  return Qt::mightBeRichText(safe) ? QStringLiteral("<qt>") + safe.toHtmlEscaped() + QStringLiteral("</qt>") : safe;
}

QFont MakeFont(const QString& family, int points, bool bold, QFont::StyleHint hint) {
  QFont f(family, points);
  f.setStyleHint(hint);
  f.setBold(bold);
  return f;
}

void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const QSize outer = w->frameGeometry().size();
  // An area 1920 wide that starts at 0 and a frame 400 wide give x = 760. The area's own origin is
  // added because a screen need not start at 0.
  w->move(avail.x() + (avail.width() - outer.width()) / 2, avail.y() + (avail.height() - outer.height()) / 2);
}

void MaskWithAsterisks(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk; without this the style picks its own mask character.
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

// Changing a window flag hides a visible window, so call this before showing it.
void StayOnTop(QWidget* w) { w->setWindowFlag(Qt::WindowStaysOnTopHint, true); }

SunkenTextPanel MakeSunkenTextPanel(QWidget* owner, const QString& viewName, int margin) {
  auto* panel = new QFrame(owner);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(margin, margin, margin, margin);
  auto* view = new RichTextView(panel);
  view->setObjectName(viewName);
  inner->addWidget(view);
  return {panel, view};
}

OkCancelHelpRow MakeOkCancelHelpRow(QWidget* owner) {
  OkCancelHelpRow r;
  // The row has no parent yet; it gets one when the caller adds it to a layout.
  r.row = new QHBoxLayout;
  r.row->addStretch();
  r.ok = new QPushButton(QStringLiteral("&OK"), owner);
  r.ok->setObjectName(QStringLiteral("btnOK"));
  r.cancel = new QPushButton(QStringLiteral("&Cancel"), owner);
  r.cancel->setObjectName(QStringLiteral("btnCancel"));
  r.help = new QPushButton(QStringLiteral("&Help"), owner);
  r.help->setObjectName(QStringLiteral("btnHelp"));
  for (QPushButton* b : {r.ok, r.cancel, r.help}) {
    b->setAutoDefault(false);
    r.row->addWidget(b);
  }
  return r;
}

}  // namespace quillet
