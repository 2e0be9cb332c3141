#include "widgets/font_chooser.h"

#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>

#include "widgets/vcl_color.h"

namespace quillet {
namespace {

struct NamedColor {
  const char* name;
  int value;
};
// The window-text colour first, then the sixteen basic colours.
constexpr NamedColor kColors[] = {
    {"Automatic", clWindowText}, {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000},
    {"Olive", 0x008080},         {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},
    {"Gray", 0x808080},          {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},
    {"Yellow", 0x00FFFF},        {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF},
};

}  // namespace

FontChooser::FontChooser(QWidget* parent) : QFontDialog(parent) {
  setOption(QFontDialog::DontUseNativeDialog, true);
  colorBox = new QComboBox(this);
  colorBox->setObjectName(QStringLiteral("colorBox"));
  for (const auto& c : kColors) colorBox->addItem(QString::fromLatin1(c.name), c.value);
  // The colour list joins the effects (strike-out, underline) of the dialog.
  QGroupBox* effects = nullptr;
  for (QGroupBox* g : findChildren<QGroupBox*>()) {
    if (g->title().contains(QLatin1String("Effects"), Qt::CaseInsensitive)) effects = g;
  }
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Color:"), this));
  row->addWidget(colorBox, 1);
  if (effects && effects->layout()) {
    if (auto* box = qobject_cast<QBoxLayout*>(effects->layout()))
      box->addLayout(row);
    else
      effects->layout()->addWidget(colorBox);
  } else if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
    box->addLayout(row);
  } else if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
  }
}

void FontChooser::SetChosen(const SignonFont& f) {
  // The dialog lists installed faces only; a face that stands in for a
  // missing one is preset under its real name, and reported back under the
  // name asked for while the user keeps it.
  preset_ = f;
  QFont shown = f.ToQFont();
  presetFamily_ = QFontInfo(shown).family();
  shown.setFamily(presetFamily_);
  setCurrentFont(shown);
  int at = colorBox->findData(f.Color);
  if (at < 0) {
    colorBox->addItem(tr("Custom"), f.Color);
    at = colorBox->count() - 1;
  }
  colorBox->setCurrentIndex(at);
}

SignonFont FontChooser::Chosen() const {
  SignonFont f;
  f.SetFromQFont(currentFont());
  if (!presetFamily_.isEmpty() && f.Name == presetFamily_) f.Name = preset_.Name;
  f.Color = colorBox->currentData().toInt();
  return f;
}

}  // namespace quillet
