/*
 * Runs the interactive sign-on dialog from construction to the outcome left in Tag. Construction
 * builds the widgets, records their look as the defaults and then lays the stored appearance over
 * it. The first show fetches the introduction text, and OK sends the typed codes and acts on the
 * reply. Both buttons and Esc end in close(), which leads to done(), where the geometry is saved,
 * the help file restored and the codes cleared. SignonSizText and SignonPosText carry the geometry
 * between FormCreate and FormClose. SignonBroker must be set before PrepareSignonForm or
 * btnOkClick, since both dereference it.
 */
#include "signon_ui/signon_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/safe_text.h"
#include "widgets/application_state.h"
#include "widgets/err_msg_form.h"
#include "widgets/form_support.h"
#include "widgets/rich_text_view.h"
#include "signon_ui/internal/signon_configuration.h"
#include "signon_ui/signon_msg_form.h"
#include "signon_ui/internal/vc_edit.h"
#include "widgets/vcl_color.h"
#include "wire/m_text.h"
#include "wire/params.h"

namespace quillet {

TRPCBroker* SignonBroker = nullptr;
bool MinimiseBeforeDialogs = false;

namespace {

// Holds the form constructed last; the destructor resets it only while it still points to the form
// being destroyed.
TfrmSignon* g_active = nullptr;

// Returned by reference so that the test setter can replace it. An empty function means that the
// real screen is measured.
std::function<int()>& ScreenWidthSource() {
  static std::function<int()> source;
  return source;
}

// The test override wins, then the widget's own screen, then the primary one. With no screen at
// all the result is 1024, which is wide enough not to trigger the small-screen rule in FormCreate.
int ScreenWidth(const QWidget* w) {
  if (ScreenWidthSource()) return ScreenWidthSource()();
  QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}

// Draws the picture at exactly the fixed size of Image1, in the palette's highlight colours, so it
// follows the desktop's theme.
QPixmap Logo() {
  QPixmap pm(117, 78);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette pal = QGuiApplication::palette();
  p.setBrush(pal.color(QPalette::Highlight));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(4, 4, 109, 70), 10, 10);
  p.setPen(pal.color(QPalette::HighlightedText));
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(22);
  p.setFont(f);
  p.drawText(QRectF(4, 4, 109, 70), Qt::AlignCenter, QStringLiteral("TAMSEL"));
  return pm;
}

// A bold label for a value of the status strip.
QLabel* BoldLabel(QWidget* parent, const QString& name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);  // these show the server's texts
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

}  // namespace

// Each limit is exclusive: 699 gives 9 points, 700 gives 10, 1100 gives 16, and 1200 or more gives
// 19.
int LargeDisplayFontSize(int w) {
  if (w < 700) return 9;
  if (w < 750) return 10;
  if (w < 900) return 11;
  if (w < 1100) return 15;
  if (w < 1200) return 16;
  return 19;
}

void TfrmSignon::SetScreenWidthForTesting(std::function<int()> width) { ScreenWidthSource() = std::move(width); }

TfrmSignon* TfrmSignon::Active() { return g_active; }

TfrmSignon::TfrmSignon(QWidget* owner) : QDialog(owner) {
  g_active = this;
  setObjectName(QStringLiteral("frmSignon"));
  setWindowTitle(QStringLiteral("TAMSEL Sign-on"));
  setProperty("helpContext", 1);
  // The controls must exist before FormCreate, which reads and changes introText. The size and
  // place set here are also what FormCreate records as the default geometry.
  BuildControls();
  resize(771, 553);
  CentreOnScreen(this);
  FormCreate();
}

TfrmSignon::~TfrmSignon() {
  // Covers a form destroyed without having gone through done(). The line edits are child widgets,
  // deleted only after this body, so they can still be used here.
  ClearCodes();
  if (g_active == this) g_active = nullptr;
}

