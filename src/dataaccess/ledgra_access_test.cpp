// The base of the data access components: its two checks and their exact
// messages, the reading of the errors and help sections (order, empty and
// overlong counts, counts that are not numbers), HelpBtn, showing and
// clearing, and the IENS rule.

#include <gtest/gtest.h>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_access.h"
#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_testing.h"

namespace quillet {
namespace {

using testsupport::Canned;
using testsupport::RecordingLedgraWindows;

// Records the order in which the sections are read.
class RecordingAccess : public TLedgraAccess {
 public:
  // Filled by the overrides below, each noting its section before it hands on to the base. The
  // using declarations are needed because an override hides the base overloads of the same name
  // that take a broker.
  QStringList order;
  using TLedgraAccess::LoadErrors;
  using TLedgraAccess::LoadHelp;
  void LoadErrors(const QStringList& lines, int& index) override {
    order << "errors";
    TLedgraAccess::LoadErrors(lines, index);
  }
  void LoadHelp(const QStringList& lines, int& index) override {
    order << "help";
    TLedgraAccess::LoadHelp(lines, index);
  }
};

// The header "120^2^17.9001^1,^.01^1" asks for one parameter and two text lines. P1 must land in
// Params although the text count comes first in the header.
TEST(LedgraAccess, ReadsTheErrorExample) {
  TRPCBroker broker;
  broker.SetResults({"[BEGIN_lqERRORS]", "120^2^17.9001^1,^.01^1", "P1", "Line one", "Line two",
                     "[END_lqERRORS]"});
  TLedgraAccess a;
  a.ParseHelpErrors(broker);
  ASSERT_EQ(a.ErrorList().size(), 1u);
  const TLedgraErrorObj& e = *a.ErrorList()[0];
  EXPECT_EQ(e.ErrorNumber(), "120");
  EXPECT_EQ(e.LedgraFile(), "17.9001");
  EXPECT_EQ(e.IENS(), "1,");
  EXPECT_EQ(e.LedgraField(), ".01");
  EXPECT_EQ(e.Params(), QStringList{"P1"});
  EXPECT_EQ(e.ErrorText(), (QStringList{"Line one", "Line two"}));
  // Without a help section LoadHelp does not run, so HelpBtn keeps its initial false.
  EXPECT_TRUE(a.HelpList().empty());
  EXPECT_FALSE(a.HelpBtn());
}

// An empty count reads as 0, so the line after a header is taken as the next header and not as
// text. Both counts are empty in both headers.
TEST(LedgraAccess, EmptyCountFieldsGiveOneBareErrorPerHeader) {
  TLedgraAccess a;
  a.ParseHelpErrors(QStringList{"[BEGIN_lqERRORS]", "601^^17.9001^9,^.01^", "202^^^^^",
                                "[END_lqERRORS]"});
  ASSERT_EQ(a.ErrorList().size(), 2u);
  EXPECT_EQ(a.ErrorList()[0]->ErrorNumber(), "601");
  EXPECT_EQ(a.ErrorList()[1]->ErrorNumber(), "202");
  for (const auto& e : a.ErrorList()) {
    EXPECT_TRUE(e->ErrorText().isEmpty());
    EXPECT_TRUE(e->Params().isEmpty());
  }
}

TEST(LedgraAccess, HelpIsFoundBeforeOrAfterErrorsAndAlwaysReadFirst) {
  const QStringList help = {"[BEGIN_lqHELP]", "17.9001^.01^^1", "Answer must be 3-30 characters.",
                            "[END_lqHELP]"};
  const QStringList errors = {"[BEGIN_lqERRORS]", "701^1^17.9001^1,^.01^", "Not valid.",
                              "[END_lqERRORS]"};
  // The same two sections are tried in both orders behind a "[Data]" line, so neither can be found
  // by its position. The order of loading must stay the same because ParseHelpErrors searches the
  // whole reply once for each section, help first.
  for (const bool helpFirst : {true, false}) {
    SCOPED_TRACE(helpFirst ? "help first" : "errors first");
    TRPCBroker broker;
    broker.SetResults(helpFirst ? QStringList{"[Data]"} + help + errors
                                : QStringList{"[Data]"} + errors + help);
    RecordingAccess a;
    a.ParseHelpErrors(broker);
    EXPECT_EQ(a.order, (QStringList{"help", "errors"}));
    ASSERT_EQ(a.HelpList().size(), 1u);
    EXPECT_EQ(a.HelpList()[0]->LedgraFile(), "17.9001");
    EXPECT_EQ(a.HelpList()[0]->LedgraField(), ".01");
    EXPECT_EQ(a.HelpList()[0]->HelpText(), QStringList{"Answer must be 3-30 characters."});
    ASSERT_EQ(a.ErrorList().size(), 1u);
    EXPECT_EQ(a.ErrorList()[0]->ErrorText(), QStringList{"Not valid."});
    EXPECT_TRUE(a.HelpBtn());
  }
}

TEST(LedgraAccess, HelpBtnFollowsTheHelpKept) {
  const QStringList withHelp = {"[BEGIN_lqHELP]", "1^2^^1", "text", "[END_lqHELP]"};
  const QStringList emptyHelp = {"[BEGIN_lqHELP]", "[END_lqHELP]"};
  const QStringList noHelp = {"[Data]"};
  struct Case {
    const char* name;
    QList<QStringList> replies;
    bool initial;
    bool expected;
  };
  // In the first three cases the initial flag is the opposite of the expected one, so a flag that
  // was not set would fail the test. In the last case no help section is found, LoadHelp does not
  // run, and the caller's true must survive.
  const Case cases[] = {
      {"empty section, nothing kept", {emptyHelp}, true, false},
      {"empty section, help kept from before", {withHelp, emptyHelp}, false, true},
      {"one entry", {withHelp}, false, true},
      {"no section leaves it as it was", {noHelp}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLedgraAccess a;
    a.SetHelpBtn(c.initial);
    // All replies of a case go to the same object, so help builds up. In the second case the entry
    // from the first reply is still kept when the empty section is read, which makes the flag
    // true.
    for (const QStringList& r : c.replies) a.ParseHelpErrors(r);
    EXPECT_EQ(a.HelpBtn(), c.expected);
  }
}

TEST(LedgraAccess, CountsRunningPastTheSectionTakeWhatIsThere) {
  struct Case {
    const char* name;
    QStringList reply;
    QStringList errorNumbers;
    QList<QStringList> texts;
    QStringList help;
  };
  // In the first two cases the reply itself runs out: five text lines are announced and one is
  // there, or three text and four parameter lines and none is there. In the third, the text of
  // error 7 stops at the end marker and the section ends with it, so the header for 8 is not read.
  // The help case shows that a count of 9 cannot reach into the errors section, which is found by
  // its own search.
  const Case cases[] = {
      {"reply ends inside the text", {"[BEGIN_lqERRORS]", "7^5^F^1,^.01^0", "only line"}, {"7"},
       {{"only line"}}, {}},
      {"reply ends after the header", {"[BEGIN_lqERRORS]", "7^3^F^1,^.01^4"}, {"7"}, {{}}, {}},
      {"the end marker is not text",
       {"[BEGIN_lqERRORS]", "7^9^F^1,^.01^", "a", "[END_lqERRORS]", "8^1^F^1,^.01^", "b"},
       {"7"}, {{"a"}}, {}},
      {"a help count past its section",
       {"[BEGIN_lqHELP]", "F^.01^^9", "h1", "[END_lqHELP]", "[BEGIN_lqERRORS]", "9^1^F^^^", "e",
        "[END_lqERRORS]"},
       {"9"}, {{"e"}}, {"h1"}},
      {"a section without its end marker", {"[BEGIN_lqERRORS]", "1^1^^^^", "x", "2^^^^^"},
       {"1", "2"}, {{"x"}, {}}, {}},
      {"begin marker as the last line", {"[BEGIN_lqERRORS]"}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLedgraAccess a;
    a.ParseHelpErrors(c.reply);
    QStringList numbers;
    QList<QStringList> texts;
    // Numbers and texts are collected in list order and compared whole, so an extra, missing or
    // misplaced error fails as well as a wrong text.
    for (const auto& e : a.ErrorList()) {
      numbers << e->ErrorNumber();
      texts << e->ErrorText();
    }
    EXPECT_EQ(numbers, c.errorNumbers);
    EXPECT_EQ(texts, c.texts);
    QStringList help;
    for (const auto& h : a.HelpList()) help << h->HelpText();
    EXPECT_EQ(help, c.help);
  }
}

TEST(LedgraAccess, CountsThatAreNotNumbersRaiseAConversionError) {
  // The bad counts stand in the three places where one is read: the text count of an error, its
  // parameter count, and the line count of a help entry. "1.5" is refused because toInt takes
  // whole numbers.
  const QList<QStringList> replies = {
      {"[BEGIN_lqERRORS]", "120^two^F^1,^.01^", "[END_lqERRORS]"},
      {"[BEGIN_lqERRORS]", "120^1^F^1,^.01^1.5", "[END_lqERRORS]"},
      {"[BEGIN_lqHELP]", "F^.01^^x", "[END_lqHELP]"},
  };
  // Runs parallel to `replies`: bad[i] is the text that the message for replies[i] must quote, so
  // the two lists have to grow together.
  const QStringList bad = {"two", "1.5", "x"};
  for (int i = 0; i < replies.size(); ++i) {
    TLedgraAccess a;
    try {
      a.ParseHelpErrors(replies[i]);
      ADD_FAILURE() << "no error for " << bad[i].toStdString();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.message(), "'" + bad[i] + "' is not a valid integer value");
      EXPECT_EQ(e.className(), "EConvertError");
    }
  }
}

TEST(LedgraAccess, NoBrokerLinkIsRaisedBeforeAnythingIsSent) {
  Canned<TLedgraLister> lister;
  lister.setObjectName("LedgraLister1");
  // With the file number set, the check for missing properties has nothing to report, which leaves
  // the absent broker as the reason for the exception.
  lister.SetFileNumber("17.9001");
  try {
    lister.GetList();
    ADD_FAILURE() << "no error";
  } catch (const ENoBrokerLink& e) {
    EXPECT_EQ(e.message(),
              "\"LedgraLister1\" is not associated with a Broker link.\r\n"
              "Please contact developer for assistance");
    EXPECT_EQ(e.className(), "ENoBrokerLink");
  }
  EXPECT_TRUE(lister.requests.isEmpty());

  // A destroyed broker counts as none.
  auto broker = std::make_unique<TRPCBroker>();
  // The lister is not told that the broker goes away. Its QPointer turns null when the object is
  // destroyed, so the next request raises the same exception instead of using a dead pointer.
  lister.SetRPCBroker(broker.get());
  broker.reset();
  EXPECT_THROW(lister.GetList(), ENoBrokerLink);
  EXPECT_TRUE(lister.requests.isEmpty());
}

TEST(LedgraAccess, CheckBrokerLinkPreparesTheBroker) {
  TRPCBroker broker;
  // All three properties start with values other than the expected ones, so the checks below
  // cannot pass on what the broker held before the call.
  broker.SetClearResults(false);
  broker.SetClearParameters(false);
  broker.SetRpcVersion("0");
  TLedgraAccess a;
  a.SetRPCBroker(&broker);
  EXPECT_TRUE(a.CheckBrokerLink());
  EXPECT_TRUE(broker.ClearResults());
  EXPECT_TRUE(broker.ClearParameters());
  EXPECT_EQ(broker.RpcVersion(), "1");
}

// The finder without both properties must name Value, not File Number: RequireProps goes through
// all its pairs and keeps the last empty one. The finders with one property missing show that
// either can be reported.
TEST(LedgraAccess, MissingPropertyNamesTheLastEmptyOne) {
  struct Case {
    const char* name;
    std::function<void()> request;
    QString message;
  };
  TRPCBroker broker;
  Canned<TLedgraLister> lister;
  lister.setObjectName("LedgraLister1");
  lister.SetRPCBroker(&broker);
  Canned<TLedgraFinder> both;  // neither file nor value
  both.setObjectName("LedgraFinder1");
  both.SetRPCBroker(&broker);
  Canned<TLedgraFinder> noValue;
  noValue.setObjectName("LedgraFinder2");
  noValue.SetRPCBroker(&broker);
  noValue.SetFileNumber("17.9001");
  Canned<TLedgraFinder> noFile;
  noFile.setObjectName("LedgraFinder3");
  noFile.SetRPCBroker(&broker);
  noFile.SetValue("A");
  // Each message is the component's name, then words that bring their own leading blank, then the
  // ending: "LedgraLister1" + " File Number" + " is not initialized". The lambdas capture by
  // reference, so the components have to be declared before this table and outlive it.
  const Case cases[] = {
      {"lister", [&] { lister.GetList(); }, "LedgraLister1 File Number is not initialized"},
      {"finder without both", [&] { both.GetFinderList(); }, "LedgraFinder1 Value is not initialized"},
      {"finder without value", [&] { noValue.GetFinderList(); },
       "LedgraFinder2 Value is not initialized"},
      {"finder without file", [&] { noFile.GetFinderList(); },
       "LedgraFinder3 File Number is not initialized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.request();
      ADD_FAILURE() << "no error";
    } catch (const EMissingProp& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.className(), "EMissingProp");
    }
  }
  // The exception has to come before the call, so no component may have recorded a request, the
  // lister included.
  EXPECT_TRUE(lister.requests.isEmpty());
  EXPECT_TRUE(both.requests.isEmpty() && noValue.requests.isEmpty() && noFile.requests.isEmpty());
}

TEST(LedgraAccess, DisplayErrorsShowsEachErrorInOrder) {
  RecordingLedgraWindows windows;
  TLedgraAccess a;
  a.DisplayErrors();
  EXPECT_TRUE(windows.errors.isEmpty()) << "nothing for an empty list";

  // The two help entries are loaded before the errors, and LoadHelp sets HelpBtn to true. The
  // error headers have empty counts, so each gives an error without text or parameters.
  a.ParseHelpErrors(QStringList{"[BEGIN_lqHELP]", "F^.01^^1", "help one", "F^2^^1", "help two",
                                "[END_lqHELP]", "[BEGIN_lqERRORS]", "701^^^^^", "712^^^^^",
                                "[END_lqERRORS]"});
  a.DisplayErrors();
  ASSERT_EQ(windows.errors.size(), 2);
  EXPECT_EQ(windows.errors[0].errorNumber, "701");
  EXPECT_EQ(windows.errors[1].errorNumber, "712");
  EXPECT_TRUE(windows.errors[0].helpButton);
  // DisplayErrors passes the whole help list with each error, so the first window already counts
  // both entries.
  EXPECT_EQ(windows.errors[0].helpTexts, 2);

  // Help can be shown by itself too. Taking the second entry shows that the window gets that
  // entry's text and not the first one's.
  a.HelpList()[1]->DisplayHelp();
  EXPECT_EQ(windows.helpFirstLines, QStringList{"help two"});

  a.ClearErrors();
  EXPECT_TRUE(a.ErrorList().empty());
  EXPECT_TRUE(a.HelpList().empty()) << "clearing errors clears help too";
}

TEST(LedgraAccess, RequestsForgetErrorsButKeepHelp) {
  TRPCBroker broker;
  Canned<TLedgraLister> lister;
  lister.SetRPCBroker(&broker);
  lister.SetFileNumber("17.9001");
  // One reply for each GetList below. The first has a help and an errors section; the second has
  // neither, so anything left in the lists afterwards was kept from the first request.
  lister.replies = {{"[BEGIN_lqHELP]", "F^.01^^1", "first help", "[END_lqHELP]", "[BEGIN_lqERRORS]",
                     "401^^^^^", "[END_lqERRORS]"},
                    {"BEGIN_IENs", "1", "END_IENs"}};
  lister.GetList();
  EXPECT_EQ(lister.ErrorList().size(), 1u);
  lister.GetList();
  // The second reply brings no errors, so the list is empty because the request itself dropped
  // error 401. The help entry stays until ClearHelp is called.
  EXPECT_TRUE(lister.ErrorList().empty());
  ASSERT_EQ(lister.HelpList().size(), 1u);
  lister.ClearHelp();
  EXPECT_TRUE(lister.HelpList().empty());
}

TEST(LedgraAccess, NormalizeIENS) {
  // A missing final comma is added: "5,1" becomes "5,1,". Text that already ends in one stays as
  // it is, and empty text stays empty instead of becoming a lone comma.
  const std::pair<QString, QString> cases[] = {{"5", "5,"}, {"5,1,", "5,1,"}, {"", ""}, {"5,1", "5,1,"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeIENS(in), out) << in.toStdString();
  // The setters of the field, the FDA entry and the lister must apply the same rule, so callers
  // may leave out the final comma. A value such as "+1" gets its comma like a plain number.
  TLedgraFieldObj f;
  f.SetIENS("7");
  EXPECT_EQ(f.IENS(), "7,");
  TLedgraFDAObj fda;
  fda.SetIENS("+1");
  EXPECT_EQ(fda.IENS(), "+1,");
  TLedgraLister l;
  l.SetIENS("3");
  EXPECT_EQ(l.IENS(), "3,");
}

}  // namespace
}  // namespace quillet
