// The validator and the field help with canned replies: their request
// keys, a valid value, the "^" of a refused one with its errors, the IENS
// rule of SetUp, HelpFlags, the help entry read, and the display panel.

#include <gtest/gtest.h>

#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ledgra_validator.h"

namespace quillet {
namespace {

using testsupport::Canned;
using testsupport::RecordingLedgraWindows;

TEST(Validator, SendsItsKeysAndReadsTheTwoForms) {
  TRPCBroker broker;
  Canned<TLedgraValidator> v;
  v.SetRPCBroker(&broker);
  v.SetUp("17.9001", "5", ".01", "seven");
  // The canned reply has to be queued before Validate, which uses it up in place of a server's
  // answer.
  v.replies << QStringList{"[Data]", "7", "SEVEN"};
  EXPECT_TRUE(v.Validate());
  EXPECT_EQ(v.Results(), (QStringList{"7", "SEVEN"}));
  ASSERT_EQ(v.requests.size(), 1);
  EXPECT_EQ(v.requests[0].procedure, "QPL VALIDATOR");
  EXPECT_TRUE(v.requests[0].listParameter);
  EXPECT_EQ(v.requests[0].params[0].value, ".QPL");
  // SetUp keeps the IENS as given; the property setter normalises it.
  EXPECT_EQ(v.requests[0].keys,
            (QStringList{"\"FILE\"=17.9001", "\"IENS\"=5", "\"FIELD\"=.01", "\"VALUE\"=seven"}));
  v.SetIENS("5");
  EXPECT_EQ(v.IENS(), "5,");
}

// The cases reach false by the two routes in Validate: a first result of "^", or no result at all.
// In the last case the errors marker ends LoadResults right after "[Data]", so X and Y are not
// taken as results although they follow the errors section, while the error itself is still
// counted.
TEST(Validator, RefusedOrEmptyRepliesAreNotValid) {
  struct Case {
    const char* name;
    QStringList reply;
    size_t errors;
  };
  const Case cases[] = {
      {"refused, with its error", {"[Data]", "^", "[BEGIN_lqERRORS]", "701^1^17.9001^5,^.01^", "Too short.",
                                    "[END_lqERRORS]"}, 1},
      {"no data lines", {"[Data]"}, 0},
      {"no reply at all", {}, 0},
      {"errors before any data line", {"[Data]", "[BEGIN_lqERRORS]", "202^^^^^", "[END_lqERRORS]", "X", "Y"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new broker and validator for each case, so that no error or unused reply of one case can
    // reach the next.
    TRPCBroker broker;
    Canned<TLedgraValidator> v;
    v.SetRPCBroker(&broker);
    v.SetUp("17.9001", "5,", ".01", "x");
    v.replies << c.reply;
    EXPECT_FALSE(v.Validate());
    EXPECT_EQ(v.ErrorList().size(), c.errors);
  }
}

// CheckMissingProps lists the file number before the IENS, yet the expected message names the
// IENS: when several values are missing, the later entry is the one reported. The object name
// opens the message, which is why it is set here.
TEST(Validator, AnEmptyFileNumberAndIENSNameOnlyTheIENS) {
  TRPCBroker broker;
  Canned<TLedgraValidator> v;
  v.setObjectName("LedgraValidator1");
  v.SetRPCBroker(&broker);
  v.SetUp("", "", ".01", "x");
  try {
    v.Validate();
    ADD_FAILURE() << "no exception";
  } catch (const EMissingProp& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "LedgraValidator1 Record Number (IENS) is not initialized");
  }
  // The check has to come before the exchange: a request recorded here would mean that incomplete
  // keys had gone out.
  EXPECT_TRUE(v.requests.isEmpty());
}

// A help panel that is only a string. It starts as "before", so a caption that was never written
// can be told from one that was written empty.
class Panel : public LedgraHelpPanel {
 public:
  QString caption = "before";
  QString Caption() const override { return caption; }
  void SetCaption(const QString& text) override { caption = text; }
};

// HelpFlags is not set here, so the "?" in the request is the default. The reply carries two text
// lines: HelpObj keeps both, while the panel, having one caption, gets just the first.
TEST(Help, AsksWithItsKeysAndShowsTheFirstLineInThePanel) {
  TRPCBroker broker;
  Canned<TLedgraHelp> h;
  h.SetRPCBroker(&broker);
  h.SetFileNumber("17.9001");
  h.SetFieldNumber(".01");
  Panel panel;
  h.SetDisplayPanel(&panel);
  h.replies << QStringList{"[BEGIN_lqHELP]", "17.9001^.01^?^2", "Answer must be 3-30 characters in length.",
                           "Second line.", "[END_lqHELP]"};
  h.GetAndDisplayHelp();
  ASSERT_EQ(h.requests.size(), 1);
  EXPECT_EQ(h.requests[0].procedure, "QPL GET DD HELP");
  EXPECT_EQ(h.requests[0].keys, (QStringList{"\"FILE\"=17.9001", "\"FIELD\"=.01", "\"FLAGS\"=?"}));
  EXPECT_EQ(h.HelpFlags(), "?");
  ASSERT_NE(h.HelpObj(), nullptr);
  EXPECT_EQ(h.HelpObj()->HelpText().size(), 2);
  EXPECT_EQ(panel.caption, "Answer must be 3-30 characters in length.");
  // The entry read is reached through HelpObj and is not left in HelpList as well.
  EXPECT_TRUE(h.HelpList().empty());

  // A help text without lines leaves the panel as it is.
  TLedgraHelpObj empty("17.9001", ".01");
  h.DisplyHlp(&empty);
  // A null help object is accepted too and must not blank the caption.
  h.DisplyHlp(nullptr);
  EXPECT_EQ(panel.caption, "Answer must be 3-30 characters in length.");
}

// With no display panel set, the text goes to the registered windows, which here only record the
// first line of each help shown. Two replies are queued, and each GetAndDisplayHelp uses up one of
// them: the first has two entries, the second has an empty help section and an error.
TEST(Help, WithoutAPanelTheHelpWindowShowsItAndNoEntryShowsNothing) {
  RecordingLedgraWindows windows;
  TRPCBroker broker;
  Canned<TLedgraHelp> h;
  h.SetRPCBroker(&broker);
  h.SetFileNumber("17.9001");
  h.SetFieldNumber(".01");
  h.SetHelpFlags("??");
  h.replies << QStringList{"[BEGIN_lqHELP]", "17.9001^.01^??^1", "first", "17.9001^.01^??^1", "last",
                           "[END_lqHELP]"}
            << QStringList{"[BEGIN_lqHELP]", "[END_lqHELP]", "[BEGIN_lqERRORS]", "501^1^17.9001^^9^",
                           "No such field.", "[END_lqERRORS]"};
  h.GetAndDisplayHelp();
  EXPECT_EQ(h.requests[0].keys.last(), "\"FLAGS\"=??");
  EXPECT_EQ(windows.helpFirstLines, QStringList{"last"});  // the last entry read
  h.GetAndDisplayHelp();
  // The entry of the first call must not linger after a reply without help: HelpObj goes back to
  // null, and the number of windows shown stays at 1.
  EXPECT_EQ(h.HelpObj(), nullptr);
  EXPECT_EQ(windows.helpFirstLines.size(), 1);
}

// Only the field number is missing, which is enough to stop GetHelp before a request is recorded.
TEST(Help, MissingFileOrFieldRaisesBeforeSending) {
  TRPCBroker broker;
  Canned<TLedgraHelp> h;
  h.setObjectName("LedgraHelp1");
  h.SetRPCBroker(&broker);
  h.SetFileNumber("17.9001");
  EXPECT_THROW(h.GetHelp(), EMissingProp);
  EXPECT_TRUE(h.requests.isEmpty());
}

}  // namespace
}  // namespace quillet