// Stacks two bands: the introduction text, which takes all spare height, and Panel7 with a fixed
// height for the logo, the code fields and the status strip.
void TfrmSignon::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  const SunkenTextPanel intro = MakeSunkenTextPanel(this, QStringLiteral("introText"), 4);
  Panel1 = intro.panel;
  introText = intro.view;
  introText->setFont(MakeFont(QStringLiteral("Courier New"), 11, true, QFont::TypeWriter));
  outer->addWidget(Panel1, 1);

  Panel7 = new QWidget(this);
  Panel7->setObjectName(QStringLiteral("Panel7"));
  Panel7->setFixedHeight(144);
  auto* p7 = new QVBoxLayout(Panel7);
  p7->setContentsMargins(6, 4, 6, 4);
  p7->setSpacing(2);
  auto* upper = new QHBoxLayout;
  Image1 = new QLabel(Panel7);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setFixedSize(117, 78);
  Image1->setPixmap(Logo());
  upper->addWidget(Image1, 0, Qt::AlignTop);
  upper->addStretch(1);

  Panel8 = new QWidget(Panel7);
  Panel8->setObjectName(QStringLiteral("Panel8"));
  Panel8->setFixedWidth(349);
  auto* grid = new QGridLayout(Panel8);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(4);
  QFont bold = font();
  bold.setBold(true);
  Label1 = new QLabel(QStringLiteral("Access Code:"), Panel8);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new QLabel(QStringLiteral("Verify Code:"), Panel8);
  Label2->setObjectName(QStringLiteral("Label2"));
  accessCode = new QLineEdit(Panel8);
  accessCode->setObjectName(QStringLiteral("accessCode"));
  verifyCode = new QLineEdit(Panel8);
  verifyCode->setObjectName(QStringLiteral("verifyCode"));
  for (QLabel* l : {Label1, Label2}) {
    l->setFont(bold);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  for (QLineEdit* e : {accessCode, verifyCode}) {
    e->setFont(bold);
    MaskWithAsterisks(e);
  }
  Label1->setBuddy(accessCode);
  Label2->setBuddy(verifyCode);
  btnOk = new QPushButton(QStringLiteral("&OK"), Panel8);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), Panel8);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Push buttons in a dialog are auto-default unless told otherwise, so a focused Cancel would
  // take over the Enter key. With this off, Enter keeps pressing OK.
  btnOk->setAutoDefault(false);
  btnCancel->setAutoDefault(false);
  btnOk->setDefault(true);
  cbxChangeVerifyCode = new QCheckBox(QStringLiteral("Change Verify Code"), Panel8);
  cbxChangeVerifyCode->setObjectName(QStringLiteral("cbxChangeVerifyCode"));
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(accessCode, 0, 1);
  grid->addWidget(btnOk, 0, 2);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(verifyCode, 1, 1);
  grid->addWidget(btnCancel, 1, 2);
  grid->addWidget(cbxChangeVerifyCode, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);
  upper->addWidget(Panel8);
  p7->addLayout(upper, 1);

  // The status strip: what the server said it is.
  auto* strip = new QHBoxLayout;
  strip->setSpacing(4);
  Label3 = new QLabel(QStringLiteral("Server:"), Panel7);
  Label4 = new QLabel(QStringLiteral("Volume:"), Panel7);
  Label5 = new QLabel(QStringLiteral("UCI:"), Panel7);
  Label6 = new QLabel(QStringLiteral("Port:"), Panel7);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label4->setObjectName(QStringLiteral("Label4"));
  Label5->setObjectName(QStringLiteral("Label5"));
  Label6->setObjectName(QStringLiteral("Label6"));
  lblServer = BoldLabel(Panel7, QStringLiteral("lblServer"));
  lblVolume = BoldLabel(Panel7, QStringLiteral("lblVolume"));
  lblUCI = BoldLabel(Panel7, QStringLiteral("lblUCI"));
  lblPort = BoldLabel(Panel7, QStringLiteral("lblPort"));
  const std::pair<QLabel*, QLabel*> pairs[] = {
      {Label3, lblServer}, {Label4, lblVolume}, {Label5, lblUCI}, {Label6, lblPort}};
  // Captions keep their natural width, and the four values share the remaining width through equal
  // stretch.
  for (const auto& [caption, value] : pairs) {
    strip->addWidget(caption);
    strip->addWidget(value, 1);
  }
  p7->addLayout(strip);
  outer->addWidget(Panel7);

  setTabOrder(accessCode, verifyCode);
  setTabOrder(verifyCode, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, cbxChangeVerifyCode);
  accessCode->setFocus();

  connect(btnOk, &QPushButton::clicked, this, &TfrmSignon::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmSignon::btnCancelClick);

  // The window menu's two entries. Desktops here have no system menu to add
  // them to, so they are offered on the window's context menu, also over the
  // introduction text.
  actProperties = new QAction(QStringLiteral("&Properties..."), this);
  actAbout = new QAction(QStringLiteral("&About ") + QStringLiteral("RPCBroker"), this);
  connect(actProperties, &QAction::triggered, this, [this] { SystemMenuCommand(1); });
  connect(actAbout, &QAction::triggered, this, [this] { SystemMenuCommand(2); });
  // The custom policy hands the right-click to the handler below, which extends the text view's
  // standard menu instead of replacing it.
  introText->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(introText, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu is made anew for each click and owned here. The two actions belong to the form, so
    // deleting the menu does not delete them.
    std::unique_ptr<QMenu> menu(introText->createStandardContextMenu(at));
    menu->addSeparator();
    menu->addAction(actProperties);
    menu->addAction(actAbout);
    menu->exec(introText->viewport()->mapToGlobal(at));
  });
}

