// The filer with canned replies: nothing to file sends nothing, the three
// parameters for an edit and for an addition (lock flag, placeholders,
// wanted record numbers), new IENs from the reply, the mode decided per
// filing, server errors, the wait cursor on every path, and the problem
// check.

#include <gtest/gtest.h>

#include "dataaccess/ledgra_bound_testing.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ledgra_validator.h"
#include "dataaccess/ledgra_windows.h"
#include "wire/broker_error.h"

namespace quillet {
namespace {

using testsupport::Canned;
using testsupport::FakeBoundControl;
using testsupport::SentRequest;

// Windows that count the wait cursor and the problem list.
class CountingWindows : public LedgraWindows {
 public:
  // Installs itself for its lifetime and puts the former windows back when destroyed, so instances
  // must end in the reverse order of their creation.
  CountingWindows() { previous_ = SetLedgraWindows(this); }
  ~CountingWindows() override { SetLedgraWindows(previous_); }
  // Counted apart so that a test can tell a wait that was never begun (both 0) from one begun and
  // properly ended (both equal).
  int waits = 0;
  int waitsEnded = 0;
  QList<QStringList> problemLists;
  int closed = 0;
  QObject* focused = nullptr;
  QObject window;
  void BeginWait() override { ++waits; }
  void EndWait() override { ++waitsEnded; }
  // Copies the names at the time of the call, since the filer's list changes with the next check.
  // Handing over `window` gives the filer a problem window, as a real list would.
  void ShowDataProblems(TLedgraFiler& filer) override {
    QStringList names;
    for (const auto& p : filer.DataProblemList()) names << p.name;
    problemLists << names;
    filer.SetProblemWindow(&window);
  }
  void CloseDataProblems(TLedgraFiler&) override { ++closed; }
  QObject* FocusedObject() override { return focused; }

