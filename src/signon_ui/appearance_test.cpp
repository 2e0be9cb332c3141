// The stored appearance of the sign-on window: reading, the "Sign-on
// Properties" dialog, saving and resetting, and how the window applies it.
#include <gtest/gtest.h>

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/exception.h"
#include "platform/registry.h"
#include "widgets/application_state.h"
#include "widgets/err_msg_form.h"
#include "widgets/font_chooser.h"
#include "widgets/form_support.h"
#include "testsupport/qt_print.h"
#include "testsupport/ui/modal_script.h"
#include "widgets/radio_group.h"
#include "widgets/rich_text_view.h"
#include "signon_ui/internal/signon_config_form.h"
#include "signon_ui/internal/signon_configuration.h"
#include "signon_ui/internal/signon_dialog.h"
#include "signon_ui/signon_form.h"
#include "widgets/vcl_color.h"

namespace quillet {
namespace {

// SetUp deletes these names under the sign-on key before each fixture test, and the reset test
// expects all of them to be gone afterwards. A further stored appearance value has to be added
// here too, or one test's setting would carry over into the next.
const QStringList kValues = {"SignonPos", "SignonSiz", "IntroBackClr", "IntroTextFont", "IntroTextClr",
                             "IntroTextStyle"};

QString Stored(const QString& name) { return ReadRegistryText(RegistryRoot::CurrentUser, kSignonKey, name); }
// A name that is listed but holds empty text counts as not stored, so EXPECT_FALSE(IsStored(...))
// accepts a deleted value as well as an emptied one.
bool IsStored(const QString& name) {
  return ListRegistryValueNames(RegistryRoot::CurrentUser, kSignonKey).contains(name) && !Stored(name).isEmpty();
}
void Store(const QString& name, const QString& value) {
  WriteRegistryText(RegistryRoot::CurrentUser, kSignonKey, name, value);
}

// Each test starts with none of the appearance values stored, an empty display scheme name and a
// screen 1280 wide. Tests that need something else must store it before they construct TfrmSignon,
// because the constructor does the reading.
class Appearance : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const QString& v : kValues) DeleteRegistryValue(RegistryRoot::CurrentUser, kSignonKey, v);
    WriteRegistryText(RegistryRoot::CurrentUser, QStringLiteral("Control Panel\\Appearance"),
                      QStringLiteral("Current"), QString());
    // With an empty scheme name this width leaves the window unmaximised and the introduction at
    // 11 points. The expectations of 771 x 553 and 11 points in the tests below depend on it.
    TfrmSignon::SetScreenWidthForTesting([] { return 1280; });
  }
  void TearDown() override {
    // Both hooks are global and outlive the form. One test installs an exception handler that
    // captures a local list by reference, so leaving it in place would let a later test call into
    // a dead variable.
    TfrmSignon::SetScreenWidthForTesting(nullptr);
    SetApplicationExceptionHandler(nullptr);
  }

  // Runs the Properties entry of `form` with `steps` answering its windows.
  static void Properties(TfrmSignon& form, const std::function<void(ModalScript&)>& steps) {
    // The script has to be running before the command opens the dialog, because the test can't
    // click anything itself while a modal window holds the call. Steps still pending afterwards
    // mean an expected window never came up, and their names go into the failure text.
    ModalScript script;
    steps(script);
    script.Start();
    form.SystemMenuCommand(1);
    EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(',')).toStdString();
  }
};

// The cast is unchecked, so use this only in a step registered for kConfig.
TfrmSignonConfig* Config(QWidget* w) { return static_cast<TfrmSignonConfig*>(w); }
const QString kConfig = QStringLiteral("quillet::TfrmSignonConfig");
const QString kQuestion = QStringLiteral("quillet::TfrmSignonDialog");