void TfrmSignon::FormCreate() {
  // The test is case-sensitive and looks at the whole path, directories included. The flag is only
  // ever switched on here, never off.
  if (QCoreApplication::applicationFilePath().contains(QLatin1String("Tovikaln"))) MinimiseBeforeDialogs = true;

  const QString scheme = ReadRegistryTextDefault(RegistryRoot::CurrentUser, QStringLiteral("Control Panel\\Appearance"),
                                                 QStringLiteral("Current"), QString());
  const int screenWidth = ScreenWidth(this);
  // Either condition is enough. A scheme name containing "large" in any letter case on a 1920-wide
  // screen gives a maximised window with 19-point text; a 720-wide screen gives 10 points whatever
  // the scheme.
  if (scheme.toUpper().contains(QLatin1String("LARGE")) || screenWidth < 800) {
    setWindowState(windowState() | Qt::WindowMaximized);
    QFont f = introText->font();
    f.setPointSize(LargeDisplayFontSize(screenWidth));
    introText->setFont(f);
  }

  StayOnTop(this);

  TSignonConfiguration config;
  introBackColor_ = clWindow;
  // The defaults are taken from the window as built. This has to follow the large-display font
  // change, so that the font is included, and precede the stored settings, which alter the same
  // window further down.
  DefaultSignonConfiguration.SetBackColor(introBackColor_);
  const QRect outerRect = frameGeometry();
  DefaultSignonConfiguration.SetHeight(outerRect.height());
  DefaultSignonConfiguration.SetWidth(outerRect.width());
  // "0" is the marker tested below: for the position it means centre the window, for the size it
  // means keep the built size.
  DefaultSignonConfiguration.SetPosition(QStringLiteral("0"));
  DefaultSignonConfiguration.SetSize(QStringLiteral("0"));
  DefaultSignonConfiguration.SetLeft(outerRect.left());
  DefaultSignonConfiguration.SetTop(outerRect.top());
  SignonFont design;
  design.SetFromQFont(introText->font());
  design.Color = clWindowText;
  DefaultSignonConfiguration.SetFont(design);
  DefaultSignonConfiguration.SetTextColor(design.Color);
  DefaultSignonConfiguration.SetFontStyles(design.Style);

  DefaultSignonValues->SetEqual(DefaultSignonConfiguration);
  try {
    config.ReadRegistrySettings();
  } catch (const std::exception& e) {
    // Stored settings that cannot be read leave the default appearance.
    HandleApplicationException(this, e);
    // The constructor has already centred the window, so leaving here keeps the built size and
    // that place.
    return;
  }

  const QString caret = QStringLiteral("^");
  if (CurrentSignonValues->Size() != QLatin1String("0")) {
    // The size text holds width before height: "2^800^600" gives w = 800 and h = 600. Only the
    // size changes here; the current left and top are passed back in.
    const int w = StrToInt(Piece(SignonSizText, caret, 2));
    const int h = StrToInt(Piece(SignonSizText, caret, 3));
    SetOuterGeometry(frameGeometry().left(), frameGeometry().top(), w, h);
  }
  if (CurrentSignonValues->Position() == QLatin1String("0")) {
    CentreOnScreen(this);
  } else {
    // The position text holds top before left, the reverse of move()'s arguments: "2^40^100" moves
    // the window to x = 100, y = 40.
    move(StrToInt(Piece(SignonPosText, caret, 3)), StrToInt(Piece(SignonPosText, caret, 2)));
  }
  // A background value of 0 counts as not set and is replaced by the window colour.
  ApplyIntroAppearance(CurrentSignonValues->BackColor() == 0 ? clWindow : CurrentSignonValues->BackColor(),
                       CurrentSignonValues->Font());
}

