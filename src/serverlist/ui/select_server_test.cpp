#include "serverlist/ui/select_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/registry.h"
#include "platform/settings_store.h"
#include "serverlist/server_list.h"
#include "serverlist/ui/internal/add_server_form.h"
#include "serverlist/ui/internal/port_marking.h"
#include "serverlist/ui/rpc_config_form.h"
#include "widgets/application_state.h"
#include "testsupport/event_loop.h"
#include "testsupport/stand_in_lookup.h"
#include "wire/host_resolver.h"

namespace quillet {
namespace {

using testsupport::StandInLookup;

// Acts on modal windows as they come up, one step each. An act must not
// block: it queues clicks that open further windows.
class ModalSteps : public QObject {
 public:
  // One expected window: className is the qualified name that inherits() compares, ready may be
  // empty, and act runs once.
  struct Step {
    const char* className;
    std::function<bool(QWidget*)> ready;  // optional extra condition
    std::function<void(QWidget*)> act;
  };
  explicit ModalSteps(std::vector<Step> steps) : steps_(std::move(steps)) {
    clock_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    // The dialog's own event loop delivers this timer, which is how steps run while SelectServer
    // has not returned.
    timer_.start(10);
  }
  bool Finished() const { return next_ == steps_.size(); }
  int seenWindows() const { return static_cast<int>(next_); }
  bool timedOut = false;

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    // After 15 seconds the test gives up and closes what is open, as a dialog left waiting would
    // hang the whole run. Run reports timedOut when it was given the steps.
    if (clock_.elapsed() > 15000) {
      timedOut = true;
      timer_.stop();
      while (QWidget* m = QApplication::activeModalWidget()) {
        m->close();
        if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
        QApplication::processEvents();
        // A window that stays the active modal one would keep this loop going for ever.
        if (QApplication::activeModalWidget() == m) break;
      }
      return;
    }
    if (Finished() || !w || !w->isVisible()) return;
    Step& s = steps_[next_];
    // A wrong window or an unmet condition is no failure yet: the step stays and is tried again on
    // the next tick, so steps keep their order.
    if (!w->inherits(s.className) || (s.ready && !s.ready(w))) return;
    // Moved on before acting: an act that processes events can let the timer in again, and the
    // same step must not run twice.
    ++next_;
    s.act(w);
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  QTimer timer_;
  QElapsedTimer clock_;
};

// Runs after the current step has returned; with the button as context it is dropped if the button
// is destroyed first.
void Click(QPushButton* b) { QTimer::singleShot(0, b, [b] { b->click(); }); }
void Choose(TrpcConfig* d, int index) {
  QTimer::singleShot(0, d, [d, index] {
    d->cboServer->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated, the signal the dialog listens to, so it is
    // emitted by hand as a user's choice would.
    emit d->cboServer->activated(index);
  });
}
TrpcConfig* Config(QWidget* w) { return qobject_cast<TrpcConfig*>(w); }
// In a dialog just opened Panel4 is empty until the first look-up has ended, so this tells that
// the opening phase is over.
bool AddressShown(QWidget* w) { return !Config(w)->Panel4->text().isEmpty(); }
QStringList Items(const QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

class SelectServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Entries left by an earlier test would add to the merge and change which path is taken.
    for (RegistryRoot r : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) QFile::remove(SettingsFilePath(r));
    lookup_.answers.insert(QStringLiteral("alpha.test"), QStringLiteral("10.0.0.7"));
    lookup_.answers.insert(QStringLiteral("beta.test"), QStringLiteral("10.0.0.8"));
    lookup_.clock.start();
    SetHostLookup(&lookup_);
    // A recognisable path, so that tests can tell the caller's help file from the one set by the
    // dialog.
    SetApplicationHelpFile(QStringLiteral("/opt/app/app-help.html"));
  }
  void TearDown() override {
    // The look-up belongs to the fixture and must be unhooked before it is destroyed.
    SetHostLookup(nullptr);
    testsupport::RunEventsFor(30);  // let late answers of this test go by
  }
  static void Add(RegistryRoot root, const QStringList& names) {
    for (const QString& n : names) WriteRegistryText(root, kServersKey, n, QString());
  }
  // SelectServer with boxes that start as "old-host" / "1".
  int Run(ModalSteps* steps = nullptr) {
    // Values that no test list holds, so a change to either shows after a cancel.
    server = QStringLiteral("old-host");
    port = QStringLiteral("1");
    const int r = SelectServer(server, port);
    if (steps) {
      EXPECT_FALSE(steps->timedOut);
      EXPECT_TRUE(steps->Finished());
    }
    return r;
  }

