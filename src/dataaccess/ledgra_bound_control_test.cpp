// The binding rules of a bound control, without a widget: when leaving it
// validates (coValOnExit, modified, validator and filer), what an accepted
// and a refused value do, the required-value warning, a value set by code,
// Validate, FieldCheck and help.

#include <gtest/gtest.h>

#include "dataaccess/ledgra_bound_testing.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ledgra_validator.h"

namespace quillet {
namespace {

using testsupport::Canned;
using testsupport::FakeBoundControl;
using testsupport::RecordingLedgraWindows;

// After "[Data]" come the internal and then the external form, which Validate copies from
// Results() 0 and 1.
const QStringList kAccepted{"[Data]", "ZZUTA", "ZZUTA"};
// A "^" in place of the internal form marks the refusal, and the block after it carries error 701
// with its text.
const QStringList kRefused{"[Data]", "^", "[BEGIN_lqERRORS]", "701^1^17.90011^+1,4,^.01^", "Not valid.",
                           "[END_lqERRORS]"};

// Each test starts with the four conditions of AutoValidate within reach: option, validator and
// filer are set here, and Edit supplies the modified text.
class Bound : public ::testing::Test {
 public:
  void SetUp() override {
    validator.SetRPCBroker(&broker);
    control.SetLedgraFile("17.90011");
    control.SetLedgraField(".01");
    control.SetIENS("+1,4");
    control.SetLedgraValidator(&validator);
    control.SetLedgraFiler(&filer);
    control.SetLedgraCtrlOptions(coValOnExit);
    control.text = "OLD";
  }
  // The user enters the control, types `text` and leaves it.
  void Edit(const QString& text) {
    // Entering first matters: it stores the present text as LedgraTag, which Type compares against
    // and a refusal restores.
    control.FocusEntered();
    control.Type(text);
    control.FocusLeft();
  }
  RecordingLedgraWindows windows;
  TRPCBroker broker;
  // Answers from `replies` instead of a server and keeps what would have been sent in `requests`,
  // so a test can count the questions asked.
  Canned<TLedgraValidator> validator;
  TLedgraFiler filer;
  // Declared last and so destroyed first: its Unbind still reaches a live filer.
  FakeBoundControl control;
};

TEST_F(Bound, AnAcceptedValueIsShownExternallyAndRegisteredWithTheFiler) {
  // The two forms differ on purpose, so the checks below show which one goes to the text and which
  // to LedgraCtrlInternal.
  validator.replies << QStringList{"[Data]", "ZZUTA", "ZZUTA (external)"};
  Edit("zzuta");
  ASSERT_EQ(validator.requests.size(), 1);
  // The IENS was set as "+1,4" and goes out as "+1,4,", with the closing comma added by
  // NormalizeIENS.
  EXPECT_EQ(validator.requests[0].keys,
            (QStringList{"\"FILE\"=17.90011", "\"IENS\"=+1,4,", "\"FIELD\"=.01", "\"VALUE\"=zzuta"}));
  EXPECT_EQ(control.text, "ZZUTA (external)");
  EXPECT_EQ(control.LedgraCtrlInternal(), "ZZUTA");
  EXPECT_EQ(control.LedgraCtrlExternal(), "ZZUTA (external)");
  ASSERT_EQ(filer.ChangedControls().size(), 1u);
  EXPECT_EQ(filer.FilerStatus(), TLedgraFiler::Status::Edited);
  EXPECT_EQ(control.focusTaken, 0);
  control.FocusLeft();  // leaving again without typing asks nothing more
  EXPECT_EQ(validator.requests.size(), 1);
}

TEST_F(Bound, ARefusedValueShowsTheErrorsRestoresTheTextAndKeepsTheFocus) {
  // Edit stores "OLD" as the tag and types "zz"; the refusal then shows the error, puts "OLD" back
  // and takes the focus once.
  validator.replies << kRefused;
  Edit("zz");
  ASSERT_EQ(windows.errors.size(), 1);
  EXPECT_EQ(windows.errors[0].errorNumber, "701");
  EXPECT_EQ(control.text, "OLD");
  EXPECT_FALSE(control.LedgraModified());
  EXPECT_EQ(control.focusTaken, 1);
  EXPECT_TRUE(filer.ChangedControls().empty());
}

TEST_F(Bound, LeavingValidatesOnlyWithOptionModificationValidatorAndFiler) {
  struct Case {
    const char* name;
    std::function<void(Bound&)> setUp;
    QString typed;
  };
  const Case cases[] = {
      {"without coValOnExit", [](Bound& t) { t.control.SetLedgraCtrlOptions({}); }, "NEW"},
      {"the same text as before", [](Bound&) {}, "OLD"},
      {"without a validator", [](Bound& t) { t.control.SetLedgraValidator(nullptr); }, "NEW"},
      {"without a filer", [](Bound& t) { t.control.SetLedgraFiler(nullptr); }, "NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the case before took away. Otherwise the missing option of the first case
    // would also keep the later ones from validating, and they would pass for the wrong reason.
    Bound::SetUp();
    c.setUp(*this);
    Edit(c.typed);
    EXPECT_TRUE(validator.requests.isEmpty());
    EXPECT_TRUE(filer.ChangedControls().empty());
    // The typed text stays, "NEW" in three cases: with no validation there is neither an external
    // form to show nor a return to "OLD".
    EXPECT_EQ(control.text, c.typed);
  }
}

TEST_F(Bound, ARequiredFieldEmptiedIsRefusedWithTheWarning) {
  struct Case {
    QString displayName, typed, warning;
  };
  const Case cases[] = {{"NAME", "", "A value for NAME is required"},
                        {"", "@", "A value is required"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning.toStdString());
    control.warnings.clear();
    control.text = "OLD";
    control.SetLedgraRequired(true);
    control.SetLedgraDisplayName(c.displayName);
    // Errors of an earlier value are not shown again for this one.
    validator.replies << kRefused;
    // This round leaves error 701 in the validator and "OLD" in the control, so the required-value
    // refusal that follows has old errors it must not show.
    control.FocusEntered();
    control.Type("bad");
    control.FocusLeft();
    // The "bad" round showed an error and took the focus once; both records are cleared so the
    // checks see just the second edit.
    windows.errors.clear();
    control.focusTaken = 0;

    Edit(c.typed);
    EXPECT_EQ(control.warnings, QStringList{c.warning});
    EXPECT_TRUE(windows.errors.isEmpty());
    EXPECT_EQ(control.text, "OLD");
    EXPECT_EQ(control.focusTaken, 1);
  }
  EXPECT_EQ(validator.requests.size(), 2);  // only the two "bad" values were asked about
}

TEST_F(Bound, ARequiredFieldThatWasEmptyIsValidatedLikeAnyValue) {
  control.SetLedgraRequired(true);
  control.text = "";
  control.FocusEntered();
  control.Type("x");
  control.Type("");  // modified against nothing, then emptied again: not modified
  control.FocusLeft();
  EXPECT_TRUE(validator.requests.isEmpty());

  control.text = "";
  control.FocusEntered();
  // "@" differs from the empty tag, so the control is modified; as there was no earlier value to
  // lose, the validator is asked and no warning appears.
  control.Type("@");
  validator.replies << QStringList{"[Data]", "^"};
  control.FocusLeft();
  EXPECT_TRUE(control.warnings.isEmpty());
  ASSERT_EQ(validator.requests.size(), 1);
  EXPECT_EQ(validator.requests[0].keys.last(), "\"VALUE\"=@");
}

TEST_F(Bound, AValueSetByCodeIsValidatedAtOnceAFillIsNot) {
  validator.replies << kAccepted;
  // The control was never entered, so its tag is still empty and "ZZUTA" counts as modified.
  control.text = "ZZUTA";
  control.TextChanged(/*setByCode=*/true);
  EXPECT_EQ(validator.requests.size(), 1);
  EXPECT_EQ(filer.ChangedControls().size(), 1u);

  TLedgraFieldObj field;
  field.SetIENS("2,4");
  field.SetLedgraDBExternal("QDMATH");
  field.SetLedgraDBInternal("QDMATH");
  control.FillFrom(field);
  // FillFrom has made "QDMATH" the tag as well as the text, so even a change reported as set by
  // code finds nothing modified and the request count stays at 1.
  control.TextChanged(true);
  EXPECT_EQ(validator.requests.size(), 1);
  EXPECT_EQ(control.IENS(), "2,4,");
  EXPECT_EQ(control.LedgraTag(), "QDMATH");
}

TEST_F(Bound, ValidateFieldCheckAndHelp) {
  control.SetLedgraValidator(nullptr);
  EXPECT_FALSE(control.Validate());
  control.SetLedgraRequired(true);
  // The check looks at LedgraCtrlInternal, not at the text: the control shows "OLD" here and still
  // fails until an internal value is set.
  EXPECT_FALSE(control.FieldCheck());
  control.SetLedgraCtrlInternal("X");
  EXPECT_TRUE(control.FieldCheck());

  EXPECT_EQ(control.GetHelp(), nullptr);  // no help component
  Canned<TLedgraHelp> help;
  help.SetRPCBroker(&broker);
  control.SetLedgraHelp(&help);
  help.replies << QStringList{"[BEGIN_lqHELP]", "17.90011^.01^?^1", "Enter a routine name.", "[END_lqHELP]"};
  // The first call fetches the help and keeps it in LedgraHelpObj; GetHelp alone would return it
  // without keeping it.
  control.GetandDisplayHelp();
  ASSERT_EQ(help.requests.size(), 1);
  EXPECT_EQ(help.requests[0].keys.mid(0, 2), (QStringList{"\"FILE\"=17.90011", "\"FIELD\"=.01"}));
  EXPECT_EQ(windows.helpFirstLines, QStringList{"Enter a routine name."});
  control.GetandDisplayHelp();  // kept: no second request
  EXPECT_EQ(help.requests.size(), 1);
  EXPECT_EQ(windows.helpFirstLines.size(), 2);
}

TEST_F(Bound, DisplayNameIsAtMostFiftyCharacters) {
  control.SetLedgraDisplayName(QString(60, 'N'));
  EXPECT_EQ(control.LedgraDisplayName().size(), 50);
}

}  // namespace
}  // namespace quillet