void TfrmSignon::ApplyIntroAppearance(int backColor, const SignonFont& font) {
  introBackColor_ = backColor;
  // Starts from the view's current palette so that only the background and text roles change and
  // the other colours stay.
  QPalette pal = introText->palette();
  pal.setColor(QPalette::Base, ColorFromValue(backColor));
  pal.setColor(QPalette::Text, ColorFromValue(font.Color));
  introText->setPalette(pal);
  introText->setFont(font.ToQFont());
}

// Takes outer measurements, frame included. resize() counts only the inner area, so the frame's
// share is subtracted first, while move() already works with the frame's corner. With a frame
// adding 8 by 31 pixels, a request for 771 by 553 resizes to 763 by 522. The result is kept at 1
// or more in each direction.
void TfrmSignon::SetOuterGeometry(int left, int top, int width, int height) {
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  const int dw = frame.width() - inner.width();
  const int dh = frame.height() - inner.height();
  resize(qMax(1, width - dw), qMax(1, height - dh));
  move(left, top);
}

bool TfrmSignon::PrepareSignonForm() {
  const SignOnSetup setup = PrepareSignOn(*SignonBroker);
  // On a broker error the labels are left untouched, so on a new form lblServer is still empty,
  // which is how the caller tells this true from an ordinary one.
  if (!SignonBroker->RPCBError().isEmpty()) return true;
  lblServer->setText(SafeText(setup.server));
  lblVolume->setText(SafeText(setup.volume));
  lblUCI->setText(SafeText(setup.uci));
  lblPort->setText(SafeText(setup.port));
  return setup.needsForm;
}

// Reads the verify code from its field, so it must run before the form closes or ClearCodes
// empties it.
bool TfrmSignon::ChangeVerifyCode() {
  TVCEdit vc(this);
  vc.SetRPCBroker(SignonBroker);
  return vc.ChangeVCKnowOldVC(verifyCode->text());
}

void TfrmSignon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can arrive again, for instance when the window is restored after being minimised.
  // The flag keeps the introduction call and the saving of the help file to the first one.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfrmSignon::FormShow() {
  // The menu entries exist from creation; nothing to append here.
  RunGuarded(this, [this] {
    // Without a broker the introduction stays blank, but the help file and focus steps after this
    // block still run.
    if (!SignonBroker) return;
    SignonBroker->SetRemoteProcedure(QStringLiteral("QKL INTRO MSG"));
    // The broker is shared with other calls, so parameters left from an earlier one must not go
    // out with this call, which takes none.
    SignonBroker->Param().Clear();
    QStringList lines;
    SignonBroker->lstCall(lines);
    introText->SetLines(lines);
  });
  // The old help file has to be saved before it is replaced; FormClose puts it back.
  OrigHelp = ApplicationHelpFile();
  SetApplicationHelpFile(BrokerHelpFile());
  accessCode->setFocus();
}

// Sends both codes and turns the reply into Tag and a decision to close. Tag starts at 0 for each
// attempt, so a path that does not set it to 1 leaves the user not signed on. Only NotAccepted
// keeps the window open for another try.
void TfrmSignon::btnOkClick() {
  try {
    Tag = 0;
    const AccessVerifyReply reply = SendAccessVerifyCodes(*SignonBroker, accessCode->text(), verifyCode->text());
    switch (reply.outcome) {
      case AccessVerifyReply::Refused:
        ShowBrokerMessage(reply.reason);
        close();
        return;
      case AccessVerifyReply::MustChangeVerifyCode: {
        QMessageBox box(QMessageBox::Warning, ApplicationTitle(),
                        QStringLiteral("You must change your VERIFY CODE at this time."), QMessageBox::Ok, this);
        box.exec();
        // Here the sign-on counts only if the change succeeds. The call must come before close(),
        // because closing clears the code it uses as the old one.
        if (ChangeVerifyCode()) Tag = 1;
        close();
        return;
      }
      case AccessVerifyReply::NotAccepted:
        ClearCodes();
        ShowBrokerMessage(reply.reason);
        accessCode->setFocus();
        return;
      case AccessVerifyReply::Accepted:
        Tag = 1;
        // This change is voluntary: its result is ignored, and Tag stays 1 even if no new code was
        // set.
        if (cbxChangeVerifyCode->isChecked()) ChangeVerifyCode();
        // A count that is not a whole number fails the OK action: the
        // Cancel action runs and Tag stays as it is now.
        if (reply.greetingCountInvalid)
          throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(reply.greetingCount));
        if (reply.showGreeting) {
          TfrmSignonMsg msg(this);
          // The message form's constructor has already added the ruler, so these lines follow it.
          for (const QString& line : reply.greeting) msg.mmoMsg->AppendLine(line);
          BringQtApplicationToFront();
          msg.exec();
        }
        close();
        return;
    }
  } catch (const std::exception&) {
    // Whatever went wrong, the user has to start over.
    btnCancelClick();
  }
}