  StandInLookup lookup_;
  QString server, port;
};

TEST_F(SelectServerTest, EmptyListsGiveTheDefaultEntryWithoutADialog) {
  // With no steps it does nothing but enforce the time limit, which would cancel a dialog opened
  // by mistake and turn the result into 2.
  ModalSteps none({});
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(server, QStringLiteral("localhost"));
  EXPECT_EQ(port, QStringLiteral("9200"));
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::LocalMachine, kServersKey), QStringList{QStringLiteral("localhost,9200")});
  EXPECT_TRUE(ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey).isEmpty());
  EXPECT_EQ(none.seenWindows(), 0);
  // The address is looked up for the dialog's panel, which this path does not fill.
  EXPECT_TRUE(lookup_.asked.isEmpty());
  EXPECT_EQ(ApplicationHelpFile(), QStringLiteral("/opt/app/app-help.html"));
}

TEST_F(SelectServerTest, DefaultEntryIsOfferedWhenTheMachineListCannotBeWritten) {
  const QByteArray old = qgetenv("QUILLET_MACHINE_CONFIG_DIR");
  QFile plain(QDir::temp().filePath(QStringLiteral("quillet-plain-%1").arg(QCoreApplication::applicationPid())));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // A directory cannot exist below a plain file, so writing the machine list fails whatever rights
  // the user has.
  qputenv("QUILLET_MACHINE_CONFIG_DIR", (plain.fileName() + QStringLiteral("/below")).toLocal8Bit());
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(server, QStringLiteral("localhost"));
  EXPECT_EQ(port, QStringLiteral("9200"));
  // Shows that nothing was stored, so the server came from the entry added in memory.
  EXPECT_TRUE(ListRegistryValueNames(RegistryRoot::LocalMachine, kServersKey).isEmpty());
  qputenv("QUILLET_MACHINE_CONFIG_DIR", old);
  plain.remove();
}

TEST_F(SelectServerTest, ASingleEntryIsReturnedAtOnce) {
  struct Case {
    QStringList machine, user;
    const char* server;
    const char* port;
  } cases[] = {
      {{}, {QStringLiteral("solo.test,9300")}, "solo.test", "9300"},
      // The same entry in both lists, differing in case, counts once.
      {{QStringLiteral("alpha.test,9200")}, {QStringLiteral("ALPHA.TEST,9200")}, "alpha.test", "9200"},
      // No comma: the whole text is the server, the port is empty.
      {{QStringLiteral("nocomma.test")}, {}, "nocomma.test", ""},
  };
  for (const Case& c : cases) {
    // gtest calls it once per test, so it is called here again to empty the lists between rows.
    SetUp();
    Add(RegistryRoot::LocalMachine, c.machine);
    Add(RegistryRoot::CurrentUser, c.user);
    ModalSteps none({});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(server, QString::fromLatin1(c.server));
    EXPECT_EQ(port, QString::fromLatin1(c.port));
    EXPECT_EQ(none.seenWindows(), 0);
  }
}

