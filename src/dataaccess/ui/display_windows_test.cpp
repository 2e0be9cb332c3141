// The error and help windows on the offscreen platform: what they show, the
// Help button and the help windows it opens while the error window stays,
// and DisplayErrors showing one window per error, in order.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_access.h"
#include "dataaccess/ui/internal/display_error_form.h"
#include "dataaccess/ui/internal/display_help_form.h"
#include "dataaccess/ui/qt_ledgra_windows.h"
#include "testsupport/ui/modal_script.h"

namespace quillet {
namespace {

// Each header counts the lines that follow it. The help headers end in 1 and 2.
// "120^2^17.9001^1,^.01^1" announces two text lines and one parameter, so P1 is the parameter and
// the next two lines are the text. The 701 header leaves its last piece empty, so its text follows
// at once. Change a count together with its lines, or the sections no longer add up.
const QStringList kReply = {"[BEGIN_lqHELP]", "17.9001^.01^^1", "Answer must be 3-30 characters.",
                            "17.9001^.01^^2", "Second help,", "two lines.", "[END_lqHELP]",
                            "[BEGIN_lqERRORS]", "120^2^17.9001^1,^.01^1", "P1", "Line one",
                            "Line two", "701^1^17.9001^2,^.01^", "Not valid.", "[END_lqERRORS]"};

// Registers the Qt windows for one test and puts back what was there.
class QtWindows : public ::testing::Test {
 protected:
  // The registration is process-wide and holds a plain pointer, so TearDown has to put the earlier
  // one back while windows_ still exists.
  void SetUp() override { previous_ = SetLedgraWindows(&windows_); }
  void TearDown() override { SetLedgraWindows(previous_); }
  QtLedgraWindows windows_;
  LedgraWindows* previous_ = nullptr;
};

// Error 120 carries only the parameter P1, not a FIELD one, so this covers the plain layout, in
// which nothing is moved down and the window keeps its base size.
TEST_F(QtWindows, ErrorWindowShowsTheErrorAndOffersHelp) {
  TLedgraAccess a;
  a.ParseHelpErrors(kReply);
  ASSERT_EQ(a.ErrorList().size(), 2u);

  // Each pass builds a fresh window, so the state of the Help button cannot carry over from the
  // other pass.
  for (const bool help : {false, true}) {
    SCOPED_TRACE(help ? "with Help" : "without Help");
    TFrmDisplayError w;
    w.Prepare(*a.ErrorList()[0], help, a.HelpList());
    EXPECT_EQ(w.windowTitle(), "Error # 120 Report");
    EXPECT_EQ(w.size(), QSize(281, 169));
    EXPECT_EQ(w.memErrorText->toPlainText(), "Line one\nLine two");
    EXPECT_TRUE(w.memErrorText->isReadOnly());
    EXPECT_EQ(w.grpFile->title(), "File");
    EXPECT_EQ(w.grpField->title(), "Field");
    EXPECT_EQ(w.grpIENS->title(), "IENS");
    EXPECT_EQ(w.lblFile->text(), "17.9001");
    EXPECT_EQ(w.lblField->text(), ".01");
    EXPECT_EQ(w.lblIENS->text(), "1,");
    EXPECT_EQ(w.btnOK->text(), "&OK");
    // The window is not shown here, so isVisible() would be false in both passes; isVisibleTo
    // tells whether the button would appear along with the window.
    EXPECT_EQ(w.btnHelp->isVisibleTo(&w), help);
    EXPECT_FALSE(w.lblFieldName->isVisibleTo(&w));  // the error names no field
    EXPECT_EQ(w.memErrorText->y(), 8);
  }
}

// A value refused for a named field: the field's name (larger) and its own
// help from the reply come first, the server's text and the numbers below.
TEST_F(QtWindows, AnErrorAboutAFieldOpensWithTheFieldsNameAndHelp) {
  TLedgraAccess a;
  // The first help text has the same field number, .01, but belongs to file 17.90011. It must stay
  // out of the label, which shows that file and field are both compared. The error's two
  // parameters are the refused value and "FIELD^NAME", which supplies the heading.
  a.ParseHelpErrors({"[BEGIN_lqHELP]", "17.90011^.01^^1", "Another field's help.", "17.9001^.01^^1",
                     "Answer must be 3-30 characters in length.", "[END_lqHELP]", "[BEGIN_lqERRORS]",
                     "701^1^17.9001^+1,^.01^2", "1^A NAME FAR TOO LONG", "FIELD^NAME",
                     "The value 'A NAME FAR TOO LONG' for field NAME in file QUILLET TEST GROUP is not valid.",
                     "[END_lqERRORS]"});
  ASSERT_EQ(a.ErrorList().size(), 1u);
  TFrmDisplayError w;
  w.Prepare(*a.ErrorList()[0], true, a.HelpList());
  // Shown for real, since the isVisible() check below is true only for a child of a visible
  // window.
  w.show();
  EXPECT_EQ(w.windowTitle(), "Error # 701 Report");
  EXPECT_TRUE(w.lblFieldName->isVisible());
  EXPECT_EQ(w.lblFieldName->text(), "NAME");
  EXPECT_GT(w.lblFieldName->font().pointSize(), w.memErrorText->font().pointSize());
  EXPECT_EQ(w.lblFieldHelp->text(), "Answer must be 3-30 characters in length.");
  // Top to bottom: name, help, the server's text, the numbers, the buttons;
  // all inside the window, which grew by what came on top.
  EXPECT_LE(w.lblFieldName->geometry().bottom(), w.lblFieldHelp->y());
  // bottom() of a QRect is y + height - 1, so these comparisons fail as soon as two neighbours
  // overlap by more than one row.
  EXPECT_LE(w.lblFieldHelp->geometry().bottom(), w.memErrorText->y());
  EXPECT_LE(w.memErrorText->geometry().bottom(), w.grpField->y());
  EXPECT_LE(w.grpField->geometry().bottom(), w.btnOK->y());
  EXPECT_EQ(w.lblField->text(), ".01");
  // Only the height makes room for the name and help; the width stays fixed.
  EXPECT_EQ(w.width(), 281);
  EXPECT_GT(w.height(), 169);
  EXPECT_TRUE(w.rect().contains(w.btnHelp->geometry()));
  const QFontMetrics help(w.lblFieldHelp->font());
  // Measures the height the wrapped text needs at the label's width; a smaller label would cut off
  // the last lines of the help.
  EXPECT_GE(w.lblFieldHelp->height(), help.boundingRect(w.lblFieldHelp->rect(), Qt::TextWordWrap,
                                                          w.lblFieldHelp->text()).height());
}

// The expected order is error 120, its two help windows, error 120 again, then error 701. The
// script entries are listed in that order, and each handler has to close its window or open the
// next one for the nested modal loops to unwind.
TEST_F(QtWindows, HelpOpensEachHelpTextWhileTheErrorWindowStays) {
  TLedgraAccess a;
  a.ParseHelpErrors(kReply);
  ASSERT_TRUE(a.HelpBtn());
  QStringList helpShown;
  QStringList captions;
  ModalScript script;
  script.OnWindow("quillet::TFrmDisplayError", [&captions](QWidget* w) {
    captions << w->windowTitle();
    // The click runs the Help handler directly, so it returns only after both help windows have
    // been closed, with this error window still open beneath them.
    qobject_cast<TFrmDisplayError*>(w)->btnHelp->click();
  });
  // One entry for each help text in kReply.
  for (int i = 0; i < 2; ++i)
    script.OnWindow("quillet::TFrmDisplayHelp", [&helpShown](QWidget* w) {
      auto* h = qobject_cast<TFrmDisplayHelp*>(w);
      EXPECT_EQ(h->windowTitle(), "Help Display");
      EXPECT_EQ(h->size(), QSize(320, 148));
      EXPECT_TRUE(h->btnOK->hasFocus());
      EXPECT_FALSE(h->btnPrint->isVisible());
      EXPECT_TRUE(qobject_cast<TFrmDisplayError*>(h->parentWidget()) != nullptr)
          << "over the error window, which is still open";
      helpShown << h->memHelpText->toPlainText();
      h->btnOK->click();
    });
  // This is the same 120 window, met again once its help windows are gone. Its caption is not
  // recorded a second time, so captions ends up with one entry per error.
  script.OnWindow("quillet::TFrmDisplayError", [](QWidget* w) {
    qobject_cast<TFrmDisplayError*>(w)->btnOK->click();
  });
  script.OnWindow("quillet::TFrmDisplayError", [&captions](QWidget* w) {
    captions << w->windowTitle();
    qobject_cast<TFrmDisplayError*>(w)->btnOK->click();
  });
  // Started before DisplayErrors, which blocks in modal windows until the script has closed them.
  script.Start();
  a.DisplayErrors();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  EXPECT_EQ(captions, (QStringList{"Error # 120 Report", "Error # 701 Report"}));
  EXPECT_EQ(helpShown, (QStringList{"Answer must be 3-30 characters.", "Second help,\ntwo lines."}));
}

TEST_F(QtWindows, Screenshot) {
  TLedgraAccess a;
  a.ParseHelpErrors(kReply);
  TFrmDisplayError w;
  w.Prepare(*a.ErrorList()[0], true, a.HelpList());
  w.show();
  // Rendering the window is checked on every run; the picture is written to disk only when the
  // environment variable names a directory.
  const QImage shot = w.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(shot.save(QDir(dir).filePath("display_error.png")));
  }
}

}  // namespace
}  // namespace quillet
