// The broker's small windows: the link-aware text view, the greeting, the
// "Error Encountered" window and the SSH prompts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "platform/exception.h"
#include "testsupport/qt_print.h"
#include "widgets/err_msg_form.h"
#include "testsupport/ui/modal_script.h"
#include "widgets/rich_text_view.h"
#include "signon_ui/signon_msg_form.h"
#include "signon_ui/internal/ssh_prompts.h"

namespace quillet {
namespace {

TEST(RichTextView, FindsWebAndMailAddressesInALine) {
  struct Case {
    const char* text;
    QStringList links;
  } cases[] = {
      {"see https://example.org/a?b=1 now", {"https://example.org/a?b=1"}},
      {"end of sentence http://example.org.", {"http://example.org"}},
      {"(www.example.org)", {"www.example.org"}},
      {"mail mailto:dev@example.org, or http://a.example", {"mailto:dev@example.org", "http://a.example"}},
      {"no link in ftp://example.org or file:///etc/passwd", {}},
      {"a bare http:// is no address", {}},
      {"javascript:alert(1)", {}},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    QStringList found;
    for (const auto& [start, len] : FindLinks(text)) found << text.mid(start, len);
    EXPECT_EQ(found, c.links) << c.text;
  }
}

TEST(RichTextView, OpensOnlyWebAndMailLinks) {
  struct Case {
    const char* link;
    const char* opened;  // empty: refused
  } cases[] = {
      {"http://example.org", "http://example.org"},
      {"HTTPS://example.org/x", "https://example.org/x"},
      {"mailto:dev@example.org", "mailto:dev@example.org"},
      {"www.example.org", "http://www.example.org"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://example.org", ""},
      {"http://", ""},
  };
  for (const Case& c : cases) {
    const QUrl url = RichTextView::OpenableUrl(QString::fromUtf8(c.link));
    EXPECT_EQ(url.toString(), QString::fromUtf8(c.opened)) << c.link;
  }
}

TEST(RichTextView, LeftPressOnALinkOpensItWithAHandCursorOver) {
  QList<QUrl> opened;
  // The opener belongs to the class and not to this view, and the lambda refers to the local list,
  // so it has to be taken out again before that list goes out of scope.
  RichTextView::SetUrlOpener([&](const QUrl& u) {
    opened << u;
    return true;
  });
  RichTextView view;
  view.resize(500, 200);
  view.SetLines({QStringLiteral("https://example.org/help"), QStringLiteral("plain text line")});
  view.show();
  EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(view.Lines().size(), 2);

  // The cursor rectangle of a block's start is a thin strip at its first character. Twenty pixels
  // to the right of its centre, the point lies over the text of that line.
  const QRect linkRect = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(0)));
  const QPoint onLink = linkRect.center() + QPoint(20, 0);
  const QRect plainRect = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(1)));
  const QPoint onPlain = plainRect.center() + QPoint(20, 0);

  // A scroll area gets its mouse events through the viewport, so the events are sent there and the
  // cursor shape is read there as well.
  QMouseEvent move(QEvent::MouseMove, onLink, view.viewport()->mapToGlobal(onLink), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);

  // The right button goes first; if it opened the link too, the list would hold two entries and
  // the size check below would fail.
  for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
    QMouseEvent press(QEvent::MouseButtonPress, onLink, view.viewport()->mapToGlobal(onLink), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
  }
  QMouseEvent plainPress(QEvent::MouseButtonPress, onPlain, view.viewport()->mapToGlobal(onPlain), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &plainPress);

  ASSERT_EQ(opened.size(), 1);  // the left press on the link only
  EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://example.org/help")));
  RichTextView::SetUrlOpener(nullptr);
}

TEST(SignonMessage, ShowsTheRulerLineThenTheGreetingAndKeepsCloseCentred) {
  TfrmSignonMsg form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Signon Message"));
  // The lines are appended to a form that already holds the ruler line, so the greeting is
  // expected from index 1 on.
  for (const char* line : {"Welcome", "to the", "server"}) form.mmoMsg->AppendLine(QString::fromLatin1(line));
  const QStringList expected = {QStringLiteral("12345678911234567892123456789312345678941234567895123456789612345678971234567898      "),
                                QStringLiteral("Welcome"), QStringLiteral("to the"), QStringLiteral("server")};
  EXPECT_EQ(form.mmoMsg->Lines(), expected);
  EXPECT_EQ(form.mmoMsg->toPlainText(), expected.join(QLatin1Char('\n')));
  EXPECT_TRUE(form.BitBtn1->isDefault());
  EXPECT_EQ(form.BitBtn1->text(), QStringLiteral("&Close"));

  form.show();
  // The button has to be centred again after each resize. Events are processed first, because
  // layout work can be posted and x() could otherwise still give the earlier place.
  for (int width : {766, 501, 300}) {
    form.resize(width, 400);
    QApplication::processEvents();
    EXPECT_EQ(form.BitBtn1->x(), (form.Panel2->width() - form.BitBtn1->width()) / 2) << width;
  }
  form.BitBtn1->click();
  EXPECT_FALSE(form.isVisible());
}