TEST_F(SelectServerTest, TwoEntriesOpenTheDialogOnTheFirstAndOkReturnsIt) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200")});
  // "ALPHA.test,9200" merges into the machine entry, which leaves two entries, the smallest number
  // that opens the dialog.
  Add(RegistryRoot::CurrentUser, {QStringLiteral("ALPHA.test,9200"), QStringLiteral("beta.test,9300")});
  QStringList items;
  QString address, shownPort, title, help;
  // Preset to the wrong answers, so the checks fail if the step does not run.
  bool onTop = false, marked = true;
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) {
                       TrpcConfig* d = Config(w);
                       items = Items(d->cboServer);
                       EXPECT_EQ(d->cboServer->currentIndex(), 0);
                       address = d->Panel4->text();
                       shownPort = d->pnlPort->text();
                       marked = IsPortMarked(d->pnlPort) || d->lblPortWarning->isVisible();
                       title = d->windowTitle();
                       help = ApplicationHelpFile();
                       onTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                       Click(d->btnOk);
                     }}});
  EXPECT_EQ(Run(&steps), 1);
  EXPECT_EQ(items, (QStringList{QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")}));
  EXPECT_EQ(address, QStringLiteral("10.0.0.7"));
  EXPECT_EQ(shownPort, QStringLiteral("9200"));
  EXPECT_FALSE(marked);
  EXPECT_EQ(title, QStringLiteral("Connect To"));
  EXPECT_TRUE(onTop);
  EXPECT_EQ(help, BrokerHelpFile());
  EXPECT_EQ(server, QStringLiteral("alpha.test"));
  EXPECT_EQ(port, QStringLiteral("9200"));
  EXPECT_EQ(ApplicationHelpFile(), QStringLiteral("/opt/app/app-help.html"));
}

TEST_F(SelectServerTest, ChoosingAnotherEntryShowsItAndOkReturnsIt) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("nowhere.test,9400"),
                                   QStringLiteral("nocomma.test"), QStringLiteral("10.1.2.3,9500")});
  // Index 0 is left out, as the dialog opens on it. The marking belongs to the port: an unknown
  // host is not marked, an empty port is.
  struct Case {
    int index;
    const char* address;
    const char* server;
    const char* port;
    bool marked;
  } cases[] = {
      {1, "Unknown!", "nowhere.test", "9400", false},
      {2, "Unknown!", "nocomma.test", "", true},
      {3, "10.1.2.3", "10.1.2.3", "9500", false},
  };
  for (const Case& c : cases) {
    QString address, shownPort;
    bool marked = false;
    // Waits for the first address before choosing; otherwise the choice could meet a look-up still
    // running and show the resolver's refusal instead.
    ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) { Choose(Config(w), c.index); }},
                      {"quillet::TrpcConfig",
                       [&](QWidget* w) { return Config(w)->Panel4->text() != QLatin1String("10.0.0.7"); },
                       [&](QWidget* w) {
                         TrpcConfig* d = Config(w);
                         address = d->Panel4->text();
                         shownPort = d->pnlPort->text();
                         marked = IsPortMarked(d->pnlPort) && d->lblPortWarning->isVisibleTo(d);
                         Click(d->btnOk);
                       }}});
    EXPECT_EQ(Run(&steps), 1) << c.index;
    EXPECT_EQ(address, QString::fromLatin1(c.address)) << c.index;
    EXPECT_EQ(shownPort, QString::fromLatin1(c.port)) << c.index;
    EXPECT_EQ(marked, c.marked) << c.index;
    EXPECT_EQ(server, QString::fromLatin1(c.server)) << c.index;
    EXPECT_EQ(port, QString::fromLatin1(c.port)) << c.index;
  }
}

TEST_F(SelectServerTest, CancelKeepsTheCallersBoxesAndTheAddedEntry) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")});
  QStringList items;
  int current = -1;
  QString shownPort, address;
  // The steps go from the first dialog to the add form and back to the same dialog, which has been
  // waiting below it.
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) { Click(Config(w)->btnNew); }},
                    {"quillet::TfrmAddServer", nullptr,
                     [&](QWidget* w) {
                       auto* add = qobject_cast<TfrmAddServer*>(w);
                       EXPECT_EQ(add->windowTitle(), QStringLiteral("Add Server"));
                       add->edtAddress->setText(QStringLiteral("beta.test"));
                       add->edtPortNumber->setText(QStringLiteral("9300"));
                       Click(add->bbtnOK);
                     }},
                    // Ready once the added entry's address shows (a wrong one would time out).
                    {"quillet::TrpcConfig",
                     [](QWidget* w) {
                       // Three items mean that the form was accepted and its entry added; the
                       // address proves which host was looked up.
                       return Config(w)->cboServer->count() == 3 && Config(w)->Panel4->text() == QLatin1String("10.0.0.8");
                     },
                     [&](QWidget* w) {
                       TrpcConfig* d = Config(w);
                       items = Items(d->cboServer);
                       current = d->cboServer->currentIndex();
                       shownPort = d->pnlPort->text();
                       address = d->Panel4->text();
                       Click(d->btnCancel);
                     }}});
  EXPECT_EQ(Run(&steps), 2);
  EXPECT_EQ(server, QStringLiteral("old-host"));
  EXPECT_EQ(port, QStringLiteral("1"));
  // The duplicate is listed twice and the later copy is the one selected.
  EXPECT_EQ(items, (QStringList{QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300"),
                                QStringLiteral("beta.test,9300")}));
  // Index 1 would be the older copy with the same text, so the texts alone could not tell them
  // apart.
  EXPECT_EQ(current, 2);
  EXPECT_EQ(shownPort, QStringLiteral("9300"));
  EXPECT_EQ(address, QStringLiteral("10.0.0.8"));
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey), QStringList{QStringLiteral("beta.test,9300")});
  // Kept for the next call, which now merges it away as a duplicate.
  EXPECT_EQ(MergedServerPairs().size(), 2);
}