TEST_F(Appearance, RememberedPositionIsSavedAsModeTopLeftAndCentreDeletesIt) {
  TfrmSignon form;
  // Qt takes x before y, while the stored text is mode^top^left. Moving to (200, 100) and choosing
  // mode 2 therefore gives "2^100^200".
  form.move(200, 100);
  Properties(form, [](ModalScript& s) {
    s.OnWindow(kConfig, [](QWidget* w) {
      EXPECT_EQ(Config(w)->rgrWindowPosition->ItemIndex(), 0);
      EXPECT_EQ(Config(w)->rgrIntroBackClr->ItemIndex(), 0);
      // The index of the chosen button is also the mode number that starts the stored text.
      Config(w)->rgrWindowPosition->SetItemIndex(2);
      Config(w)->OKBtn->click();
    });
  });
  EXPECT_EQ(Stored("SignonPos"), QStringLiteral("2^100^200"));
  EXPECT_EQ(SignonPosText, QStringLiteral("2^100^200"));
  for (const char* v : {"SignonSiz", "IntroBackClr", "IntroTextFont", "IntroTextClr", "IntroTextStyle"})
    EXPECT_FALSE(IsStored(v)) << v;

  // A second time in the same sign-on: the dialog shows the stored mode.
  Properties(form, [](ModalScript& s) {
    s.OnWindow(kConfig, [](QWidget* w) {
      EXPECT_EQ(Config(w)->rgrWindowPosition->ItemIndex(), 2);
      Config(w)->rgrWindowPosition->SetItemIndex(0);
      Config(w)->OKBtn->click();
    });
  });
  // Mode 0 is the default, so saving it removes the registry value, while the text kept in memory
  // becomes "0" rather than empty.
  EXPECT_FALSE(IsStored("SignonPos"));
  EXPECT_EQ(SignonPosText, QStringLiteral("0"));
}

TEST_F(Appearance, TextColourIsWrittenAndDeletedWhenSetBackToTheWindowTextColour) {
  TfrmSignon form;
  // Builds one round through the windows: Button1 opens the question, No leads on to the font
  // chooser, and accepting that returns to the same Properties dialog. That is why kConfig appears
  // twice, the second time to press OK.
  auto chooseColour = [](int index) {
    return [index](ModalScript& s) {
      s.OnWindow(kConfig, [](QWidget* w) { Config(w)->Button1->click(); })
          .OnWindow(kQuestion, [](QWidget* w) {
            auto* q = static_cast<TfrmSignonDialog*>(w);
            EXPECT_EQ(q->Label1->text(), QStringLiteral("Do you want to use the Default Font face and size?"));
            q->btnNO->click();
          })
          .OnWindow(QStringLiteral("quillet::FontChooser"), [index](QWidget* w) {
            auto* chooser = static_cast<FontChooser*>(w);
            chooser->colorBox->setCurrentIndex(index);
            chooser->accept();
          })
          .OnWindow(kConfig, [](QWidget* w) { Config(w)->OKBtn->click(); });
    };
  };
  Properties(form, chooseColour(10));  // Red
  // The number holds red in its lowest byte, so pure red is 255 and not 16711680.
  EXPECT_EQ(Stored("IntroTextClr"), QStringLiteral("255"));
  EXPECT_FALSE(IsStored("IntroBackClr"));
  EXPECT_FALSE(IsStored("IntroTextFont")) << Stored("IntroTextFont");  // the face was kept
  // The window-text colour is the default, so choosing it deletes the 255 saved by the first round
  // instead of writing another number.
  Properties(form, chooseColour(0));  // the window-text colour
  EXPECT_FALSE(IsStored("IntroTextClr"));
  EXPECT_EQ(CurrentSignonValues->TextColor(), clWindowText);
}

