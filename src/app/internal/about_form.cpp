/*
 * Builds the about box and sizes it to the font in use. The constructor creates the widgets with
 * sample texts and then calls FormCreate, which puts the executable's checksum, caption, version
 * strings and date into place and ends with Place. Place measures the label texts, takes one scale
 * factor from the tightest fit and lays the widgets out through S, so the texts must be set before
 * it runs. The free functions for the caption, the date text and the logo keep no state.
 */
#include "app/internal/about_form.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

#include "platform/crc32.h"
#include "platform/version_info.h"
#include "widgets/form_support.h"

namespace quillet {

namespace {

const QString kStatement = QStringLiteral("Quillet: a test runner for M unit tests on remote M servers.");
// Place counts these lines and measures the widest, so a longer notice makes the whole box grow.
const QString kNotice = QStringLiteral(
    "Access to a server or its data without authorisation, or use of\n"
    "them beyond your rights, is unlawful. Use server data only as the\n"
    "security and privacy policy that governs it allows.");

// The base sizes assume a font of about 6 pixels per average character and
// 13 per line; wider or taller fonts get a proportionally larger box.
constexpr double kDesignCharWidth = 6.0;
constexpr double kDesignLineHeight = 13.0;

// Four upper-case hex digits with leading zeros, as the string table's name needs: 1033 gives
// "0409" and 1252 gives "04E4".
QString HexWord(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QString AboutCaption(const QString& executablePath) {
  QString name = executablePath;
  // Each pass drops everything up to the first slash: "/usr/bin/quillet" becomes
  // "usr/bin/quillet", then "bin/quillet", then "quillet".
  for (qsizetype slash = name.indexOf(QLatin1Char('/')); slash >= 0; slash = name.indexOf(QLatin1Char('/')))
    name = name.mid(slash + 1);
  // Tested after the folders are gone, so a dot in a folder name does not count; "quillet.exe"
  // becomes "quillet".
  if (name.contains(QLatin1Char('.'))) name.chop(4);
  return QStringLiteral("About ") + name;
}

// The locale is fixed so that the month name stays English whatever language the user's system is
// set to.
QString AboutDateText(const QDateTime& when) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(when, QStringLiteral("MMMM dd, yyyy HH:mm"));
}

// Paints back to front: the background, the quill, the tick, then the name. Needs a running GUI
// application, as any QPixmap does.
QPixmap QuilletLogo() {
  QPixmap pm(150, 77);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 77);
  g.setColorAt(0, QColor(38, 84, 140));
  g.setColorAt(1, QColor(20, 48, 88));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(1, 1, 148, 75), 10, 10);
  // A quill across the left part.
  QPainterPath quill;
  quill.moveTo(14, 66);
  quill.cubicTo(22, 40, 40, 16, 62, 8);
  // The second curve ends at the starting point (14, 66), which closes the outline for filling.
  quill.cubicTo(52, 28, 38, 48, 14, 66);
  p.setBrush(QColor(240, 240, 232));
  p.drawPath(quill);
  p.setPen(QPen(QColor(20, 48, 88), 1.2));
  p.drawLine(QPointF(15, 65), QPointF(58, 12));
  // A green tick, for a passing test.
  p.setPen(QPen(QColor(60, 200, 90), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Without this, drawPath would fill the open tick with the quill's brush.
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(74, 42);
  tick.lineTo(88, 56);
  tick.lineTo(136, 14);
  p.drawPath(tick);
  QFont f(QStringLiteral("DejaVu Sans"));
  // A pixel size keeps the name within its 82 x 22 rectangle whatever the screen's DPI, which a
  // point size would not.
  f.setPixelSize(15);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(64, 52, 82, 22), Qt::AlignCenter, QStringLiteral("Quillet"));
  return pm;
}

TfrmTamselAbout::TfrmTamselAbout(QWidget* owner, const QString& executable)
    : QDialog(owner),
      executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable) {
  setObjectName(QStringLiteral("frmTamselAbout"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered outside, raised inside

  TamselLogo = new QLabel(Panel1);
  TamselLogo->setObjectName(QStringLiteral("TamselLogo"));
  TamselLogo->setPixmap(QuilletLogo());
  // The 150 x 77 picture is stretched to the label, which Place makes 153 x 73 times the scale.
  TamselLogo->setScaledContents(true);
  TamselLogo->setAlignment(Qt::AlignCenter);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));

  lblProductName = new QLabel(QStringLiteral("Product Name"), Panel1);
  lblProductName->setObjectName(QStringLiteral("lblProductName"));
  lblProductName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  lblGovStatement = new QLabel(kStatement, Panel1);
  lblGovStatement->setObjectName(QStringLiteral("lblGovStatement"));
  lblGovStatement->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setPlainText(kNotice);
  Memo1->setReadOnly(true);
  Memo1->setFrameStyle(QFrame::NoFrame);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With no wrapping and no scroll bars, text beyond the edges would be cut off, so Place has to
  // make the memo large enough. Unwrapped, one text block is also exactly one line, which Place
  // relies on.
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->document()->setDocumentMargin(0);
  {
    QPalette p = Memo1->palette();
    // The window's colour as background makes the read-only memo look like a label.
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo1->setPalette(p);
  }

  lblVersion = new QLabel(QStringLiteral("Version: 1.1.1.1"), Panel1);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  lblDate = new QLabel(QStringLiteral("January 30, 2000"), Panel1);
  lblDate->setObjectName(QStringLiteral("lblDate"));
  lblDate->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblCRC = new QLabel(QStringLiteral("CRC: DDDDDDDD"), Panel1);
  lblCRC->setObjectName(QStringLiteral("lblCRC"));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Comes last because it writes to the labels created above and measures them.
  FormCreate();
}

