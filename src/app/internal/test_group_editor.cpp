/*
 * Builds and runs the dialog that creates or edits a test group: a name and a growing column of
 * routine fields. The constructor makes the data components and binds them to one broker; Load
 * must follow before the dialog is shown, since it reads the entry, creates the routine rows and
 * lays everything out. From then on typing in the last row adds another, leaving a row checks its
 * name against the server's list, and OK files the changed fields. edtRoutines and lblRoutineFlags
 * share their indexes, and an empty ien_ marks a new group.
 */
#include "app/internal/test_group_editor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_gets.h"
#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_validator.h"
#include "dataaccess/ui/ledgra_edit.h"
#include "dataaccess/ui/ledgra_help_panel.h"
#include "runner/dev_procedures.h"
#include "runner/test_listing.h"
#include "widgets/application_state.h"
#include "widgets/form_support.h"

namespace quillet {

namespace {
const QString kGroupFile = QStringLiteral("17.9001");
const QString kRoutineFile = QStringLiteral("17.90011");
const QString kName = QStringLiteral(".01");
// Empty routine rows offered below the group's routines, and the fewest rows.
constexpr int kSpareRows = 2;
const QString kNotOnServer = QStringLiteral("Not on this server");
constexpr int kMinRows = 4;
}  // namespace

TfrmTestGroupEditor::TfrmTestGroupEditor(TRPCBroker& broker, const QString& ien, QWidget* owner)
    : QDialog(owner), broker_(broker), ien_(ien) {
  setObjectName(QStringLiteral("frmTestGroupEditor"));
  setWindowTitle(ien.isEmpty() ? QStringLiteral("New Test Group") : QStringLiteral("Edit Test Group"));
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, false));

  LedgraGets1 = new TLedgraGets(this);
  LedgraGets1->setObjectName(QStringLiteral("LedgraGets1"));
  LedgraGets1->SetFileNumber(kGroupFile);
  LedgraGets1->SetFieldNumbers({kName, QStringLiteral("1")});
  LedgraGets1->SetGetsOptions(goDDHelp);
  LedgraValidator1 = new TLedgraValidator(this);
  LedgraValidator1->setObjectName(QStringLiteral("LedgraValidator1"));
  LedgraFiler1 = new TLedgraFiler(this);
  LedgraFiler1->setObjectName(QStringLiteral("LedgraFiler1"));
  LedgraFiler1->SetFilerOptions(foProcessProblemList);
  LedgraHelp1 = new TLedgraHelp(this);
  LedgraHelp1->setObjectName(QStringLiteral("LedgraHelp1"));
  for (TLedgraAccess* c : std::initializer_list<TLedgraAccess*>{LedgraGets1, LedgraValidator1, LedgraFiler1,
                                                                 LedgraHelp1})
    c->SetRPCBroker(&broker);

  lblName = new QLabel(QStringLiteral("&Name:"), this);
  edtName = new TLedgraEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  lblName->setBuddy(edtName);
  edtName->SetLedgraField(kName);
  edtName->SetLedgraGets(LedgraGets1);
  edtName->SetLedgraRequired(true);
  edtName->SetLedgraDisplayName(QStringLiteral("NAME"));
  Bind(edtName);
  lblRoutines = new QLabel(QStringLiteral("&Routines:"), this);

  pnlHelp = new LedgraHelpLabel(this);
  pnlHelp->setObjectName(QStringLiteral("pnlHelp"));
  pnlHelp->setMinimumHeight(36);
  LedgraHelp1->SetDisplayPanel(pnlHelp);

  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmTestGroupEditor::~TfrmTestGroupEditor() {
  // The controls leave the components before either goes.
  LedgraHelp1->SetDisplayPanel(nullptr);
}

void TfrmTestGroupEditor::Bind(TLedgraEdit* edit) {
  edit->SetLedgraValidator(LedgraValidator1);
  edit->SetLedgraFiler(LedgraFiler1);
  edit->SetLedgraHelp(LedgraHelp1);
  edit->SetLedgraCtrlOptions(coValOnExit);
  edit->setMinimumWidth(220);
}

