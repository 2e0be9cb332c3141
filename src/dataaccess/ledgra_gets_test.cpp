// The record getter with canned replies: the request keys (bound controls
// add their fields and ask for both forms), the data section's three value
// forms, help for the bound fields, errors after data, filling, clearing and
// new entries.

#include <gtest/gtest.h>

#include "dataaccess/ledgra_bound_testing.h"
#include "dataaccess/ledgra_gets.h"
#include "dataaccess/ledgra_testing.h"

namespace quillet {
namespace {

using testsupport::Canned;
using testsupport::FakeBoundControl;

// A getter that already has its broker, file number and record number, so each test sets only what
// it varies. The broker is declared first and is therefore destroyed last, after the getter that
// was given it.
class Gets : public ::testing::Test {
 protected:
  void SetUp() override {
    gets.setObjectName("LedgraGets1");
    gets.SetRPCBroker(&broker);
    gets.SetFileNumber("17.9001");
    gets.SetIENS("4");
  }
  TRPCBroker broker;
  Canned<TLedgraGets> gets;
};

TEST_F(Gets, RequestKeys) {
  struct Case {
    const char* name;
    std::function<void(TLedgraGets&, std::vector<std::unique_ptr<FakeBoundControl>>&)> setUp;
    QStringList keys;
  };
  // Key lists are compared whole, so an extra key, one left out or a changed order fails the case.
  // The record number 4 goes out with a closing comma.
  const Case cases[] = {
      {"defaults: both forms", [](auto&, auto&) {},
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"IENS\"=4,", "\"FLAGS\"=IE", "\"OPTIONS\"=U"}},
      {"external only, with help",
       [](TLedgraGets& g, auto&) {
         g.SetGetsFlags(gfExternal);
         g.SetGetsOptions(goDDHelp);
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"IENS\"=4,", "\"FLAGS\"=E", "\"OPTIONS\"=U?"}},
      {"no flags at all: no FLAGS key",
       [](TLedgraGets& g, auto&) { g.SetGetsFlags({}); },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"IENS\"=4,", "\"OPTIONS\"=U"}},
      {"two bound controls: their fields once each, always IE",
       [](TLedgraGets& g, auto& controls) {
         // The getter asks for external values alone, yet the expected flags are IE, because bound
         // controls need both forms. Field .01 is wanted by default and by the first control but
         // must appear once, giving .01;1; in FIELDS.
         g.SetGetsFlags(gfExternal);
         for (const char* field : {".01", "1"}) {
           controls.push_back(std::make_unique<FakeBoundControl>(field));
           controls.back()->SetLedgraGets(&g);
         }
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;1;", "\"IENS\"=4,", "\"FLAGS\"=IE", "\"OPTIONS\"=U"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canned<TLedgraGets> g;
    g.SetRPCBroker(&broker);
    g.SetFileNumber("17.9001");
    g.SetIENS("4");
    // Declared after g so that it is destroyed first: each control can still take itself off a
    // living getter.
    std::vector<std::unique_ptr<FakeBoundControl>> controls;
    c.setUp(g, controls);
    g.GetData();
    ASSERT_EQ(g.requests.size(), 1);
    EXPECT_EQ(g.requests[0].procedure, "QPL GETS ENTRY DATA");
    EXPECT_EQ(g.requests[0].rpcVersion, "1");
    EXPECT_TRUE(g.requests[0].listParameter);
    EXPECT_EQ(g.requests[0].keys, c.keys);
  }
}

TEST_F(Gets, MissingPropertiesNameTheLastEmptyOneBeforeSending) {
  struct Case {
    QString file, iens, message;
  };
  // The object name set in the fixture opens the message. With both properties empty the record
  // number is reported, not the file number.
  const Case cases[] = {
      {"", "4", "LedgraGets1 File Number is not initialized"},
      {"17.9001", "", "LedgraGets1 Record Number (IENS) is not initialized"},
      {"", "", "LedgraGets1 Record Number (IENS) is not initialized"},
  };
  for (const Case& c : cases) {
    gets.SetFileNumber(c.file);
    gets.SetIENS(c.iens);
    try {
      gets.GetData();
      ADD_FAILURE() << "no exception for " << c.message.toStdString();
    } catch (const EMissingProp& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
    }
  }
  EXPECT_TRUE(gets.requests.isEmpty());
}

TEST_F(Gets, ReadsTheThreeValueFormsAndStopsAtTheSectionsAfterData) {
  // A header line holds file, record, field and form, split by carets. B is followed by the
  // external and then the internal value, W by as many text lines as its fifth piece says, and E
  // by nothing. Field 9 stands after the end marker and must not be read.
  gets.replies << QStringList{"[BEGIN_lqDATA]",
                              "17.9001^4,^.01^B", "GAMMA", "GAMMA",
                              "17.9001^4,^2^B", "ACTIVE", "A",
                              "17.9001^4^3^W^3", "line one", "[END_lqDATA]", "line three",
                              "17.9001^4,^4^E",
                              "[END_lqDATA]",
                              "17.9001^4,^9^B", "not", "read"};
  gets.GetData();
  const TLedgraFieldList& r = gets.Results();
  ASSERT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Strings(0), ".01");
  EXPECT_EQ(gets.GetField("2")->LedgraDBExternal(), "ACTIVE");
  EXPECT_EQ(gets.GetField("2")->LedgraDBInternal(), "A");
  EXPECT_EQ(gets.GetField("2")->IENS(), "4,");
  // The text lines are taken by count, whatever they hold.
  const TLedgraFieldPtr wp = gets.GetField("3");
  EXPECT_TRUE(wp->LedgraWordProc());
  EXPECT_EQ(wp->LedgraWPTextLines(), (QStringList{"line one", "[END_lqDATA]", "line three"}));
  // The header of this field gives the record as 4 without the comma; the field still reports it
  // in the same form as the others.
  EXPECT_EQ(wp->IENS(), "4,");
  const TLedgraFieldPtr bare = gets.GetField("4");
  EXPECT_TRUE(bare->LedgraDBExternal().isEmpty());
  EXPECT_TRUE(bare->LedgraDBInternal().isEmpty());
  EXPECT_EQ(gets.GetField("9"), nullptr);
}

TEST_F(Gets, AWordProcessingCountThatIsNotAWholeNumberRaises) {
  // A count of 2.5 must not be cut down to 2, although two text lines follow and would fit.
  gets.replies << QStringList{"[BEGIN_lqDATA]", "17.9001^4,^3^W^2.5", "a", "b", "[END_lqDATA]"};
  EXPECT_THROW(gets.GetData(), EConvertError);
}

TEST_F(Gets, ErrorsAfterDataKeepTheDataReadBeforeThem) {
  // The data section has no end marker here: the opening of the error section ends it, so GAMMA is
  // kept and the error lines are not taken for fields.
  gets.replies << QStringList{"[BEGIN_lqDATA]", "17.9001^4,^.01^B", "GAMMA", "GAMMA",
                              "[BEGIN_lqERRORS]", "501^1^17.9001^4,^7^", "No such field.",
                              "[END_lqERRORS]"};
  gets.GetData();
  ASSERT_EQ(gets.ErrorList().size(), 1u);
  EXPECT_EQ(gets.ErrorList()[0]->ErrorNumber(), "501");
  ASSERT_NE(gets.GetField(".01"), nullptr);
  EXPECT_EQ(gets.GetField(".01")->LedgraDBExternal(), "GAMMA");
}

TEST_F(Gets, HelpIsFoundForEachBoundFieldWithGoDDHelp) {
  FakeBoundControl name(".01"), routine("1"), other("5");
  for (FakeBoundControl* c : {&name, &routine, &other}) c->SetLedgraGets(&gets);
  gets.SetGetsOptions(goDDHelp);
  // Entries are matched by file and field, not by position: the one for field 1 comes first
  // although its control was bound second. File 17.90011 begins with 17.9001 and would match field
  // .01 if only the beginning were compared. The entry for field 5 follows the end marker, so that
  // control stays without help.
  gets.replies << QStringList{"[BEGIN_lqDATA]", "17.9001^4,^.01^B", "GAMMA", "GAMMA", "[END_lqDATA]",
                              "[BEGIN_lqHELP]",
                              "17.9001^1^?^1", "Enter a routine.",
                              "17.90011^.01^?^1", "Not this file.",
                              "17.9001^.01^?^2", "Answer must be 3-30 characters in length.", "Second line.",
                              "[END_lqHELP]",
                              "17.9001^5^?^1", "After the section: not found."};
  gets.GetData();
  ASSERT_NE(name.LedgraHelpObj(), nullptr);
  EXPECT_EQ(name.LedgraHelpObj()->HelpText(),
            (QStringList{"Answer must be 3-30 characters in length.", "Second line."}));
  ASSERT_NE(routine.LedgraHelpObj(), nullptr);
  EXPECT_EQ(routine.LedgraHelpObj()->HelpText(), QStringList{"Enter a routine."});
  EXPECT_EQ(other.LedgraHelpObj(), nullptr);
}

TEST_F(Gets, FillDataFillsTheControlsItHasValuesFor) {
  FakeBoundControl name(".01"), status("2");
  name.SetLedgraGets(&gets);
  status.SetLedgraGets(&gets);
  EXPECT_EQ(name.LedgraFile(), "17.9001");  // taken from the getter
  // The reply holds no value for field 2, so this text must survive the fill.
  status.text = "untouched";
  gets.replies << QStringList{"[BEGIN_lqDATA]", "17.9001^4,^.01^B", "Gamma Group", "GAMMA GROUP",
                              "[END_lqDATA]"};
  gets.GetAndFill();
  EXPECT_EQ(name.text, "Gamma Group");
  EXPECT_EQ(name.IENS(), "4,");
  EXPECT_EQ(name.LedgraCtrlInternal(), "GAMMA GROUP");
  EXPECT_EQ(name.LedgraDBInternal(), "GAMMA GROUP");
  EXPECT_EQ(name.LedgraDBExternal(), "Gamma Group");
  EXPECT_EQ(name.LedgraCtrlExternal(), "Gamma Group");
  // Filling sets the database and the control values alike, so the control does not count as
  // changed.
  EXPECT_FALSE(name.LedgraModified());
  EXPECT_EQ(status.text, "untouched");
}

TEST_F(Gets, SetUpNewEntryEmptiesTheControlsAndGivesThemThePlaceholder) {
  FakeBoundControl name(".01"), status("2");
  for (FakeBoundControl* c : {&name, &status}) {
    c->SetLedgraGets(&gets);
    c->text = "old";
    c->SetLedgraCtrlInternal("old");
    c->SetIENS("4,");
  }
  gets.SetUpNewEntry("+1");
  for (FakeBoundControl* c : {&name, &status}) {
    EXPECT_EQ(c->text, "");
    EXPECT_EQ(c->LedgraCtrlInternal(), "");
    EXPECT_EQ(c->LedgraDBExternal(), "");
    EXPECT_EQ(c->IENS(), "+1,");
  }
}

TEST_F(Gets, ControlsBindOnceAndLeaveWithTheirField) {
  auto name = std::make_unique<FakeBoundControl>(".01");
  FakeBoundControl routine("1");
  name->SetLedgraGets(&gets);
  // Binding again to the same getter must not add a second entry.
  name->SetLedgraGets(&gets);
  routine.SetLedgraGets(&gets);
  EXPECT_EQ(gets.Controls().size(), 2u);
  EXPECT_EQ(gets.FieldNumbers(), (QStringList{".01", "1"}));
  // Unbinding withdraws the field number along with the control.
  routine.SetLedgraGets(nullptr);
  EXPECT_EQ(gets.FieldNumbers(), QStringList{".01"});
  name.reset();  // a control that goes leaves the getter
  EXPECT_TRUE(gets.Controls().empty());
  {
    // This getter goes at the closing brace while the control lives on; the control's pointer must
    // be cleared or it would dangle.
    Canned<TLedgraGets> shortLived;
    routine.SetLedgraGets(&shortLived);
  }
  EXPECT_EQ(routine.LedgraGets(), nullptr);
}

}  // namespace
}  // namespace quillet