TEST_F(SelectServerTest, EscapeCancelsToo) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")});
  // Calls reject(), the slot that Esc reaches in a QDialog; the override turns it into a cancel
  // with result 2.
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown,
                     [](QWidget* w) { QTimer::singleShot(0, w, [w] { qobject_cast<QDialog*>(w)->reject(); }); }}});
  EXPECT_EQ(Run(&steps), 2);
  EXPECT_EQ(server, QStringLiteral("old-host"));
}

TEST_F(SelectServerTest, AddedEntriesAreStoredAsTypedAndABadPortIsOnlyMarked) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")});
  bool markedWhileTyping = false, warned = false, okEnabled = false, markedInDialog = false;
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) { Click(Config(w)->btnNew); }},
                    {"quillet::TfrmAddServer", nullptr,
                     [&](QWidget* w) {
                       auto* add = qobject_cast<TfrmAddServer*>(w);
                       // The blanks around the name must survive storing, listing and splitting.
                       add->edtAddress->setText(QStringLiteral(" Gamma Host "));
                       // setText() fires textChanged at once, so the marking can be read in the
                       // next lines; 70000 is above 65535.
                       add->edtPortNumber->setText(QStringLiteral("70000"));
                       markedWhileTyping = IsPortMarked(add->edtPortNumber);
                       warned = add->lblPortWarning->isVisibleTo(add);
                       okEnabled = add->bbtnOK->isEnabled();
                       Click(add->bbtnOK);
                     }},
                    {"quillet::TrpcConfig", [](QWidget* w) { return Config(w)->cboServer->count() == 3 && !ResolverTask(1).CallWait; },
                     [&](QWidget* w) {
                       markedInDialog = IsPortMarked(Config(w)->pnlPort);
                       Click(Config(w)->btnOk);
                     }}});
  EXPECT_EQ(Run(&steps), 1);
  EXPECT_TRUE(markedWhileTyping);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(okEnabled);
  EXPECT_TRUE(markedInDialog);
  EXPECT_EQ(server, QStringLiteral(" Gamma Host "));
  EXPECT_EQ(port, QStringLiteral("70000"));
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey),
            QStringList{QStringLiteral(" Gamma Host ,70000")});
}

TEST_F(SelectServerTest, AddFormCancelAddsNothing) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")});
  int count = 0;
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) { Click(Config(w)->btnNew); }},
                    {"quillet::TfrmAddServer", nullptr,
                     [&](QWidget* w) {
                       auto* add = qobject_cast<TfrmAddServer*>(w);
                       add->edtAddress->setText(QStringLiteral("never.test"));
                       Click(add->bbtnCancel);
                     }},
                    {"quillet::TrpcConfig", nullptr, [&](QWidget* w) {
                       // Needs no condition: the add form is above this dialog until it closes, so
                       // the dialog being active again means that Cancel is done.
                       count = Config(w)->cboServer->count();
                       Click(Config(w)->btnOk);
                     }}});
  EXPECT_EQ(Run(&steps), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(server, QStringLiteral("alpha.test"));
  EXPECT_TRUE(ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey).isEmpty());
}

// Counts paint events of a widget and its children, with their times.
class PaintCounter : public QObject {
 public:
  // Keeps a reference to the clock, which must outlive the counter; sharing the look-up's clock
  // makes the paint times comparable with its times.
  explicit PaintCounter(const QElapsedTimer& clock) : clock_(clock) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) times << clock_.elapsed();
    // False lets the event go on to the widget, so watching does not suppress the painting.
    return false;
  }
  QList<qint64> times;

 private:
  const QElapsedTimer& clock_;
};