TEST_F(Appearance, ANewBackgroundColourComesFromTheColourChooserAndTheStandardOneIsTheDefault) {
  TfrmSignon form;
  // Answering OK takes the standard colour and opens nothing more, while No brings up the colour
  // dialog.
  auto selectNew = [](bool standard) {
    return [standard](ModalScript& s) {
      s.OnWindow(kConfig, [](QWidget* w) { Config(w)->rgrIntroBackClr->Item(1)->click(); })
          .OnWindow(kQuestion, [standard](QWidget* w) {
            auto* q = static_cast<TfrmSignonDialog*>(w);
            EXPECT_EQ(q->Label1->text(), QStringLiteral("Do you want to use the standard Windows Window Background Color?"));
            (standard ? q->btnOK : q->btnNO)->click();
          });
      // This step is added only when the colour dialog will open. A step left unanswered would
      // make Properties report an unfinished script.
      if (!standard)
        s.OnWindow(QStringLiteral("QColorDialog"), [](QWidget* w) {
          static_cast<QColorDialog*>(w)->setCurrentColor(QColor(255, 0, 0));
          static_cast<QDialog*>(w)->accept();
        });
      s.OnWindow(kConfig, [](QWidget* w) { Config(w)->OKBtn->click(); });
    };
  };
  Properties(form, selectNew(false));
  EXPECT_EQ(Stored("IntroBackClr"), QStringLiteral("255"));
  // The form that is already open takes on the new colour at once, without being created again.
  EXPECT_EQ(form.introText->palette().color(QPalette::Base), QColor(255, 0, 0));
  Properties(form, selectNew(true));
  EXPECT_FALSE(IsStored("IntroBackClr"));
  EXPECT_EQ(CurrentSignonValues->BackColor(), clWindow);
}

TEST_F(Appearance, TheDefaultFontChosenThroughTheQuestionDeletesAStoredFontAndStyle) {
  // The text is face^size. It is stored before the form exists because the constructor reads and
  // applies it.
  Store("IntroTextFont", "DejaVu Sans^14");
  Store("IntroTextStyle", "IB");
  TfrmSignon form;
  EXPECT_EQ(form.introText->font().pointSize(), 14);
  EXPECT_TRUE(form.introText->font().bold() && form.introText->font().italic());
  Properties(form, [](ModalScript& s) {
    s.OnWindow(kConfig, [](QWidget* w) { Config(w)->Button1->click(); })
        .OnWindow(kQuestion, [](QWidget* w) { static_cast<TfrmSignonDialog*>(w)->btnOK->click(); })
        .OnWindow(kConfig, [](QWidget* w) { Config(w)->OKBtn->click(); });
  });
  EXPECT_FALSE(IsStored("IntroTextFont"));
  EXPECT_FALSE(IsStored("IntroTextStyle"));
  // Without a stored font the text returns to 11 points in the window that is still open.
  EXPECT_EQ(form.introText->font().pointSize(), 11);
  EXPECT_EQ(form.introText->font().italic(), false);
}

TEST_F(Appearance, AStoredStyleIsRewrittenInLetterOrderOnlyAfterAFontWasChosen) {
  Store("IntroTextStyle", "IB");
  TfrmSignon form;
  // Reading turns the letters into a set of flags, so the order "IB" is lost. Writing the flags
  // out again can only give "BI".
  EXPECT_EQ(CurrentSignonValues->Font().Style, fsBold | fsItalic);
  auto okOnly = [](ModalScript& s) { s.OnWindow(kConfig, [](QWidget* w) { Config(w)->OKBtn->click(); }); };
  // Pressing OK without opening the font chooser leaves the stored text as it was, letter order
  // included.
  Properties(form, okOnly);
  EXPECT_EQ(Stored("IntroTextStyle"), QStringLiteral("IB"));
  // Accepting the chooser without changing anything is enough to have the style written again, now
  // in the fixed order.
  Properties(form, [](ModalScript& s) {
    s.OnWindow(kConfig, [](QWidget* w) { Config(w)->Button1->click(); })
        .OnWindow(kQuestion, [](QWidget* w) { static_cast<TfrmSignonDialog*>(w)->btnNO->click(); })
        .OnWindow(QStringLiteral("quillet::FontChooser"), [](QWidget* w) { static_cast<QDialog*>(w)->accept(); })
        .OnWindow(kConfig, [](QWidget* w) { Config(w)->OKBtn->click(); });
  });
  EXPECT_EQ(Stored("IntroTextStyle"), QStringLiteral("BI"));
}

