// The components against quillet-devserver's record store through the real
// transport: what the lister and the finder send and get back, paging to the
// end, a search, an error the server reports; reading a record, validating a
// good and a bad value, filing an edit and an addition and reading them
// back, and fetching a field's help.

#include <gtest/gtest.h>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_bound_testing.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_gets.h"
#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ledgra_validator.h"

namespace quillet {
namespace {

using testsupport::DescribeRequest;
using testsupport::DevServer;
using testsupport::FakeBoundControl;
using testsupport::LedgraConfig;
using testsupport::SentRequest;
using testsupport::SignedOnBroker;

// Just the text of each line, in list order, so a whole list can be compared at once.
QStringList Texts(const TLedgraRecordList& list) {
  QStringList out;
  for (const auto& line : list.Lines()) out << line.text;
  return out;
}

class LedgraOnDevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order here gives the record numbers used throughout: BETA is 1, ALPHA 2, ALPINE 3 and
    // GAMMA 4, while the index sorts them by name.
    ASSERT_TRUE(server_.Start(LedgraConfig({"BETA TESTS", "ALPHA TESTS", "ALPINE TESTS", "GAMMA"})));
    broker_ = SignedOnBroker(server_.Port());
    // On a failed sign-on the server's own output goes into the test message.
    ASSERT_NE(broker_, nullptr) << server_.Output().toStdString();
    // Set after the sign-on, so sent_ holds just the calls a test makes and its size can be
    // checked exactly.
    broker_->SetOnRPCCall([this](TRPCBroker& b) { sent_ << DescribeRequest(b); });
  }
  // Declared before broker_ and so destroyed after it: the connection goes while the server is
  // still there.
  DevServer server_;
  std::unique_ptr<TRPCBroker> broker_;
  QList<SentRequest> sent_;
};

TEST_F(LedgraOnDevServer, ListsTheWholeFileInIndexOrder) {
  TLedgraLister lister;
  lister.SetRPCBroker(broker_.get());
  lister.SetFileNumber("17.9001");
  TLedgraRecordList target;
  lister.GetList(&target);
  ASSERT_TRUE(lister.ErrorList().empty()) << lister.ErrorList()[0]->ErrorText().join(" ").toStdString();
  EXPECT_FALSE(lister.More());
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}));
  // The lister's own lines carry record numbers where the target carries names; 2, 3, 1, 4 is
  // ALPHA, ALPINE, BETA, GAMMA.
  EXPECT_EQ(Texts(lister.Results()), (QStringList{"2", "3", "1", "4"}));
  // OPTIONS goes out even when empty; an empty value travels as the character 1.
  ASSERT_EQ(sent_.size(), 1);
  EXPECT_EQ(sent_[0].keys, (QStringList{"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"MAX\"=*",
                                        QString("\"OPTIONS\"=") + QChar(1)}));
}

TEST_F(LedgraOnDevServer, PagesThroughThePackedFormToTheEnd) {
  TLedgraLister lister;
  lister.SetRPCBroker(broker_.get());
  lister.SetFileNumber("17.9001");
  // Three of the four records fit the first page, so it ends at BETA TESTS, record 1, and GAMMA is
  // left for GetMore.
  lister.SetNumber("3");
  lister.SetListerOptions(loPackedResults);
  TLedgraRecordList target;
  lister.GetList(&target);
  EXPECT_TRUE(lister.More());
  EXPECT_EQ(lister.FromList(), QStringList{"BETA TESTS"});
  EXPECT_EQ(lister.FromIEN(), "1");
  lister.GetMore(&target);
  EXPECT_FALSE(lister.More());
  // GetMore adds to the target; the first three names are still there.
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}));
  EXPECT_EQ(lister.GetRecord("4")->GetField(".01")->LedgraDBExternal(), "GAMMA");
  ASSERT_EQ(sent_.size(), 2);
  // The second request starts from both parts of the first page's last entry, its name and its
  // record number.
  EXPECT_TRUE(sent_[1].keys.contains("\"FROM\"=BETA TESTS"));
  EXPECT_TRUE(sent_[1].keys.contains("\"FROM\",\"IEN\"=1"));
}

TEST_F(LedgraOnDevServer, FindsByPrefixAndReportsTooManyAsMore) {
  TLedgraFinder finder;
  finder.SetRPCBroker(broker_.get());
  finder.SetFileNumber("17.9001");
  // Lower case on purpose: the search still finds the names in capitals.
  finder.SetValue("alp");
  TLedgraRecordList target;
  finder.GetFinderList(&target);
  EXPECT_FALSE(finder.More());
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS"}));
  EXPECT_EQ(finder.GetRecord("3")->GetField(".01")->LedgraDBExternal(), "ALPINE TESTS");

  // Two records match "alp", so a limit of 1 leaves one over and More becomes true.
  finder.SetNumber("1");
  finder.GetFinderList(&target);
  EXPECT_TRUE(finder.More());
}

TEST_F(LedgraOnDevServer, ServerErrorsEndUpInErrorList) {
  TLedgraLister lister;
  lister.SetRPCBroker(broker_.get());
  // The server has no file 99, so it answers with error 401 and the result list stays empty.
  lister.SetFileNumber("99");
  lister.SetListerOptions(loPackedResults);
  lister.GetList();
  EXPECT_EQ(lister.Results().Count(), 0);
  ASSERT_EQ(lister.ErrorList().size(), 1u);
  EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber(), "401");
  EXPECT_FALSE(lister.ErrorList()[0]->ErrorText().isEmpty());
}

