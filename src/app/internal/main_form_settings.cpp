// What the main window remembers for its user between sessions: the server
// and port, the routine or group last listed and the routines listed lately,
// the window's size and the list columns' widths.
#include "app/internal/main_form.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>

#include "broker/rpc_broker.h"
#include "platform/registry.h"

namespace quillet {

namespace {

// Counts the routine just listed as well, so nine earlier ones fit beside it.
constexpr int kRecentRoutines = 10;
const QString kNotSavedWhy = QStringLiteral("the disk may be full, or the folder may belong to another user");

QString Setting(const QString& name) { return ReadRegistryText(RegistryRoot::CurrentUser, kWindowSettingsKey, name); }
// False when the settings file could not take it (a full disk, a folder of
// another user); the caller says so.
bool Remember(const QString& name, const QString& value) {
  return WriteRegistryText(RegistryRoot::CurrentUser, kWindowSettingsKey, name, value);
}

// Columns 200, 80 and 60 wide give "200,80,60", the form SetWidths reads back. A hidden column
// reports 0, which SetWidths passes over.
QString Widths(const QHeaderView* header) {
  QStringList widths;
  for (int c = 0; c < header->count(); ++c) widths << QString::number(header->sectionSize(c));
  return widths.join(QLatin1Char(','));
}
void SetWidths(QHeaderView* header, const QString& text) {
  const QStringList widths = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  // Stops at the shorter of the two, so a text stored with more or fewer columns still fits.
  // "200,x,60" sets the first and third columns and leaves the second as it is.
  for (int c = 0; c < widths.size() && c < header->count(); ++c) {
    bool ok = false;
    const int w = widths[c].toInt(&ok);
    if (ok && w > 0) header->resizeSection(c, w);
  }
}

}  // namespace

// An empty stored server or port leaves its box as it was; the routine box is set in either case.
void TForm1::LoadSettings() {
  ShowRecentRoutines(Setting(QStringLiteral("RecentRoutines")).split(QLatin1Char('|'), Qt::SkipEmptyParts));
  const QString server = Setting(QStringLiteral("Server"));
  const QString port = Setting(QStringLiteral("Port"));
  if (!server.isEmpty()) edtServer->setText(server);
  if (!port.isEmpty()) edtPort->setText(port);
  edtPrimaryTestRoutine->setText(Setting(QStringLiteral("Routine")));
  const QStringList size = Setting(QStringLiteral("WindowSize")).split(QLatin1Char(','));
  // An empty setting splits into one part, not two, and a part that is no number reads as 0;
  // either way the window keeps its size.
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) resize(size[0].toInt(), size[1].toInt());
  SetWidths(TreeView1->header(), Setting(QStringLiteral("TreeColumns")));
  SetWidths(ListView1->header(), Setting(QStringLiteral("FailureColumns")));
}

// Compares with the server and port boxes, so they must be filled before this runs.
void TForm1::LoadGroupSetting() {
  // A stored group is a record of the server and port it was picked on: the
  // window opens in group mode only when the boxes name that server again.
  const QString group = Setting(QStringLiteral("GroupNumber"));
  if (group.isEmpty()) return;
  if (Setting(QStringLiteral("GroupServer")) != edtServer->text() || Setting(QStringLiteral("GroupPort")) != edtPort->text())
    return;
  ShowGroupMode(group, Setting(QStringLiteral("GroupName")));
}

// Returns the paths of the files that could not be written; an empty list means all went well.
// Window size, column widths and the run history are written only with placeToo.
QStringList TForm1::SaveSettings(bool placeToo) const {
  bool saved = Remember(QStringLiteral("Server"), edtServer->text());
  // Remember stands left of && here and below: one failed write must not keep the later values
  // from being tried.
  saved = Remember(QStringLiteral("Port"), edtPort->text()) && saved;
  if (placeToo) {
    saved = Remember(QStringLiteral("WindowSize"), QStringLiteral("%1,%2").arg(width()).arg(height())) && saved;
    saved = Remember(QStringLiteral("TreeColumns"), Widths(TreeView1->header())) && saved;
    saved = Remember(QStringLiteral("FailureColumns"), Widths(ListView1->header())) && saved;
  }
  QStringList unsaved;
  if (!saved) unsaved << SettingsFilePath(RegistryRoot::CurrentUser);
  if (QString error; placeToo && !history_.Save(&error)) unsaved << RunHistory::FilePath();
  return unsaved;
}