 private:
  LedgraWindows* previous_ = nullptr;
};

class Filer : public ::testing::Test {
 public:
  void SetUp() override {
    filer.setObjectName("LedgraFiler1");
    filer.SetRPCBroker(&broker);
  }
  // A control bound to the filer whose edit was accepted with `internal`.
  std::unique_ptr<FakeBoundControl> Changed(const QString& file, const QString& field, const QString& iens,
                                            const QString& internal) {
    // Binding comes before AddChgdControl, as it would for a real edit. SetIENS normalizes, so "5"
    // is filed as "5,". The caller must hold on to the result: a destroyed control takes its
    // change out of the filer.
    auto c = std::make_unique<FakeBoundControl>(field, file);
    c->SetIENS(iens);
    c->SetLedgraCtrlInternal(internal);
    c->SetLedgraFiler(&filer);
    filer.AddChgdControl(c.get());
    return c;
  }
  // Declared first, so these windows are in place before the filer exists and are removed only
  // after it is gone.
  CountingWindows windows;
  TRPCBroker broker;
  Canned<TLedgraFiler> filer;
};

TEST_F(Filer, NothingToFileOrNotEditableSendsNothingAndSucceeds) {
  EXPECT_TRUE(filer.Update());
  auto c = Changed("17.9001", ".01", "5", "NEW NAME");
  // The change is still pending here, so it is the option alone that keeps Update from sending. No
  // wait cursor is expected either: both calls return before one is begun.
  filer.SetFilerOptions(foNotEditable);
  EXPECT_TRUE(filer.Update());
  EXPECT_TRUE(filer.requests.isEmpty());
  EXPECT_EQ(windows.waits, 0);
}

TEST_F(Filer, TheParametersOfAnEditAndOfAnAddition) {
  struct Case {
    const char* name;
    // Puts the controls it makes into the vector, which keeps them alive until the case has been
    // filed.
    std::function<void(Filer&, std::vector<std::unique_ptr<FakeBoundControl>>&)> setUp;
    QString mode;
    // The keys expected in the list parameter, each as number=file^field^IENS^value. Changed
    // controls come first, then values added by code, then the wanted record numbers.
    QStringList lines;
    QString lock;
  };
  const Case cases[] = {
      {"one changed control, locked edit",
       [](Filer& t, auto& keep) {
         t.filer.SetFilerFlags(ffLock);
         keep.push_back(t.Changed("17.9001", ".01", "5", "NEW NAME"));
       },
       "EDIT", {"1=17.9001^.01^5,^NEW NAME"}, "K"},
      {"a placeholder value makes an addition, and an addition is never locked",
       [](Filer& t, auto& keep) {
         t.filer.SetFilerFlags(ffLock);
         keep.push_back(t.Changed("17.9001", ".01", "5", "OLD GROUP"));
         t.filer.AddFDA("17.9001", "+1", ".01", "NEW GROUP");
         // The skipped value uses up no number: the entry before it is 2 and the one after it is
         // 3.
         t.filer.AddFDA("", "+1,", "1", "skipped: no file number");
         t.filer.AddFDA("17.90011", "+2,+1,", ".01", "ZZUTA");
         t.filer.AddIEN("+2", "77");
       },
       "ADD",
       {"1=17.9001^.01^5,^OLD GROUP", "2=17.9001^.01^+1,^NEW GROUP", "3=17.90011^.01^+2,+1,^ZZUTA",
        "\"IENs\",\"2\"=77"},
       ""},
      {"a finding placeholder also adds",
       [](Filer& t, auto&) { t.filer.AddFDA("17.9001", "?+1,", ".01", "MAYBE"); },
       "ADD", {"1=17.9001^.01^?+1,^MAYBE"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one filer, so requests and flags are reset by hand. The rest relies on
    // Update clearing up: the last case expects EDIT's opposite without the "IENs" line that the
    // case before it asked for.
    filer.requests.clear();
    filer.SetFilerFlags({});
    std::vector<std::unique_ptr<FakeBoundControl>> keep;
    c.setUp(*this, keep);
    // The data marker alone is a successful reply that brings no new record numbers.
    filer.replies << QStringList{"[Data]"};
    EXPECT_TRUE(filer.Update());
    ASSERT_EQ(filer.requests.size(), 1);
    const SentRequest& r = filer.requests[0];
    EXPECT_EQ(r.procedure, "QPL FILER");
    EXPECT_EQ(r.rpcVersion, "1");
    ASSERT_EQ(r.params.size(), 3);
    EXPECT_FALSE(r.params[0].list);
    EXPECT_EQ(r.params[0].value, c.mode);
    EXPECT_TRUE(r.params[1].list);
    EXPECT_EQ(r.params[1].keys, c.lines);
    EXPECT_FALSE(r.params[2].list);
    EXPECT_EQ(r.params[2].value, c.lock);
    // Filed or not, the changes are gone afterwards.
    EXPECT_TRUE(filer.ChangedControls().empty());
    EXPECT_EQ(filer.FilerStatus(), TLedgraFiler::Status::Not_Edited);
  }
}

// A control unbound, or destroyed, leaves its filer with its changes: nothing
// of it is filed, and the filer keeps no pointer to it (the sanitizer build
// sees any use after free).
TEST_F(Filer, AnUnboundOrDestroyedControlIsNotFiled) {
  auto kept = Changed("17.9001", ".01", "5", "KEPT");
  auto unbound = Changed("17.9001", "2", "5", "A");
  auto destroyed = Changed("17.9001", "4", "5", "7");
  // Two ways of leaving are covered: unbinding by a null filer, and the Unbind call in the
  // control's destructor.
  unbound->SetLedgraFiler(nullptr);
  destroyed.reset();
  EXPECT_EQ(filer.Controls(), std::vector<LedgraBoundControl*>{kept.get()});
  EXPECT_EQ(filer.ChangedControls(), std::vector<LedgraBoundControl*>{kept.get()});
  filer.replies << QStringList{"[Data]"};
  ASSERT_TRUE(filer.Update());
  ASSERT_EQ(filer.requests.size(), 1);
  // Numbering covers only what is left, so the one remaining control is entry 1.
  EXPECT_EQ(filer.requests[0].params.value(1).keys, QStringList{"1=17.9001^.01^5,^KEPT"});
}

TEST_F(Filer, NewIENsComeFromTheDataLinesAndTheModeIsDecidedPerFiling) {
  filer.AddFDA("17.9001", "+1,", ".01", "NEW GROUP");
  // The empty errors section must not fail the filing, and "3^999" after it must not be taken for
  // a data line.
  filer.replies << QStringList{"[Data]", "1^123", "2^124", "[BEGIN_lqERRORS]", "[END_lqERRORS]", "3^999"};
  ASSERT_TRUE(filer.Update());
  EXPECT_EQ(filer.NewIENs(), (QStringList{"1^123", "2^124"}));
  EXPECT_EQ(filer.FindIen("1"), "123");
  EXPECT_EQ(filer.FindIen("2"), "124");
  EXPECT_EQ(filer.FindIen("3"), "");

  // The "+1," above switched the filer to adding, and SetMode does not go back by itself. This
  // second filing is an edit only if the first one reset the mode.
  auto c = Changed("17.9001", ".01", "123,", "RENAMED");
  filer.replies << QStringList{"[Data]"};
  ASSERT_TRUE(filer.Update());
  EXPECT_EQ(filer.requests.last().params[0].value, "EDIT");
}

TEST_F(Filer, AddIENTakesThePartAfterThePlus) {
  struct Case {
    QString placeHolder, ien, line;
  };
  // With a plus, what follows it counts, so "?+4" gives 4; without one the whole text is used, so
  // "3" stays 3.
  const Case cases[] = {{"+2", "77", "\"IENs\",\"2\"=77"},
                        {"3", "78", "\"IENs\",\"3\"=78"},
                        {"?+4", "79", "\"IENs\",\"4\"=79"}};
  for (const Case& c : cases) {
    // A wanted record number needs a value to go with it, as Update sends nothing when there is
    // nothing to file. The "IENs" line follows the data lines, hence last() below.
    filer.AddFDA("17.9001", "+1,", ".01", "X");
    filer.AddIEN(c.placeHolder, c.ien);
    filer.replies << QStringList{"[Data]"};
    filer.Update();
    EXPECT_EQ(filer.requests.last().params[1].keys.last(), c.line);
  }
}

TEST_F(Filer, ServerErrorsFailTheFilingAndDropThePendingChanges) {
  auto c = Changed("17.9001", ".01", "5,", "X");
  filer.replies << QStringList{"[Data]", "[BEGIN_lqERRORS]", "701^1^17.9001^5,^.01^", "Not valid.",
                               "[END_lqERRORS]"};
  // A refused filing also drops the changes, so trying again means registering them anew. The wait
  // cursor still has to be ended once.
  EXPECT_FALSE(filer.Update());
  ASSERT_EQ(filer.ErrorList().size(), 1u);
  EXPECT_EQ(filer.ErrorList()[0]->ErrorNumber(), "701");
  EXPECT_TRUE(filer.ChangedControls().empty());
  EXPECT_EQ(windows.waits, 1);
  EXPECT_EQ(windows.waitsEnded, 1);
}

// A filer whose call fails in the transport.
class FailingFiler : public TLedgraFiler {
 protected:
  // Replaces only the sending, so the checks and the preparation of the request run as usual
  // before the exception.
  void CallServer(TRPCBroker&) override { throw EBrokerError(QStringLiteral("recv failed")); }
};

TEST_F(Filer, TheWaitCursorEndsAlsoWhenTheCallRaises) {
  FailingFiler failing;
  failing.SetRPCBroker(&broker);
  // Without a pending value Update would return true and never reach the failing call.
  failing.AddFDA("17.9001", "5,", ".01", "X");
  EXPECT_THROW(failing.Update(), EBrokerError);
  EXPECT_EQ(windows.waits, 1);
  EXPECT_EQ(windows.waitsEnded, 1);

  // Here the exception comes from the missing broker, before anything is sent. Only the balance of
  // the two counts is tested, which leaves open whether the cursor was begun.
  TLedgraFiler unlinked;
  unlinked.setObjectName("LedgraFiler2");
  unlinked.AddFDA("17.9001", "5,", ".01", "X");
  EXPECT_THROW(unlinked.Update(), ENoBrokerLink);
  EXPECT_EQ(windows.waits, windows.waitsEnded);
}

TEST_F(Filer, TheFocusedControlFinishesItsEditBeforeFiling) {
  FakeBoundControl name(".01", "17.9001");
  name.SetLedgraFiler(&filer);
  name.SetIENS("5,");
  name.SetLedgraCtrlOptions(coValOnExit);
  Canned<TLedgraValidator> validator;
  validator.SetRPCBroker(&broker);
  name.SetLedgraValidator(&validator);
  // Entering, typing and coValOnExit set up an unfinished edit: the text is modified but not yet
  // validated, and the filer knows of no change.
  name.FocusEntered();
  name.Type("beta");
  windows.focused = name.BoundObject();
  // The validator answers in capitals, so finding "BETA" in the request shows that the validated
  // value was filed and not the typed "beta".
  validator.replies << QStringList{"[Data]", "BETA", "BETA"};
  filer.replies << QStringList{"[Data]"};
  // Update has to finish the focused edit before it asks whether there is anything to file; in the
  // other order it would send nothing.
  EXPECT_TRUE(filer.Update());
  ASSERT_EQ(validator.requests.size(), 1);
  ASSERT_EQ(filer.requests.size(), 1);
  EXPECT_EQ(filer.requests[0].params[1].keys, QStringList{"1=17.9001^.01^5,^BETA"});
}

TEST_F(Filer, DataProblemCheckListsRequiredFieldsWithoutValue) {
  // Two controls should be reported and two not: `filled` is required but has an internal value,
  // and `optional` has none but is not required.
  FakeBoundControl named(".01"), unnamed("2"), filled("3"), optional("4");
  named.SetLedgraDisplayName("NAME");
  filled.SetLedgraCtrlInternal("X");
  for (FakeBoundControl* c : {&named, &unnamed, &filled, &optional}) c->SetLedgraFiler(&filer);
  for (FakeBoundControl* c : {&named, &unnamed, &filled}) c->SetLedgraRequired(true);
  filer.AddChgdControl(&unnamed);  // changed controls come first

  EXPECT_TRUE(filer.DataProblemCheck());
  QStringList names;
  for (const auto& p : filer.DataProblemList()) names << p.name;
  // `unnamed` was bound after `named` but leads the list as a changed control. It is in both of
  // the filer's lists and still appears once, with a substitute for its missing display name.
  EXPECT_EQ(names, (QStringList{"<<<none defined>>", "NAME"}));
  EXPECT_EQ(filer.DataProblemList()[1].control, &named);
  EXPECT_TRUE(windows.problemLists.isEmpty());  // only with foProcessProblemList

  filer.SetFilerOptions(foProcessProblemList);
  EXPECT_TRUE(filer.DataProblemCheck());
  ASSERT_EQ(windows.problemLists.size(), 1);
  // Again two names and not four: each check builds the list afresh.
  EXPECT_EQ(windows.problemLists[0], (QStringList{"<<<none defined>>", "NAME"}));

  named.SetLedgraCtrlInternal("GROUP");
  unnamed.SetLedgraCtrlInternal("A");
  EXPECT_FALSE(filer.DataProblemCheck());
  EXPECT_TRUE(filer.DataProblemList().empty());
  // Of the three checks only the last finds no problem, and the total of one close fits that.
  EXPECT_EQ(windows.closed, 1);
}

}  // namespace
}  // namespace quillet