// The fields of record `ien` of file 17.9001 as "field@IENS=external/internal".
QStringList ReadGroup(TRPCBroker* broker, const QString& ien) {
  TLedgraGets gets;
  gets.SetRPCBroker(broker);
  gets.SetFileNumber("17.9001");
  gets.SetIENS(ien);
  gets.SetFieldNumbers({".01", "1"});
  gets.GetData();
  QStringList out;
  for (const auto& line : gets.Results().Lines())
    out << line.text + "@" + line.field->IENS() + "=" + line.field->LedgraDBExternal() + "/" +
               line.field->LedgraDBInternal();
  // Errors join the same list as the values, so a comparison with the expected lines also fails on
  // an unexpected error.
  for (const auto& e : gets.ErrorList()) out << "error " + e->ErrorNumber();
  return out;
}

TEST_F(LedgraOnDevServer, ReadsARecordWithItsSubfileEntries) {
  // An IENS reads from the inside out: "1,2," is entry 1 of the subfile within record 2.
  EXPECT_EQ(ReadGroup(broker_.get(), "2"),
            (QStringList{".01@2,=ALPHA TESTS/ALPHA TESTS", ".01@1,2,=ZZUTDEMO/ZZUTDEMO"}));
  EXPECT_EQ(ReadGroup(broker_.get(), "99"), QStringList{"error 601"});
}

TEST_F(LedgraOnDevServer, ValidatesAGoodAndABadValue) {
  TLedgraValidator v;
  v.SetRPCBroker(broker_.get());
  v.SetUp("17.9001", "2,", ".01", "DELTA TESTS");
  EXPECT_TRUE(v.Validate());
  EXPECT_EQ(v.Results(), (QStringList{"DELTA TESTS", "DELTA TESTS"}));
  // "DE" has two characters, below the least length of 3 that this field's help text states.
  v.SetUp("17.9001", "2,", ".01", "DE");
  EXPECT_FALSE(v.Validate());
  // The "^" stands where an accepted value has its internal form, so callers must check what
  // Validate returns before using Results().
  EXPECT_EQ(v.Results().value(0), "^");
  ASSERT_FALSE(v.ErrorList().empty());
  EXPECT_EQ(v.ErrorList()[0]->ErrorNumber(), "701");
}

TEST_F(LedgraOnDevServer, FilesAnEditAndAnAdditionAndReadsThemBack) {
  TLedgraFiler filer;
  filer.SetRPCBroker(broker_.get());
  // Declared after the filer, so it is destroyed first and can still leave it.
  FakeBoundControl name(".01", "17.9001");
  name.SetLedgraFiler(&filer);
  name.SetIENS("1,");
  // The text stays empty and no validator runs, so the name read back below can have come just
  // from this internal value.
  name.SetLedgraCtrlInternal("BETA RENAMED");
  // AutoValidate makes this call for an accepted value; without it the filer would not know of a
  // change.
  filer.AddChgdControl(&name);
  filer.SetFilerFlags(ffLock);
  // The streamed part is evaluated just when the assertion fails, so ErrorList()[0] is not touched
  // after a successful update.
  ASSERT_TRUE(filer.Update()) << filer.ErrorList()[0]->ErrorText().join(" ").toStdString();
  EXPECT_EQ(ReadGroup(broker_.get(), "1").value(0), ".01@1,=BETA RENAMED/BETA RENAMED");

  filer.AddFDA("17.9001", "+1,", ".01", "NEW GROUP");
  // "+1" stands for a record that has no number yet, and "+2,+1," places a new subfile entry under
  // it, so all three can be filed in one update.
  filer.AddFDA("17.90011", "+2,+1,", ".01", "ZZUTA");
  filer.AddFDA("17.90011", "+3,+1,", ".01", "ZZUTB");
  // Asks for 40 as the number of "+1"; the two entries below it are numbered by the server.
  filer.AddIEN("+1", "40");
  ASSERT_TRUE(filer.Update()) << filer.ErrorList()[0]->ErrorText().join(" ").toStdString();
  // FindIen takes the placeholder's number without the plus sign.
  EXPECT_EQ(filer.FindIen("1"), "40");
  EXPECT_FALSE(filer.FindIen("2").isEmpty());
  // The placeholders are gone: "+2,+1," has become "1,40," and "+3,+1," has become "2,40,".
  EXPECT_EQ(ReadGroup(broker_.get(), "40"),
            (QStringList{".01@40,=NEW GROUP/NEW GROUP", ".01@1,40,=ZZUTA/ZZUTA", ".01@2,40,=ZZUTB/ZZUTB"}));

  // A wanted number in use: nothing is filed and the error says why.
  filer.AddFDA("17.9001", "+1,", ".01", "ANOTHER");
  filer.AddIEN("+1", "40");
  // Record 40 exists since the update above, so the same wish is now refused with error 740.
  EXPECT_FALSE(filer.Update());
  ASSERT_FALSE(filer.ErrorList().empty());
  EXPECT_EQ(filer.ErrorList()[0]->ErrorNumber(), "740");
}

TEST_F(LedgraOnDevServer, FetchesAFieldsHelp) {
  TLedgraHelp help;
  help.SetRPCBroker(broker_.get());
  help.SetFileNumber("17.9001");
  help.SetFieldNumber(".01");
  const std::shared_ptr<TLedgraHelpObj> h = help.GetHelp();
  ASSERT_NE(h, nullptr);
  // value(0) gives an empty string for an empty list, so missing help text fails the comparison
  // instead of reading out of range.
  EXPECT_EQ(h->HelpText().value(0), "Answer must be 3-30 characters in length.");
}

}  // namespace
}  // namespace quillet