void TForm1::SaveSettingsOrSaySo() {
  const QStringList unsaved = SaveSettings(true);
  if (unsaved.isEmpty()) return;
  QMessageBox::warning(this, QStringLiteral("Settings not saved"),
                       QStringLiteral("The window's settings could not be saved in %1 (%2); what was there before is kept.")
                           .arg(unsaved.join(QStringLiteral(" and ")), kNotSavedWhy));
}

void TForm1::ShowNotSaved(const QStringList& files) {
  if (files.isEmpty()) return;
  lblStatus->setText(QStringLiteral("Settings not saved in %1 (%2)").arg(files.join(QStringLiteral(" and ")), kNotSavedWhy));
}

// Copies the box into listedText_, which RunChangedRoutines later compares with the box before
// listing again, and which names the run in the history.
void TForm1::RememberListed() {
  listedText_ = edtPrimaryTestRoutine->text();
  // With no group number all four group values are stored empty, so LoadGroupSetting returns at
  // its first test. With one, the stored routine and recent list stay untouched.
  bool saved = Remember(QStringLiteral("GroupNumber"), groupNumber_);
  saved = Remember(QStringLiteral("GroupName"), groupNumber_.isEmpty() ? QString() : listedText_) && saved;
  saved = Remember(QStringLiteral("GroupServer"), groupNumber_.isEmpty() ? QString() : RPCBroker1->Server()) && saved;
  saved = Remember(QStringLiteral("GroupPort"),
                   groupNumber_.isEmpty() ? QString() : QString::number(RPCBroker1->ListenerPort())) &&
          saved;
  if (groupNumber_.isEmpty()) {
    saved = Remember(QStringLiteral("Routine"), listedText_) && saved;
    // Newest first, without repeats: listing B when the list holds A, B, C gives B, A, C. A new
    // name on a full list pushes out the last. This reads the combo box, so it must come before
    // ShowRecentRoutines clears it.
    QStringList recent{listedText_};
    for (int i = 0; i < cboPrimaryTestRoutine->count() && recent.size() < kRecentRoutines; ++i)
      if (cboPrimaryTestRoutine->itemText(i) != listedText_) recent << cboPrimaryTestRoutine->itemText(i);
    ShowRecentRoutines(recent);
    saved = Remember(QStringLiteral("RecentRoutines"), recent.join(QLatin1Char('|'))) && saved;
  }
  if (!saved) ShowNotSaved({SettingsFilePath(RegistryRoot::CurrentUser)});
}

void TForm1::ShowRecentRoutines(const QStringList& recent) {
  // The list changes below the box; what the box says stays.
  const QString text = edtPrimaryTestRoutine->text();
  // Refilling changes the current item; blocked, the combo box does not report that as a choice by
  // the user.
  const QSignalBlocker quiet(cboPrimaryTestRoutine);
  cboPrimaryTestRoutine->clear();
  cboPrimaryTestRoutine->addItems(recent);
  // Adding to an empty combo box makes its first item current, which nobody picked.
  cboPrimaryTestRoutine->setCurrentIndex(-1);
  edtPrimaryTestRoutine->setText(text);
}

// A setting added to the functions above needs its name here too, or it outlives the reset. Only
// stored values go: the boxes and history_ keep theirs, so a later SaveSettings(true) stores them
// again.
void TForm1::ForgetWindowSettings() {
  for (const char* name : {"Server", "Port", "Routine", "GroupNumber", "GroupName", "GroupServer", "GroupPort", "RecentRoutines", "WindowSize",
                           "TreeColumns", "FailureColumns"})
    DeleteRegistryValue(RegistryRoot::CurrentUser, kWindowSettingsKey, QString::fromLatin1(name));
  QFile::remove(RunHistory::FilePath());
}

}  // namespace quillet