TEST(ErrorWindow, ShowBrokerMessageAddsTheTextBelowAnEmptyLine) {
  QStringList lines;
  QString title;
  bool onTop = false;
  ModalScript script;
  // The step waits for a window with this class name, which is what the static_cast relies on. The
  // values are copied out here, while the window is up, and the click on Button1 then ends it.
  script.OnWindow(QStringLiteral("quillet::TfrmErrMsg"), [&](QWidget* w) {
    auto* form = static_cast<TfrmErrMsg*>(w);
    lines = form->Lines();
    title = form->windowTitle();
    onTop = form->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    form->Button1->click();
  });
  script.Start();
  ShowBrokerMessage(QStringLiteral("Not a valid ACCESS CODE/VERIFY CODE pair."));
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));
  EXPECT_EQ(title, QStringLiteral("Error Encountered"));
  EXPECT_TRUE(onTop);
  EXPECT_EQ(lines, (QStringList{QString(), QStringLiteral("Not a valid ACCESS CODE/VERIFY CODE pair.")}));
}

TEST(ErrorWindow, ShowsAnExceptionsMessage) {
  QStringList lines;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TfrmErrMsg"), [&](QWidget* w) {
    lines = static_cast<TfrmErrMsg*>(w)->Lines();
    static_cast<TfrmErrMsg*>(w)->Button1->click();
  });
  script.Start();
  TfrmErrMsg::RPCBShowException(nullptr, EConvertError(QStringLiteral("'x' is not a valid integer value")));
  // The text follows an empty first line, hence index 1. With value() a missing line reads as an
  // empty string and fails the comparison instead of being an index out of range.
  EXPECT_EQ(lines.value(1), QStringLiteral("'x' is not a valid integer value"));
}

TEST(SshPrompts, AnswerWithWhateverWasTypedAlsoWhenClosedFromTheTitleBar) {
  struct Case {
    bool password;
    const char* typed;
    bool closeFromTitleBar;
  } cases[] = {
      {false, "", true},
      {false, "devuser", false},
      {true, "s3cret", false},
      {true, "", true},
  };
  for (const Case& c : cases) {
    bool masked = false;
    QString caption;
    ModalScript script;
    // The prompt is recognised by its Edit1 child and not by a class name, so the same step serves
    // both the username and the password window.
    script.Then(
        QStringLiteral("prompt"), [](QWidget* w) { return w->findChild<QLineEdit*>(QStringLiteral("Edit1")); },
        [&](QWidget* w) {
          auto* edit = w->findChild<QLineEdit*>(QStringLiteral("Edit1"));
          caption = w->windowTitle();
          masked = edit->echoMode() == QLineEdit::Password;
          TypeInto(edit, QString::fromLatin1(c.typed));
          if (c.closeFromTitleBar)
            w->close();
          else
            w->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        });
    script.Start();
    const QString answer = c.password ? AskPlinkPassword() : AskSshUsername();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(answer, QString::fromLatin1(c.typed));
    EXPECT_EQ(masked, c.password);
    EXPECT_EQ(caption, c.password ? QStringLiteral("Enter Plink Password") : QStringLiteral("Enter SSH username"));
  }
}

TEST(SshPrompts, CarryTheirTextsExactly) {
  // The windows are constructed but not shown, as the labels have their texts by then. The double
  // spaces and the trailing space belong to the expected texts.
  TSSHUsername user;
  EXPECT_EQ(user.Label1->text(), QStringLiteral("Enter the username for the SSH connection:"));
  EXPECT_EQ(user.Label2->text(), QStringLiteral("Or Enter it on the  command line as  SSHUser=username"));
  EXPECT_TRUE(user.Button1->isDefault());
  TfPlinkPassword pw;
  EXPECT_EQ(pw.Label1->text(), QStringLiteral("Enter your Plink Password - or enter it on the "));
  EXPECT_EQ(pw.Label2->text(), QStringLiteral("Command Line as  SSHpw=password"));
}

}  // namespace
}  // namespace quillet