TEST_F(Appearance, ResetAnsweredNoChangesNothingAndYesDeletesEveryValue) {
  Store("SignonPos", "1^10^20");
  Store("IntroBackClr", "255");
  Store("IntroTextStyle", "U");
  TfrmSignon form;
  // Where asked is not null it receives the text of the question. No OK step follows the answer,
  // so with either button the command returns without the dialog being confirmed.
  auto reset = [](const QString& answer, QString* asked) {
    return [answer, asked](ModalScript& s) {
      s.OnWindow(kConfig, [](QWidget* w) { Config(w)->btnDefaults->click(); }).AnswerMessage(answer, asked);
    };
  };
  QString asked;
  Properties(form, reset(QStringLiteral("&No"), &asked));
  EXPECT_EQ(asked, QStringLiteral("Are you sure you want to reset all settings to their defaults?"));
  EXPECT_EQ(Stored("SignonPos"), QStringLiteral("1^10^20"));
  EXPECT_EQ(Stored("IntroBackClr"), QStringLiteral("255"));
  EXPECT_EQ(Stored("IntroTextStyle"), QStringLiteral("U"));

  Properties(form, reset(QStringLiteral("&Yes"), nullptr));
  for (const QString& v : kValues) EXPECT_FALSE(IsStored(v)) << v.toStdString();
  EXPECT_EQ(SignonPosText, QStringLiteral("0"));
  EXPECT_EQ(SignonSizText, QStringLiteral("0"));
  EXPECT_EQ(CurrentSignonValues->BackColor(), DefaultSignonValues->BackColor());
}

TEST_F(Appearance, SaveTakesTheWindowBackToWhereItWasCreated) {
  TfrmSignon form;
  const QPoint created = form.pos();
  // The move and resize come before the dialog opens because saving records the window's size at
  // that moment, here "1^600^400".
  form.move(created + QPoint(40, 30));
  form.resize(600, 400);
  Properties(form, [](ModalScript& s) {
    s.OnWindow(kConfig, [](QWidget* w) {
      Config(w)->rgrWindowSize->SetItemIndex(1);
      Config(w)->OKBtn->click();
    });
  });
  EXPECT_EQ(Stored("SignonSiz"), QStringLiteral("1^600^400"));  // the size at that moment
  EXPECT_EQ(form.pos(), created);
  // The window also returns to its default size. The size just stored is not applied to the open
  // form.
  EXPECT_EQ(form.size(), QSize(771, 553));
}

TEST_F(Appearance, ANonIntegerColourStopsTheReadingWithEarlierValuesKept) {
  // The position is read before the background colour and the text colour after it. The bad "red"
  // in the middle thus separates what is kept from what is never reached.
  Store("SignonPos", "1^5^6");
  Store("IntroBackClr", "red");
  Store("IntroTextClr", "255");
  TSignonConfiguration config;
  EXPECT_THROW(config.ReadRegistrySettings(), EConvertError);
  EXPECT_EQ(CurrentSignonValues->Position(), QStringLiteral("1^5^6"));
  EXPECT_EQ(CurrentSignonValues->Top(), 5);
  EXPECT_EQ(CurrentSignonValues->Left(), 6);
  EXPECT_EQ(CurrentSignonValues->TextColor(), clWindowText);  // not reached

  // The window reports it through the application's handler and keeps its
  // default placement and look.
  QStringList reported;
  // The handler must be in place before the form is constructed, since the reading fails inside
  // the constructor. The error goes to the handler and construction still completes.
  SetApplicationExceptionHandler([&](QObject*, const std::exception& e) { reported << ExceptionText(e); });
  TfrmSignon form;
  EXPECT_EQ(reported, QStringList{QStringLiteral("'red' is not a valid integer value")});
  EXPECT_EQ(form.size(), QSize(771, 553));
  EXPECT_EQ(form.introText->font().pointSize(), 11);
}