// Creates a field and its hidden warning label but places neither; LayOut or AddSpareRowWhenFilled
// does. `iens` is empty for a stored routine, which Load then fills with FillFrom, and a
// placeholder for a row not yet filed. The help object is handed over here, so Load fetches it
// before the first row.
TLedgraEdit* TfrmTestGroupEditor::AddRoutineRow(const QString& iens) {
  auto* edit = new TLedgraEdit(this);
  edit->setObjectName(QStringLiteral("edtRoutine%1").arg(edtRoutines.size() + 1));
  edit->SetLedgraFile(kRoutineFile);
  edit->SetLedgraField(kName);
  edit->SetLedgraDisplayName(QStringLiteral("ROUTINE %1").arg(edtRoutines.size() + 1));
  edit->SetIENS(iens);
  Bind(edit);
  edit->SetLedgraHelpObj(routine_help_);
  edtRoutines << edit;
  // The field is already in the list, so size() without the + 1 gives the label its number: the
  // first pair is edtRoutine1 and lblRoutineFlag1.
  auto* flag = new QLabel(QStringLiteral("\u26A0 ") + kNotOnServer, this);
  flag->setObjectName(QStringLiteral("lblRoutineFlag%1").arg(edtRoutines.size()));
  flag->setStyleSheet(QStringLiteral("color: #a00000"));
  QSizePolicy keepRoom = flag->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);  // the window keeps its width when a flag shows
  flag->setSizePolicy(keepRoom);
  flag->hide();
  lblRoutineFlags << flag;
  // textEdited reports the user's typing, not setText, so text set by program adds no spare row.
  connect(edit, &QLineEdit::textEdited, this, [this, edit, flag](const QString& text) {
    flag->hide();  // the value flagged is gone
    edit->setAccessibleDescription(QString());
    AddSpareRowWhenFilled(edit, text);
  });
  connect(edit, &QLineEdit::editingFinished, this, [this, edit] { FlagUnknownRoutine(edit); });
  return edit;
}

const std::optional<QStringList>& TfrmTestGroupEditor::ServerRoutines() {
  if (routinesAsked_) return routines_;
  // Set before the attempt, so a failure is remembered too: the server is asked at most once per
  // dialog, and an empty optional means unknown, not that no routine exists.
  routinesAsked_ = true;
  try {
    if (broker_.CurrentContext() != kTestContext) broker_.CreateContext(kTestContext);
    routines_ = ServerRoutineNames(broker_);
  } catch (const std::exception&) {
    // Not to be had now (the field's own check says what went wrong): no flag.
    routines_.reset();
  }
  return routines_;
}

void TfrmTestGroupEditor::FlagUnknownRoutine(TLedgraEdit* edit) {
  const qsizetype row = edtRoutines.indexOf(edit);
  if (row < 0) return;
  bool unknown = false;
  if (!edit->text().isEmpty()) {
    const std::optional<QStringList>& known = ServerRoutines();
    // The match is case-sensitive and over the whole name. Without a list nothing is flagged, and
    // a flag is only a hint: it does not keep OK from filing.
    unknown = known && !known->contains(edit->text());
  }
  lblRoutineFlags[row]->setVisible(unknown);
  edit->setAccessibleDescription(unknown ? kNotOnServer : QString());
}

void TfrmTestGroupEditor::AddSpareRowWhenFilled(TLedgraEdit* edit, const QString& text) {
  // Only the last row grows the list, so typing on in it adds one row, not one per key: the new
  // row is then the last. Before LayOut there is no grid to add to.
  if (text.isEmpty() || edit != edtRoutines.last() || !grid_) return;
  TLedgraEdit* row =
      AddRoutineRow(QLatin1Char('+') + QString::number(placeholder_++) + QLatin1Char(',') + parent_);
  // AddRoutineRow has raised size() already, and grid row 0 holds the name, so the fifth field
  // (index 4) lands in grid row 5, as in LayOut.
  grid_->addWidget(row, int(edtRoutines.size()), 1);
  grid_->addWidget(lblRoutineFlags.last(), int(edtRoutines.size()), 2);
  row->show();  // made after the window was shown
  setTabOrder(edit, row);
  setTabOrder(row, btnOK);
}