// Converts a base size to pixels, rounded to nearest: at scale 1.25, S(75) is 93.75 and gives 94.
int TfrmTamselAbout::S(int designPixels) const { return int(std::lround(designPixels * scale_)); }

void TfrmTamselAbout::FormCreate() {
  // 1. The checksum of the whole file.
  const FileChecksum sum = FileCrc32(executable_);
  lblCRC->setText(QStringLiteral("CRC: ") + Crc32Text(sum.crc));
  // 2. The caption.
  setWindowTitle(AboutCaption(executable_));
  // 3. Version information and date.
  QString version, productName;
  getfileinfo(version, productName);
  lblProductName->setText(productName);
  lblVersion->setText(QStringLiteral("Version: ") + version);
  // 4, 5. Placement.
  Place();
}

// Reads both strings from the table of the block's first translation only. The date is set whether
// or not there is a version block; a file that does not exist leaves lblDate as it was.
void TfrmTamselAbout::getfileinfo(QString& Version, QString& ProductName) {
  if (FileVersionInfoSize(executable_) <= 0) {
    Version = kVersionNotInFile;
    ProductName = kProductNotInFile;
  } else {
    const std::optional<VersionInfoBlock> block = ReadFileVersionInfo(executable_);
    // An unreadable block yields an empty list, so block is dereferenced below only when it holds
    // a value.
    const QList<VersionTranslation> translations = block ? block->Translations() : QList<VersionTranslation>();
    std::optional<QString> version, product;
    if (!translations.isEmpty()) {
      const VersionTranslation t = translations.first();
      // The table is named by language and then code page, for example "040904E4" for 0x0409 and
      // 0x04E4.
      const QString table = QStringLiteral("\\\\StringFileInfo\\\\") + HexWord(t.language) + HexWord(t.codePage) +
                            QStringLiteral("\\\\");
      version = block->Query(table + QStringLiteral("FileVersion"));
      product = block->Query(table + QStringLiteral("ProductName"));
    }
    Version = version.value_or(kVersionNotInFile);
    ProductName = product.value_or(kProductNotInFile);
  }
  const QFileInfo info(executable_);
  if (info.exists()) lblDate->setText(AboutDateText(info.lastModified().toLocalTime()));
}

// The scale is the largest ratio of needed to available space, and at least 1, so the box never
// shrinks below its base sizes. It is worked out afresh on each call.
void TfrmTamselAbout::Place() {
  // The scale that makes this font's texts fit their places.
  const QFontMetrics fm(font());
  const double avg =
      fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) / 52.0;
  // An average character of 7.5 pixels gives 7.5 / 6 = 1.25; a height of 13 gives 1, so the width
  // decides.
  double s = std::max({1.0, avg / kDesignCharWidth, fm.height() / kDesignLineHeight});
  const auto textWidth = [&](const QLabel* l) { return double(fm.horizontalAdvance(l->text())) + 4; };
  // The divisors are the room each label has: from its left edge to the next label's, or to 5
  // pixels short of the panel's right edge for the CRC. A version text 100 pixels wide needs (100
  // + 4) / 89, about 1.17.
  s = std::max({s, textWidth(lblVersion) / (97 - 8), textWidth(lblDate) / (232 - 97), textWidth(lblCRC) / (337 - 5 - 232),
                (textWidth(lblGovStatement) + 10) / 337.0});
  const QFontMetrics memoFm(Memo1->font());
  double memoWidth = 0;
  for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next())
    memoWidth = std::max(memoWidth, double(memoFm.horizontalAdvance(b.text())) + 6);
  const int memoLines = Memo1->document()->blockCount();
  // Three lines spaced 17 pixels apart need (3 * 17 + 4) / 49, about 1.12.
  s = std::max({s, memoWidth / 321.0, (memoFm.lineSpacing() * memoLines + 4) / 49.0});
  // Must be stored before the first call of S below, which multiplies by it.
  scale_ = s;

  const int line = fm.height() + 2;
  // Set before the button is placed, as that reads width().
  setFixedSize(S(353), S(236));
  Panel1->setGeometry(S(8), S(8), S(337), S(185));
  TamselLogo->setGeometry(S(8), S(8), S(153), S(73));
  ProgramIcon->setGeometry(S(176), S(8), S(145), S(73));
  // This line and the next keep the current width; the resize calls at the end set it from the
  // panel.
  lblProductName->setGeometry(S(5), S(80), lblProductName->width(), line);
  lblGovStatement->setGeometry(S(5), S(96), lblGovStatement->width(), line);
  Memo1->setGeometry(S(8), S(112), S(321), S(49));
  // The 2 pixels taken off come out of the 4 that textWidth adds, so the text still fits.
  lblVersion->setGeometry(S(8), S(160), S(97 - 8) - 2, line);
  lblDate->setGeometry(S(97), S(160), S(232 - 97) - 2, line);
  lblCRC->setGeometry(S(232), S(160), S(337 - 5 - 232), line);
  // A style whose button is taller than the scaled 25 pixels gets its full height.
  OKButton->setGeometry((width() - S(75)) / 2, S(204), S(75), std::max(S(25), OKButton->sizeHint().height()));

  // The two centred lines span the panel less 5 pixels a side, and without a
  // program icon the logo sits in the middle.
  lblProductName->resize(Panel1->width() - 10, line);
  lblGovStatement->resize(Panel1->width() - 10, line);
  // At scale 1 the logo moves from x = 8 to (337 - 153) / 2 = 92.
  if (ProgramIcon->pixmap().isNull()) TamselLogo->move((Panel1->width() - TamselLogo->width()) / 2, TamselLogo->y());
}

// The size is already fixed by Place, so the box can be centred each time it is shown.
void TfrmTamselAbout::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
}

}  // namespace quillet