TEST(SignonValues, StyleLettersAndTheirReading) {
  struct Case {
    int styles;
    const char* letters;
  } cases[] = {{0, ""}, {fsBold | fsItalic, "BI"}, {fsStrikeOut | fsBold, "BS"},
               {fsBold | fsItalic | fsUnderline | fsStrikeOut, "BIUS"}};
  // The letters come out in the order B, I, U, S whatever the order of the flags: strike-out with
  // bold gives "BS".
  for (const Case& c : cases) EXPECT_EQ(StyleLetters(c.styles), QString::fromLatin1(c.letters));
  EXPECT_EQ(LettersToStyles(QStringLiteral("IB")), fsBold | fsItalic);
  // Characters that are not style letters are skipped without an error, so only the U of "xbU-"
  // counts.
  EXPECT_EQ(LettersToStyles(QStringLiteral("xbU-")), fsUnderline);  // upper case only
}

TEST(SignonValues, PlacementTextsSetTheirNumbersAndUnreadableOnesCountAsZero) {
  TSignonValues v;
  // The two placements order their numbers differently: a position is mode^top^left, a size is
  // mode^width^height.
  v.SetPosition(QStringLiteral("2^100^200"));
  v.SetSize(QStringLiteral("1^900^600"));
  EXPECT_EQ(v.Top(), 100);
  EXPECT_EQ(v.Left(), 200);
  EXPECT_EQ(v.Width(), 900);
  EXPECT_EQ(v.Height(), 600);
  // One unreadable, missing or empty number discards the whole text. "2^abc^10" loses its mode 2
  // and its 10 as well and becomes "0".
  for (const char* bad : {"2^abc^10", "2^10", "1^^5"})
    EXPECT_EQ(NormalisedPlacement(QString::fromLatin1(bad)), QStringLiteral("0")) << bad;
  // A font size gets no such fallback: text that is not a number throws.
  EXPECT_THROW(v.SetIntroFont(QStringLiteral("Courier New^big")), EConvertError);
}

// ---- the sign-on window's placement ----

class SignonPlacement : public Appearance {};

// Modes 1 and 2 both open at the stored size, but closing at 950 x 650 updates only the mode 2
// text. Mode 1 keeps "1^900^600", and "0" stays stored as it is.
TEST_F(SignonPlacement, StoredSizesApplyAndOnlyModeTwoIsRewrittenOnClose) {
  struct Case {
    const char* stored;
    QSize opened;
    const char* afterClose;  // resized to 950 x 650 before closing
  } cases[] = {
      {"2^900^600", {900, 600}, "2^950^650"},
      {"1^900^600", {900, 600}, "1^900^600"},
      {"0", {771, 553}, "0"},
  };
  for (const Case& c : cases) {
    Store("SignonSiz", QString::fromLatin1(c.stored));
    TfrmSignon form;
    EXPECT_EQ(form.size(), c.opened) << c.stored;
    form.resize(950, 650);
    form.done(QDialog::Rejected);
    EXPECT_EQ(Stored("SignonSiz"), QString::fromLatin1(c.afterClose)) << c.stored;
  }
}

TEST_F(SignonPlacement, StoredPositionsApplyAndUnreadableOnesCentre) {
  // The expected point is computed with a plain widget of the form's default size, so the test
  // holds on whatever screen it runs.
  QWidget probe;
  probe.resize(771, 553);
  CentreOnScreen(&probe);
  const QPoint centred = probe.pos();
  struct Case {
    const char* stored;
    QPoint at;
  } cases[] = {{"2^abc^10", centred}, {"0", centred}, {"1^40^30", {30, 40}}};
  // "1^40^30" means top 40 and left 30, hence the point (30, 40). "2^abc^10" counts as "0" and is
  // centred.
  for (const Case& c : cases) {
    Store("SignonPos", QString::fromLatin1(c.stored));
    TfrmSignon form;
    EXPECT_EQ(form.pos(), c.at) << c.stored;
  }
  // Mode 2 writes top and left back on close.
  Store("SignonPos", QStringLiteral("2^40^30"));
  TfrmSignon form;
  form.move(70, 60);
  // Closing as accepted saves the position here, and the size test above closes as rejected, so
  // saving does not depend on the result code.
  form.done(QDialog::Accepted);
  EXPECT_EQ(Stored("SignonPos"), QStringLiteral("2^60^70"));
}