bool TfrmTestGroupEditor::Load() {
  routine_help_.reset();
  // References to members, because AddSpareRowWhenFilled goes on numbering where Load stops.
  int& placeholder = placeholder_;
  QString& parent = parent_;
  placeholder = 1;
  parent.clear();
  if (ien_.isEmpty()) {
    LedgraGets1->SetUpNewEntry(QStringLiteral("+1"));
    parent = QStringLiteral("+1,");
    // +1 is the new group itself, so its routines start at +2; for a stored group the spare rows
    // start at +1.
    placeholder = 2;
  } else {
    LedgraGets1->SetIENS(ien_);
    LedgraGets1->GetAndFill();
    if (!LedgraGets1->ErrorList().empty()) {
      LedgraGets1->DisplayErrors();
      return false;
    }
    parent = LedgraGets1->IENS();
  }
  // Field help for the routines (and for a new group's name).
  LedgraHelp1->SetFileNumber(kRoutineFile);
  LedgraHelp1->SetFieldNumber(kName);
  routine_help_ = LedgraHelp1->GetHelp();
  if (!edtName->LedgraHelpObj()) edtName->SetLedgraHelpObj(edtName->GetHelp());

  // The group's own routines: the .01 values under the group's IENS.
  for (const auto& line : LedgraGets1->Results().Lines())
    if (line.text == kName && line.field->IENS() != parent) AddRoutineRow(QString())->FillFrom(*line.field);
  // Three stored routines give max(4, 5) = 5 rows. A new group gets 4, numbered "+2,+1," to
  // "+5,+1,", and the next spare row is "+6,+1,".
  const int rows = std::max<int>(kMinRows, int(edtRoutines.size()) + kSpareRows);
  while (edtRoutines.size() < rows)
    AddRoutineRow(QLatin1Char('+') + QString::number(placeholder++) + QLatin1Char(',') + parent);
  LayOut();
  return true;
}

// Called once the rows exist. It installs the dialog's own layout, of which a widget holds one,
// and setting grid_ lets typing add rows.
void TfrmTestGroupEditor::LayOut() {
  auto* grid = grid_ = new QGridLayout;
  grid->addWidget(lblName, 0, 0);
  grid->addWidget(edtName, 0, 1);
  grid->addWidget(lblRoutines, 1, 0, Qt::AlignTop);
  lblRoutines->setBuddy(edtRoutines.value(0));
  for (int i = 0; i < edtRoutines.size(); ++i) {
    grid->addWidget(edtRoutines[i], 1 + i, 1);
    grid->addWidget(lblRoutineFlags[i], 1 + i, 2);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(grid);
  all->addWidget(pnlHelp);
  all->addLayout(buttons);
  QList<QWidget*> order{edtName};
  order += QList<QWidget*>(edtRoutines.begin(), edtRoutines.end());
  order << btnOK << btnCancel;
  for (int i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
  edtName->setFocus();
}

QString TfrmTestGroupEditor::GroupName() const { return edtName->LedgraCtrlExternal(); }

// An untouched stored group is accepted without filing, while an untouched new one goes on to the
// problem check. A problem found there or a refused filing leaves the dialog open.
void TfrmTestGroupEditor::btnOKClick() {
  // The field being edited is checked first (the filer would do it too).
  if (!LedgraFiler1->AnythingToFile() && !ien_.isEmpty()) {
    accept();
    return;
  }
  if (LedgraFiler1->DataProblemCheck()) return;  // the problem list shows what is missing
  const bool isNew = ien_.isEmpty();
  // A filing the server refuses drops the changes; they stay on the form,
  // so they are registered again for the next try.
  const std::vector<LedgraBoundControl*> changed = LedgraFiler1->ChangedControls();
  if (!LedgraFiler1->Update()) {
    for (LedgraBoundControl* c : changed) LedgraFiler1->AddChgdControl(c);
    LedgraFiler1->DisplayErrors();
    return;
  }
  // The "1" is the number behind the "+1" given to SetUpNewEntry in Load.
  if (isNew) ien_ = LedgraFiler1->FindIen(QStringLiteral("1"));
  accept();
}

}  // namespace quillet