TEST_F(SelectServerTest, ASlowLookUpKeepsTheDialogRepaintingAndASecondOneIsRefused) {
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,9300")});
  // Long enough to choose another entry 100 ms after the start and still have most of the wait
  // left.
  lookup_.delayMs = 400;
  PaintCounter painter(lookup_.clock);
  QTimer repaint;
  QString whileWaiting, portWhileWaiting, finally;
  ModalSteps steps(
      {{"quillet::TrpcConfig", nullptr,
        [&](QWidget* w) {
          TrpcConfig* d = Config(w);
          d->installEventFilter(&painter);
          d->Panel4->installEventFilter(&painter);
          // Asks for paints steadily; they are delivered only if the look-up lets events through.
          QObject::connect(&repaint, &QTimer::timeout, d, [d] { d->update(); });
          // Every 20 ms over 400 ms offers about 20 paints, well above the five asked for at the
          // end.
          repaint.start(20);
        }},
       // The first look-up is waiting: choose the other entry meanwhile.
       {"quillet::TrpcConfig", [&](QWidget*) { return lookup_.started.size() == 1 && lookup_.clock.elapsed() > lookup_.started[0] + 100; },
        [&](QWidget* w) { Choose(Config(w), 1); }},
       {"quillet::TrpcConfig", [](QWidget* w) { return !Config(w)->Panel4->text().isEmpty(); },
        [&](QWidget* w) {
          // The second choice came while the first look-up waited, so the panel holds the refusal
          // and the port is already the new one.
          whileWaiting = Config(w)->Panel4->text();
          portWhileWaiting = Config(w)->pnlPort->text();
        }},
       // Once the first look-up is over, the address of the entry now chosen shows.
       {"quillet::TrpcConfig", [](QWidget* w) { return Config(w)->Panel4->text().startsWith(QLatin1String("10.")); },
        [&](QWidget* w) {
          finally = Config(w)->Panel4->text();
          repaint.stop();
          Click(Config(w)->btnOk);
        }}});
  EXPECT_EQ(Run(&steps), 1);
  EXPECT_EQ(whileWaiting, kCallInProgress);
  EXPECT_EQ(portWhileWaiting, QStringLiteral("9300"));
  EXPECT_EQ(finally, QStringLiteral("10.0.0.8"));
  // The refused call did not reach the look-up: beta.test is asked once, by the outer call after
  // alpha.test has been answered.
  EXPECT_EQ(lookup_.asked, (QStringList{QStringLiteral("alpha.test"), QStringLiteral("beta.test")}));
  EXPECT_EQ(server, QStringLiteral("beta.test"));
  EXPECT_EQ(port, QStringLiteral("9300"));

  // Guards the index 0 used below; ASSERT stops the test where EXPECT would go on to read it.
  ASSERT_GE(lookup_.answered.size(), 1);
  int paintsDuringFirstLookUp = 0;
  // Paints before the start or after the answer prove nothing about the wait, so both ends are
  // left out.
  for (qint64 t : painter.times)
    if (t > lookup_.started[0] && t < lookup_.answered[0]) ++paintsDuringFirstLookUp;
  EXPECT_GE(paintsDuringFirstLookUp, 5);
}

TEST_F(SelectServerTest, Screenshot) {
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set QUILLET_SCREENSHOT_DIR to save pictures of the dialogs";
  // "port" is no number, so the second entry gives a picture with the warning.
  Add(RegistryRoot::LocalMachine, {QStringLiteral("alpha.test,9200"), QStringLiteral("beta.test,port")});
  ModalSteps steps({{"quillet::TrpcConfig", AddressShown, [&](QWidget* w) {
                       Config(w)->grab().save(dir + QStringLiteral("/connect-to.png"));
                       Choose(Config(w), 1);
                     }},
                    {"quillet::TrpcConfig", [](QWidget* w) { return Config(w)->Panel4->text() == QLatin1String("10.0.0.8"); },
                     [&](QWidget* w) {
                       Config(w)->grab().save(dir + QStringLiteral("/connect-to-marked.png"));
                       Click(Config(w)->btnNew);
                     }},
                    {"quillet::TfrmAddServer", nullptr, [&](QWidget* w) {
                       auto* add = qobject_cast<TfrmAddServer*>(w);
                       add->edtAddress->setText(QStringLiteral("gamma.test"));
                       add->edtPortNumber->setText(QStringLiteral("99x"));
                       // Lets the form lay itself out with the warning before it is pictured.
                       QApplication::processEvents();
                       add->grab().save(dir + QStringLiteral("/add-server.png"));
                       Click(add->bbtnCancel);
                     }},
                    {"quillet::TrpcConfig", nullptr, [&](QWidget* w) { Click(Config(w)->btnCancel); }}});
  EXPECT_EQ(Run(&steps), 2);
}

}  // namespace
}  // namespace quillet
