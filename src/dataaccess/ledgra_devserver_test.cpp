// The lister and the finder against quillet-devserver's record store: what
// goes over the wire and what comes back, paging to the end, a search, and
// an error the server reports.

#include <gtest/gtest.h>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_testing.h"

namespace quillet {
namespace {

using testsupport::DescribeRequest;
using testsupport::DevServer;
using testsupport::LedgraConfig;
using testsupport::SentRequest;
using testsupport::SignedOnBroker;

QStringList Texts(const TLedgraRecordList& list) {
  QStringList out;
  for (const auto& line : list.Lines()) out << line.text;
  return out;
}

class LedgraOnDevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(LedgraConfig({"BETA TESTS", "ALPHA TESTS", "ALPINE TESTS", "GAMMA"})));
    broker_ = SignedOnBroker(server_.Port());
    ASSERT_NE(broker_, nullptr) << server_.Output().toStdString();
    broker_->SetOnRPCCall([this](TRPCBroker& b) { sent_ << DescribeRequest(b); });
  }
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
  lister.SetNumber("3");
  lister.SetListerOptions(loPackedResults);
  TLedgraRecordList target;
  lister.GetList(&target);
  EXPECT_TRUE(lister.More());
  EXPECT_EQ(lister.FromList(), QStringList{"BETA TESTS"});
  EXPECT_EQ(lister.FromIEN(), "1");
  lister.GetMore(&target);
  EXPECT_FALSE(lister.More());
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}));
  EXPECT_EQ(lister.GetRecord("4")->GetField(".01")->LedgraDBExternal(), "GAMMA");
  ASSERT_EQ(sent_.size(), 2);
  EXPECT_TRUE(sent_[1].keys.contains("\"FROM\"=BETA TESTS"));
  EXPECT_TRUE(sent_[1].keys.contains("\"FROM\",\"IEN\"=1"));
}

TEST_F(LedgraOnDevServer, FindsByPrefixAndReportsTooManyAsMore) {
  TLedgraFinder finder;
  finder.SetRPCBroker(broker_.get());
  finder.SetFileNumber("17.9001");
  finder.SetValue("alp");
  TLedgraRecordList target;
  finder.GetFinderList(&target);
  EXPECT_FALSE(finder.More());
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS"}));
  EXPECT_EQ(finder.GetRecord("3")->GetField(".01")->LedgraDBExternal(), "ALPINE TESTS");

  finder.SetNumber("1");
  finder.GetFinderList(&target);
  EXPECT_TRUE(finder.More());
}

TEST_F(LedgraOnDevServer, ServerErrorsEndUpInErrorList) {
  TLedgraLister lister;
  lister.SetRPCBroker(broker_.get());
  lister.SetFileNumber("99");
  lister.SetListerOptions(loPackedResults);
  lister.GetList();
  EXPECT_EQ(lister.Results().Count(), 0);
  ASSERT_EQ(lister.ErrorList().size(), 1u);
  EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber(), "401");
  EXPECT_FALSE(lister.ErrorList()[0]->ErrorText().isEmpty());
}

}  // namespace
}  // namespace quillet
