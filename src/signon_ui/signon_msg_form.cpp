/*
 * Shows message lines in a fixed-pitch view above a Close button. The constructor puts the ruler
 * in first, so callers simply append their lines to mmoMsg before running the dialog.
 */
#include "signon_ui/signon_msg_form.h"

#include <QEvent>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/form_support.h"
#include "widgets/rich_text_view.h"

namespace quillet {

// Every tenth column shows its tens digit, the others their last digit: column 10 reads 1, column
// 42 reads 2, column 80 reads 8.
QString TfrmSignonMsg::RulerLine() {
  return QStringLiteral("12345678911234567892123456789312345678941234567895123456789612345678971234567898      ");
}

TfrmSignonMsg::TfrmSignonMsg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmSignonMsg"));
  setWindowTitle(QStringLiteral("Signon Message"));
  resize(766, 630);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  const SunkenTextPanel message = MakeSunkenTextPanel(this, QStringLiteral("mmoMsg"), 3);
  Panel1 = message.panel;
  mmoMsg = message.view;
  mmoMsg->setFont(MakeFont(QStringLiteral("Fixedsys"), 10, true, QFont::TypeWriter));
  mmoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(Panel1, 1);

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(41);
  BitBtn1 = new QPushButton(QStringLiteral("&Close"), Panel2);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn1->resize(BitBtn1->sizeHint().expandedTo(QSize(88, 28)));
  // Only the height is settled here; x waits for the panel's first resize.
  BitBtn1->move(0, (41 - BitBtn1->height()) / 2);
  Panel2->installEventFilter(this);
  outer->addWidget(Panel2);
  connect(BitBtn1, &QPushButton::clicked, this, &TfrmSignonMsg::BitBtn1Click);

  mmoMsg->AppendLine(RulerLine());
  BitBtn1->setFocus();
  CentreOnScreen(this);
}

void TfrmSignonMsg::Panel2Resize() {
  // A 766-wide panel and an 88-wide button give x = 339.
  BitBtn1->move((Panel2->width() - BitBtn1->width()) / 2, BitBtn1->y());
}

void TfrmSignonMsg::BitBtn1Click() { close(); }

bool TfrmSignonMsg::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and still goes on to the panel.
  if (watched == Panel2 && event->type() == QEvent::Resize) Panel2Resize();
  return QDialog::eventFilter(watched, event);
}

}  // namespace quillet
