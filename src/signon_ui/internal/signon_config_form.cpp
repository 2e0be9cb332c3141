/*
 * Builds the sign-on properties dialog and turns its buttons into result codes. The dialog stores
 * no setting itself: the background and font controls call the TSignonConfiguration given by
 * SetController, while OK, Cancel and Defaults end the dialog with mrOk, mrCancel or mrIgnore.
 * That controller acts on the code after exec returns and reads the position and size choices from
 * the public radio groups, so the form has to live until then.
 */
#include "signon_ui/internal/signon_config_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/application_state.h"
#include "widgets/form_support.h"
#include "widgets/radio_group.h"
#include "signon_ui/internal/signon_configuration.h"

namespace quillet {

TfrmSignonConfig::TfrmSignonConfig(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmSignonConfig"));
  setWindowTitle(QStringLiteral("Sign-on Properties"));
  setProperty("helpContext", 2);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  StayOnTop(this);
  setFont(MakeFont(QStringLiteral("Courier New"), 8, true, QFont::TypeWriter));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  rgrWindowPosition = new RadioGroup(QStringLiteral("Window Position"),
                                     {QStringLiteral("Center"), QStringLiteral("Current"), QStringLiteral("Remember")},
                                     1, this);
  rgrWindowPosition->setObjectName(QStringLiteral("rgrWindowPosition"));
  rgrWindowSize = new RadioGroup(QStringLiteral("Window Size"),
                                 {QStringLiteral("Normal"), QStringLiteral("Current"), QStringLiteral("Remember")}, 1,
                                 this);
  rgrWindowSize->setObjectName(QStringLiteral("rgrWindowSize"));
  left->addWidget(rgrWindowPosition);
  left->addWidget(rgrWindowSize);
  top->addLayout(left);

  GroupBox1 = new QGroupBox(QStringLiteral("Intro Text"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* intro = new QVBoxLayout(GroupBox1);
  rgrIntroBackClr = new RadioGroup(QStringLiteral("Background Color"),
                                   {QStringLiteral("Current"), QStringLiteral("Select New")}, 2, GroupBox1);
  rgrIntroBackClr->setObjectName(QStringLiteral("rgrIntroBackClr"));
  intro->addWidget(rgrIntroBackClr);
  Button1 = new QPushButton(QStringLiteral("Change Font"), GroupBox1);
  Button1->setObjectName(QStringLiteral("Button1"));
  intro->addWidget(Button1, 0, Qt::AlignHCenter);
  intro->addStretch();
  top->addWidget(GroupBox1, 1);
  layout->addLayout(top);

  auto* row = new QHBoxLayout;
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  btnDefaults = new QPushButton(QStringLiteral("&Defaults"), this);
  btnDefaults->setObjectName(QStringLiteral("btnDefaults"));
  btnDefaults->setProperty("helpContext", 4);
  HelpBtn = new QPushButton(QStringLiteral("&Help"), this);
  HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
  // An auto-default button would become the default as soon as it gets the focus. With that turned
  // off, Enter keeps meaning Cancel, which is made the default below.
  for (QPushButton* b : {OKBtn, CancelBtn, btnDefaults, HelpBtn}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  Button1->setAutoDefault(false);
  CancelBtn->setDefault(true);
  layout->addLayout(row);

  connect(rgrIntroBackClr, &RadioGroup::Click, this, &TfrmSignonConfig::rgrIntroBackClrClick);
  connect(Button1, &QPushButton::clicked, this, &TfrmSignonConfig::Button1Click);
  connect(OKBtn, &QPushButton::clicked, this, &TfrmSignonConfig::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TfrmSignonConfig::reject);
  // Defaults closes the dialog at once; the controller asks for confirmation when it sees
  // mrIgnore.
  connect(btnDefaults, &QPushButton::clicked, this, [this] { done(mrIgnore); });
  connect(HelpBtn, &QPushButton::clicked, this, [] { ShowApplicationHelp(); });

  CancelBtn->setFocus();
  // The size is fixed only after the layouts are filled, as sizeHint depends on their contents,
  // and centring comes last because it depends on the final size.
  setFixedSize(sizeHint());
  CentreOnScreen(this);
}

void TfrmSignonConfig::rgrIntroBackClrClick() {
  // Until SetController has been called there is no object to keep the choice, so a click has no
  // effect.
  if (!FController) return;
  RunGuarded(this, [this] { FController->ChooseBackColor(rgrIntroBackClr->ItemIndex()); });
}

void TfrmSignonConfig::Button1Click() {
  if (!FController) return;
  RunGuarded(this, [this] { FController->ChooseFont(); });
}

void TfrmSignonConfig::OKBtnClick() { done(mrOk); }

// QDialog also calls reject for Escape and for the title bar's close button. The override gives
// these the result mrCancel, 2, where the base class would give 0.
void TfrmSignonConfig::reject() { done(mrCancel); }

}  // namespace quillet