// Also runs when btnOkClick catches an exception. It leaves Tag alone, so the caller finds
// whatever value was set before.
void TfrmSignon::btnCancelClick() {
  if (SignonBroker) SignonBroker->LogIn().SetErrorText(QStringLiteral("User Cancelled Login Process"));
  close();
}

void TfrmSignon::keyPressEvent(QKeyEvent* event) {
  // Esc is the Cancel button, with its error text; closing from the title
  // bar is not.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Left to QDialog, Esc would reject the dialog directly and the broker would not get the
    // cancellation text.
    btnCancel->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

TRPCBroker* TfrmSignon::RpcbiBroker() {
  // Made on first use: building a broker lets waiting events run, which must
  // not happen half-way through building this window.
  if (!rpcbiBroker_) {
    // The form is the parent, so this broker is deleted together with it, and later calls return
    // the same object.
    rpcbiBroker_ = new TRPCBroker(this);
    rpcbiBroker_->setObjectName(QStringLiteral("RpcbiBroker"));
  }
  return rpcbiBroker_;
}

void TfrmSignon::SystemMenuCommand(int command) {
  if (command == 1) {
    if (MinimiseBeforeDialogs) showMinimized();
    RunGuarded(this, [] {
      TSignonConfiguration config;
      BringQtApplicationToFront();
      config.ShowModal();
    });
    // Looks at the window's actual state rather than the flag, so a window already restored while
    // the dialog was open is left alone.
    if (isMinimized()) showNormal();
  } else if (command == 2) {
    TfrmErrMsg about;
    about.setWindowTitle(QStringLiteral("About RPCBroker"));
    // Asks the form's own broker, so the entry works even when SignonBroker is null.
    about.AppendLine(QStringLiteral("RPCBroker Version is ") + RpcbiBroker()->BrokerVersion());
    BringQtApplicationToFront();
    about.exec();
  }
}

void TfrmSignon::ClearCodes() {
  accessCode->clear();
  verifyCode->clear();
}

// Closing a visible dialog reaches this function through reject(), so the clean-up sits here and
// not in the button handlers. It runs before the base call, which hides the window, and closed_
// limits it to once in the form's life.
void TfrmSignon::done(int result) {
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  QDialog::done(result);
}

void TfrmSignon::FormClose() {
  const QString caret = QStringLiteral("^");
  const QRect outerRect = frameGeometry();
  // Geometry is written back only when the text already starts with "2"; other texts, and their
  // registry values, stay as they are. An outer size of 800 by 600 becomes "2^800^600".
  if (Piece(SignonSizText, caret, 1) == QLatin1String("2")) {
    SignonSizText = QStringLiteral("2^%1^%2").arg(outerRect.width()).arg(outerRect.height());
    WriteRegistryText(RegistryRoot::CurrentUser, kSignonKey, QStringLiteral("SignonSiz"), SignonSizText);
  }
  if (Piece(SignonPosText, caret, 1) == QLatin1String("2")) {
    // Top goes first, matching the order in which FormCreate reads it.
    SignonPosText = QStringLiteral("2^%1^%2").arg(outerRect.top()).arg(outerRect.left());
    WriteRegistryText(RegistryRoot::CurrentUser, kSignonKey, QStringLiteral("SignonPos"), SignonPosText);
  }
  SetApplicationHelpFile(OrigHelp);
  ClearCodes();
}

}  // namespace quillet
