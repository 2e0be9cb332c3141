// The runner window's step 2 and 3 across listings and servers, on the
// offscreen platform against quillet-devserver: a filter left on never hides
// a new listing without saying so, and a stored test group belongs to the
// server and port it was picked on.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/internal/main_form.h"
#include "app/main_form_testing.h"
#include "testsupport/qt_print.h"

namespace quillet::apptest {
namespace {

// Checks what the runner window keeps and what it drops when the listing or the server changes
// under it. Tags builds numbered tags for the server configurations, and ShownTags counts the tags
// the tree's model still shows, so a test can set it against the number listed. The group test
// opens windows one after another: the group picked in one reaches the next through the stored
// settings, so its blocks depend on their order.
QJsonArray Tags(const QString& prefix, int n) {
  QJsonArray tags;
  for (int i = 1; i <= n; ++i) tags.append(Tag(QStringLiteral("%1%2").arg(prefix).arg(i), "passes"));
  return tags;
}

// Asks the model, not the view, so tags under a collapsed routine count too while filtered ones do
// not.
int ShownTags(const TForm1& f) {
  const QAbstractItemModel* m = Tree(f)->model();
  int n = 0;
  for (int r = 0; r < m->rowCount(); ++r) n += m->rowCount(m->index(r, 0));
  return n;
}

TEST_F(MainFormTest, AFilterLeftOnNeverHidesANewListingWithoutSayingSo) {
  QJsonArray failing = Tags("OK", 2);
  failing.append(Tag("BAD", "fails", 1, {Row("Failure", "Expected 1 got 2")}));
  ASSERT_TRUE(StartServer(Config({Routine("ZZOLD", "old", failing), Routine("ZZNEW", "new", Tags("N", 8))})));
  auto f = MakeForm();
  List(*f, "ZZOLD");
  Button(*f, "btnRun")->click();
  auto* show = Control<QComboBox>(*f, "cboShow");
  show->setCurrentIndex(1);  // failed and errored only
  // The failed-only filter leaves BAD, and N1 does not occur in it, so the two filters together
  // leave nothing.
  Edit(*f, "edtSearch")->setText("N1");
  EXPECT_EQ(ShownTags(*f), 0);

  List(*f, "ZZNEW");
  EXPECT_EQ(show->currentIndex(), 0) << "a new listing clears the failed-only filter";
  EXPECT_EQ(Edit(*f, "edtSearch")->text(), "N1") << "and keeps the search";
  // Of N1 to N8 the search matches N1 alone, which gives the 7 hidden below. With ten tags N10
  // would match as well.
  EXPECT_EQ(ShownTags(*f), 1);
  EXPECT_FALSE(Label(*f, "lblHidden")->isHidden());
  EXPECT_EQ(Label(*f, "lblHidden")->text(), "7 tags hidden by the filter \u2014");
  EXPECT_FALSE(Button(*f, "btnShowAll")->isHidden());

  Button(*f, "btnShowAll")->click();
  EXPECT_EQ(ShownTags(*f), 8);
  EXPECT_EQ(Edit(*f, "edtSearch")->text(), "");
  EXPECT_TRUE(Label(*f, "lblHidden")->isHidden());
  EXPECT_TRUE(Button(*f, "btnShowAll")->isHidden());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

TEST_F(MainFormTest, AStoredGroupBelongsToTheServerItWasPickedOn) {
  // ZZA has two tags and ZZB three, so the tag count tells which of the group and the routine was
  // listed.
  const QJsonObject withGroup = WithGroups(Config({Routine("ZZA", "a", Tags("A", 2)), Routine("ZZB", "b", Tags("B", 3))}),
                                           {{7, "SMOKE", {"ZZA"}}});
  testsupport::DevServer other;
  ASSERT_TRUE(other.Start(Config({Routine("ZZB", "b", Tags("B", 3))})));
  ASSERT_TRUE(StartServer(withGroup));
  FakeGroupLookUp::Answer answer{true, "7", "SMOKE"};
  UseFakeLookUp(&answer);
  {
    auto f = MakeForm();
    Button(*f, "btnSelectGroup")->click();
    EXPECT_EQ(f->TagCount(), 2);
    f->close();
  }
  const QStringList otherServer{"S=" + other.Host(), "P=" + QString::number(other.Port())};
  {
    SCOPED_TRACE("another server");
    // The arguments point this window at the other server while the settings still hold group 7.
    TForm1 f(otherServer);
    EXPECT_TRUE(f.GroupNumber().isEmpty());
    EXPECT_EQ(Label(f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine: ");
  }
  {
    SCOPED_TRACE("the group's own server again");
    auto f = MakeForm();
    EXPECT_EQ(f->GroupNumber(), "7");
    EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "SMOKE");
    // Typing over the group's name is a routine entry, and lists that routine.
    QTest::keyClicks(Edit(*f, "edtPrimaryTestRoutine"), "ZZB", Qt::NoModifier);
    EXPECT_TRUE(f->GroupNumber().isEmpty());
    EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine");
    // Makes the box exactly ZZB, whatever the typed keys left of SMOKE.
    Edit(*f, "edtPrimaryTestRoutine")->setText("ZZB");
    Button(*f, "btnList")->click();
    EXPECT_EQ(f->TagCount(), 3);
  }
  {
    SCOPED_TRACE("a group the server does not have");
    // The fake look-up was given a pointer to this answer, so the change reaches the next window's
    // look-up.
    answer.recordNumber = "99";
    answer.name = "GONE";
    messages_.clear();
    auto f = MakeForm();
    Button(*f, "btnSelectGroup")->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("has no test group \"GONE\" (record 99)")) << messages_[0].toStdString();
  }
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

}  // namespace
}  // namespace quillet::apptest