TEST_F(SignonPlacement, LargeDisplaysMaximiseAndScaleTheIntroductionText) {
  struct Case {
    const char* scheme;
    int width;
    bool maximised;
    int points;
  } cases[] = {
      {"Windows Standard (large)", 1024, true, 15},
      {"", 799, true, 11},
      {"", 1280, false, 11},
      {"", 650, true, 9},
      {"LARGE", 1150, true, 16},
      {"LARGE", 1600, true, 19},
  };
  // A scheme name containing "large" in either case maximises the window even at 1600, and so do
  // the narrow widths 799 and 650 without one. Text scales with the width only when maximised:
  // 1600 gives 19 points with "LARGE", but 1280 without a scheme stays at 11.
  for (const Case& c : cases) {
    WriteRegistryText(RegistryRoot::CurrentUser, QStringLiteral("Control Panel\\Appearance"),
                      QStringLiteral("Current"), QString::fromLatin1(c.scheme));
    const int width = c.width;
    TfrmSignon::SetScreenWidthForTesting([width] { return width; });
    TfrmSignon form;
    EXPECT_EQ(form.windowState().testFlag(Qt::WindowMaximized), c.maximised) << c.width;
    EXPECT_EQ(form.introText->font().pointSize(), c.points) << c.width;
  }
  // Checks both sides of each step. A limit belongs to the larger size: 699 gives 9 points and 700
  // gives 10, 1199 gives 16 and 1200 gives 19.
  for (int w : {699, 700, 749, 750, 899, 900, 1099, 1100, 1199, 1200})
    EXPECT_EQ(LargeDisplayFontSize(w), w < 700 ? 9 : w < 750 ? 10 : w < 900 ? 11 : w < 1100 ? 15 : w < 1200 ? 16 : 19);
}

TEST_F(SignonPlacement, TheFormIsOnTopStartsInTheAccessCodeAndForgetsTheCodesOnClose) {
  SetApplicationHelpFile(QStringLiteral("/app/help.txt"));
  TfrmSignon form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("TAMSEL Sign-on"));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(form.Tag, 0);
  EXPECT_EQ(form.accessCode->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.verifyCode->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.actProperties->text(), QStringLiteral("&Properties..."));
  EXPECT_EQ(form.actAbout->text(), QStringLiteral("&About RPCBroker"));
  TypeInto(form.accessCode, QStringLiteral("DEMO"));
  TypeInto(form.verifyCode, QStringLiteral("DEMO1!"));
  // OrigHelp must be filled before the help file is switched, because done() puts back whatever it
  // holds.
  form.OrigHelp = ApplicationHelpFile();
  SetApplicationHelpFile(QStringLiteral("/agent/drevon.hlp"));
  form.done(QDialog::Rejected);
  // Closing empties both fields, even on a rejected sign-on, so the typed codes do not stay in the
  // form.
  EXPECT_EQ(form.accessCode->text(), QString());
  EXPECT_EQ(form.verifyCode->text(), QString());
  EXPECT_EQ(ApplicationHelpFile(), QStringLiteral("/app/help.txt"));
}

TEST_F(SignonPlacement, AboutShowsTheBrokerVersion) {
  TfrmSignon form;
  QStringList lines;
  QString caption;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TfrmErrMsg"), [&](QWidget* w) {
    caption = w->windowTitle();
    lines = static_cast<TfrmErrMsg*>(w)->Lines();
    static_cast<QDialog*>(w)->accept();
  });
  script.Start();
  // Command 2 is the About entry, as 1 is Properties. If no window opened, caption and lines would
  // stay empty and the checks below would fail.
  form.SystemMenuCommand(2);
  EXPECT_EQ(caption, QStringLiteral("About RPCBroker"));
  // The first line of the box is blank, so the version text is the second entry.
  EXPECT_EQ(lines, (QStringList{QString(), QStringLiteral("RPCBroker Version is QNJ*1.1*50")}));
}

}  // namespace
}  // namespace quillet
