// The lister and the finder with canned replies: the request keys in order
// with their quoted subscripts, the packed and the sectioned reply forms with
// the more-marker, paging, display lines, copying settings, and records that
// stay valid while anyone holds them.

#include <gtest/gtest.h>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_testing.h"

namespace quillet {
namespace {

using testsupport::Canned;

// Display lines with their records' IENs, as a target collects them.
QStringList Texts(const TLedgraRecordList& list) {
  QStringList out;
  for (const auto& line : list.Lines()) out << line.text;
  return out;
}
QStringList Iens(const TLedgraRecordList& list) {
  QStringList out;
  for (const auto& line : list.Lines()) out << (line.record ? line.record->IEN() : "<none>");
  return out;
}

// The file number is the one property the lister's own check requires. The broker is declared
// first, so it outlives the lister that was given it.
class Lister : public ::testing::Test {
 protected:
  void SetUp() override {
    lister.setObjectName("LedgraLister1");
    lister.SetRPCBroker(&broker);
    lister.SetFileNumber("17.9001");
  }
  TRPCBroker broker;
  Canned<TLedgraLister> lister;
};

TEST_F(Lister, RequestKeysInOrder) {
  struct Case {
    const char* name;
    std::function<void(TLedgraLister&)> setUp;
    QStringList keys;
  };
  // Lists are compared whole, so order and absent keys count too. By default MAX goes out as an
  // asterisk and OPTIONS goes out even when empty, whereas FLAGS is left out when it has no
  // letters.
  const Case cases[] = {
      {"defaults", [](TLedgraLister&) {},
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"MAX\"=*", "\"OPTIONS\"="}},
      {"packed, internal, index values",
       [](TLedgraLister& l) {
         l.SetListerOptions(loPackedResults | loReturnIXValues);
         l.SetListerFlags(lfInternal);
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"FLAGS\"=IP", "\"MAX\"=*", "\"OPTIONS\"=IX"}},
      {"identifier and write identifiers ask for WID once",
       [](TLedgraLister& l) {
         // The identifier asks for WID by itself, and the option would ask for it again; the key
         // must hold it once.
         l.SetIdentifier("4;5");
         l.SetListerOptions(loReturnWriteIDs);
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"ID\"=4;5", "\"MAX\"=*", "\"OPTIONS\"=WID"}},
      {"everything",
       [](TLedgraLister& l) {
         // The empty field number is dropped, giving .01;2; in FIELDS, and the record number 5 is
         // sent with a closing comma. Of the part list the first entry alone is sent.
         l.SetFieldNumbers({".01", "", "2"});
         // The letters follow the order in SetupParams, not the order of the flags here: I, B,
         // then P and Q, which come from the options.
         l.SetListerFlags(lfInternal | lfBackwards);
         l.SetListerOptions(loPackedResults | loQuickList | loReturnWriteIDs | loReturnIXValues);
         l.SetIENS("5");
         l.SetNumber("20");
         l.SetPartList({"ALP", "ignored"});
         l.SetScreen("I 1");
         l.SetLedgraIndex("B");
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;2;", "\"FLAGS\"=IBPQ", "\"IENS\"=5,", "\"MAX\"=20",
        "\"PART\"=ALP", "\"SCREEN\"=I 1", "\"XREF\"=B", "\"OPTIONS\"=WIDIX"}},
      {"no MAX when Number is empty", [](TLedgraLister& l) { l.SetNumber(""); },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"OPTIONS\"="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canned<TLedgraLister> l;
    l.SetRPCBroker(&broker);
    l.SetFileNumber("17.9001");
    c.setUp(l);
    l.GetList();
    ASSERT_EQ(l.requests.size(), 1);
    EXPECT_EQ(l.requests[0].procedure, "QPL LISTER");
    EXPECT_EQ(l.requests[0].rpcVersion, "1");
    EXPECT_TRUE(l.requests[0].listParameter);
    EXPECT_EQ(l.requests[0].keys, c.keys);
  }
}

TEST_F(Lister, PackedReplyWithMoreThenNextPage) {
  lister.SetListerOptions(loPackedResults);
  lister.SetNumber("2");
  // Two replies, taken one per request. The first opens with the more-marker, whose pieces ALPHA
  // and 42 become the starting point for the next page; the second has none and so ends the
  // paging.
  lister.replies = {{"[Misc]", "MORE^ALPHA^42", "[BEGIN_lqDATA]", "42^ALPHA TESTS", "43^ALPINE TESTS",
                     "[END_lqDATA]"},
                    {"[BEGIN_lqDATA]", "44^BETA TESTS", "[END_lqDATA]"}};
  TLedgraRecordList target;
  target.AddLine("old line", nullptr);
  lister.GetList(&target);

  EXPECT_TRUE(lister.More());
  EXPECT_EQ(lister.FromList(), QStringList{"ALPHA"});
  EXPECT_EQ(lister.FromIEN(), "42");
  EXPECT_EQ(Texts(lister.Results()), (QStringList{"42", "43"}));
  ASSERT_EQ(lister.Results().Count(), 2);
  const TLedgraFieldObj* name = lister.GetRecord("43")->GetField(".01");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->LedgraDBExternal(), "ALPINE TESTS");
  EXPECT_EQ(name->LedgraField(), ".01");
  EXPECT_EQ(name->IENS(), "43,");
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS"})) << "the target was emptied";
  EXPECT_EQ(Iens(target), (QStringList{"42", "43"}));

  // Appends: record 44 joins 42 and 43 in both lists, and the point kept from the first reply is
  // sent as FROM and FROM,IEN.
  lister.GetMore(&target);
  ASSERT_EQ(lister.requests.size(), 2);
  EXPECT_EQ(lister.requests[1].keys,
            (QStringList{"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"FLAGS\"=P", "\"MAX\"=2",
                         "\"FROM\"=ALPHA", "\"FROM\",\"IEN\"=42", "\"OPTIONS\"="}));
  EXPECT_FALSE(lister.More());
  // The list is cleared before each reply is read, and this reply put nothing back.
  EXPECT_TRUE(lister.FromList().isEmpty());
  EXPECT_EQ(Texts(lister.Results()), (QStringList{"42", "43", "44"}));
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS"}));

  // A first page again sends no FROM and starts Results afresh.
  lister.replies = {{"[BEGIN_lqDATA]", "42^ALPHA TESTS", "[END_lqDATA]"}};
  lister.GetList(&target);
  EXPECT_FALSE(lister.requests[2].keys.join("|").contains("FROM"));
  EXPECT_EQ(Texts(lister.Results()), QStringList{"42"});
}

TEST_F(Lister, PackedReplyWithoutDataMarkerInPlaceGivesNothing) {
  lister.SetListerOptions(loPackedResults);
  // In a packed reply the data marker must be the first line, or the third after a more-marker. In
  // the first two replies it stands one line late, at index 1 and at index 3. The next two end
  // before index 2, where it is looked for, and the empty reply stops the reading at once. None of
  // them may cause a read past the end.
  const QList<QStringList> replies = {
      {"42^ALPHA TESTS", "[BEGIN_lqDATA]", "43^X", "[END_lqDATA]"},
      {"[Misc]", "MORE^A^1", "42^ALPHA", "[BEGIN_lqDATA]", "43^X"},
      {"[Misc]"},
      {"[Misc]", "MORE^A^1"},
      {},
  };
  for (const QStringList& reply : replies) {
    SCOPED_TRACE(reply.join("|").toStdString());
    lister.replies = {reply};
    TLedgraRecordList target;
    lister.GetList(&target);
    EXPECT_EQ(lister.Results().Count(), 0);
    EXPECT_EQ(target.Count(), 0);
    EXPECT_TRUE(lister.ErrorList().empty());
  }
}

TEST_F(Lister, PackedServerErrorsGiveNoRecords) {
  lister.SetListerOptions(loPackedResults);
  // The first line is not the data marker, so no records are read, and the same lines are then
  // parsed for errors. The parameter line FILE^99 is kept whole, caret included.
  lister.replies = {{"[BEGIN_lqERRORS]", "401^1^99^^^1", "FILE^99", "File 99 does not exist.",
                     "[END_lqERRORS]"}};
  lister.GetList();
  EXPECT_EQ(lister.Results().Count(), 0);
  ASSERT_EQ(lister.ErrorList().size(), 1u);
  EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber(), "401");
  EXPECT_EQ(lister.ErrorList()[0]->Params(), QStringList{"FILE^99"});
}

TEST_F(Lister, PackedFieldsInternalValuesAndWriteIdentifiers) {
  lister.SetListerOptions(loPackedResults | loReturnWriteIDs);
  lister.SetListerFlags(lfInternal);
  lister.SetFieldNumbers({".01", "2"});
  // The order here is the order in the display line, so field 2 comes before .01. Field 9 is not
  // requested.
  lister.SetDisplayFields({"2", ".01", "9"});
  lister.SetIENS("5,");
  // Two fields are sent, so pieces 2 and 3 are their values and the rest are write identifiers:
  // ACTIVE and first for record 1, nothing for record 2, whose line stops at piece 3.
  lister.replies = {{"[BEGIN_lqDATA]", "1^ZZUTA1^A^ACTIVE^first", "2^ZZUTA2^I", "[END_lqDATA]"}};
  TLedgraRecordList target;
  lister.GetList(&target);
  ASSERT_EQ(lister.Results().Count(), 2);
  const TLedgraRecordPtr r1 = lister.GetRecord("1");
  EXPECT_EQ(r1->GetField("2")->LedgraDBInternal(), "A");
  EXPECT_TRUE(r1->GetField("2")->LedgraDBExternal().isEmpty());
  // The entry's own number goes in front of the lister's IENS, so entry 1 under 5, becomes 1,5,
  // here.
  EXPECT_EQ(r1->GetField(".01")->IENS(), "1,5,");
  EXPECT_EQ(r1->LedgraWIDValues(), (QStringList{"ACTIVE", "first"}));
  EXPECT_TRUE(lister.GetRecord("2")->LedgraWIDValues().isEmpty());
  EXPECT_EQ(r1->GetField("9"), nullptr);
  // Two display fields joined by four blanks; one missing from the record is skipped.
  EXPECT_EQ(Texts(target), (QStringList{"A    ZZUTA1", "I    ZZUTA2"}));
}

TEST_F(Lister, SectionedReplyWithIdentifiersIndexValuesAndWriteIds) {
  lister.SetFieldNumbers({".01", "3"});
  lister.SetDisplayFields({".01", "3"});
  lister.SetListerOptions(loReturnIXValues | loReturnWriteIDs);
  // The identifier header .01;3^2 announces two values per record, so the four lines fall to
  // records 1 and 2 in pairs. The index header announces one per record. A write identifier entry
  // names its record and its number of lines and need not follow the record order: record 2 stands
  // before record 1 here.
  lister.replies = {{"[Misc]", "MORE^BETA TESTS^3", "BEGIN_IDVALUES", ".01;3^2", "ALPHA TESTS",
                     "DEMO,USER", "ALPINE TESTS", "SMITH,JANE", "END_IDVALUES", "BEGIN_IXVALUES", "1",
                     "ALPHA TESTS", "ALPINE TESTS", "END_IXVALUES", "BEGIN_IENs", "1", "2", "END_IENs",
                     "BEGIN_WIDVALUES", "WID^2^2", "INACTIVE", "second", "junk^2^1", "WID^1^0",
                     "WID^9^1", "for nobody", "WID^1^1", "ACTIVE", "END_WIDVALUES"}};
  TLedgraRecordList target;
  lister.GetList(&target);
  EXPECT_TRUE(lister.More());
  EXPECT_EQ(lister.FromList(), QStringList{"BETA TESTS"});
  EXPECT_EQ(lister.FromIEN(), "3");
  EXPECT_EQ(Texts(lister.Results()), (QStringList{"1", "2"}));
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS    DEMO,USER", "ALPINE TESTS    SMITH,JANE"}));
  const TLedgraRecordPtr r1 = lister.GetRecord("1");
  const TLedgraRecordPtr r2 = lister.GetRecord("2");
  EXPECT_EQ(r2->GetField("3")->LedgraDBExternal(), "SMITH,JANE");
  EXPECT_EQ(r2->GetField("3")->IENS(), "2,");
  EXPECT_EQ(r1->LedgraIXExternalValues(), QStringList{"ALPHA TESTS"});
  EXPECT_EQ(r2->LedgraIXExternalValues(), QStringList{"ALPINE TESTS"});
  EXPECT_TRUE(r1->LedgraIXInternalValues().isEmpty());
  // The entry with a count of 0 adds nothing, and the one for record 9, which is not in the list,
  // is passed over with its line. The last entry supplies ACTIVE.
  EXPECT_EQ(r1->LedgraWIDValues(), QStringList{"ACTIVE"});
  EXPECT_EQ(r2->LedgraWIDValues(), (QStringList{"INACTIVE", "second"}));
}

TEST_F(Lister, SectionedInternalValuesAndShortSectionsStayInside) {
  lister.SetListerFlags(lfInternal);
  lister.SetListerOptions(loReturnIXValues);
  // Three records, but the value sections hold fewer lines than the counts say.
  lister.replies = {{"BEGIN_IDVALUES", ".01^1", "A", "END_IDVALUES", "BEGIN_IXVALUES", "2", "a1", "a2",
                     "b1", "END_IXVALUES", "BEGIN_IENs", "1", "2", "3", "END_IENs"}};
  TLedgraRecordList target;
  lister.GetList(&target);
  ASSERT_EQ(lister.Results().Count(), 3);
  EXPECT_EQ(lister.GetRecord("1")->LedgraIXInternalValues(), (QStringList{"a1", "a2"}));
  EXPECT_EQ(lister.GetRecord("2")->LedgraIXInternalValues(), QStringList{"b1"});
  EXPECT_TRUE(lister.GetRecord("3")->LedgraIXInternalValues().isEmpty());
  EXPECT_TRUE(lister.GetRecord("1")->LedgraIXExternalValues().isEmpty());
  EXPECT_EQ(lister.GetRecord("1")->GetField(".01")->LedgraDBInternal(), "A");
  EXPECT_EQ(lister.GetRecord("2")->GetField(".01"), nullptr);
  EXPECT_EQ(lister.GetRecord("3")->GetField(".01"), nullptr);
  // A record without display values still gets its line, with empty text, so the target keeps one
  // line per record.
  EXPECT_EQ(Texts(target), (QStringList{"A", "", ""}));
}

TEST_F(Lister, CountsThatAreNotNumbersRaiseAConversionError) {
  lister.SetListerOptions(loReturnIXValues);
  // One bad count for each kind of section that carries one: a word in the identifier header, an
  // empty index count and an x in a write identifier entry. The empty count is an error too, not
  // zero.
  const QList<QStringList> replies = {
      {"BEGIN_IDVALUES", ".01^one", "END_IDVALUES", "BEGIN_IENs", "1", "END_IENs"},
      {"BEGIN_IXVALUES", "", "END_IXVALUES", "BEGIN_IENs", "1", "END_IENs"},
      {"BEGIN_IENs", "1", "END_IENs", "BEGIN_WIDVALUES", "WID^1^x", "END_WIDVALUES"},
  };
  for (const QStringList& reply : replies) {
    SCOPED_TRACE(reply.join("|").toStdString());
    lister.replies = {reply};
    EXPECT_THROW(lister.GetList(), EConvertError);
  }
}

TEST_F(Lister, CopyToTakesSettingsAndBrokerButNoResults) {
  TRPCBroker other;
  Canned<TLedgraLister> source;
  source.SetRPCBroker(&other);
  source.SetFileNumber("200");
  source.SetIENS("1,");
  source.SetListerFlags(lfBackwards);
  source.SetNumber("5");
  // Will not survive: GetList empties the list before it reads the reply, and that reply has no
  // more-marker. The record set with SetFromIEN stays at 7, since no marker replaces it.
  source.SetFromList({"X"});
  source.SetPartList({"SM"});
  source.SetLedgraIndex("C");
  source.SetScreen("S");
  source.SetIdentifier("4");
  source.SetFromIEN("7");
  source.SetDisplayFields({"1"});
  source.SetFieldNumbers({".01", "1"});
  source.SetListerOptions(loQuickList);
  source.replies = {{"BEGIN_IENs", "9", "END_IENs"}};
  source.GetList();

  // Gives the receiving lister a result of its own, record 1, which CopyTo must leave alone, just
  // as it must not bring over record 9.
  lister.replies = {{"BEGIN_IENs", "1", "END_IENs"}};
  lister.GetList();
  lister.CopyTo(source);
  EXPECT_EQ(lister.RPCBroker(), &other);
  EXPECT_EQ(lister.FileNumber(), "200");
  EXPECT_EQ(lister.IENS(), "1,");
  EXPECT_EQ(lister.ListerFlags(), TLedgraListerFlags(lfBackwards));
  EXPECT_EQ(lister.Number(), "5");
  EXPECT_EQ(lister.PartList(), QStringList{"SM"});
  EXPECT_EQ(lister.LedgraIndex(), "C");
  EXPECT_EQ(lister.Screen(), "S");
  EXPECT_EQ(lister.Identifier(), "4");
  EXPECT_EQ(lister.DisplayFields(), QStringList{"1"});
  EXPECT_EQ(lister.FieldNumbers(), (QStringList{".01", "1"}));
  EXPECT_EQ(lister.ListerOptions(), TLedgraListerOptions(loQuickList));
  EXPECT_EQ(lister.FromIEN(), "7");
  EXPECT_EQ(lister.FromList(), QStringList());  // the source's last reply emptied it
  EXPECT_EQ(Texts(lister.Results()), QStringList{"1"}) << "results stay";
  EXPECT_EQ(lister.GetRecord("9"), nullptr);
}

// An entry listed twice (as a multi-valued index gives): GetRecord and the
// write identifiers take its first row.
TEST_F(Lister, GetRecordTakesTheFirstMatch) {
  lister.SetListerOptions(loReturnWriteIDs);
  // The three values fall to the rows in order, so the two rows of record 4 differ: FIRST and
  // SECOND. That is what shows which row a lookup took.
  lister.replies = {{"BEGIN_IDVALUES", ".01^1", "FIRST", "SECOND", "OTHER", "END_IDVALUES", "BEGIN_IENs", "4",
                     "4", "5", "END_IENs", "BEGIN_WIDVALUES", "WID^4^2", "ACTIVE", "since 2020", "END_WIDVALUES"}};
  TLedgraRecordList target;
  lister.GetList(&target);
  ASSERT_NE(lister.GetRecord("4"), nullptr);
  EXPECT_EQ(lister.GetRecord("4")->GetField(".01")->LedgraDBExternal(), "FIRST");
  EXPECT_EQ(lister.GetRecord(""), nullptr);
  EXPECT_EQ(lister.GetRecord("6"), nullptr);
  ASSERT_EQ(Iens(target), (QStringList{"4", "4", "5"}));
  const auto& rows = target.Lines();
  EXPECT_EQ(rows[0].record->LedgraWIDValues(), (QStringList{"ACTIVE", "since 2020"}));
  EXPECT_TRUE(rows[1].record->LedgraWIDValues().isEmpty()) << "only the first row of the entry";
  EXPECT_TRUE(rows[2].record->LedgraWIDValues().isEmpty());
}

TEST_F(Lister, RecordsLiveAsLongAsSomeoneHoldsThem) {
  lister.SetListerOptions(loPackedResults);
  lister.replies = {{"[BEGIN_lqDATA]", "1^KEPT", "2^DROPPED", "[END_lqDATA]"},
                    {"[BEGIN_lqDATA]", "3^NEXT", "[END_lqDATA]"}};
  auto target = std::make_unique<TLedgraRecordList>();
  lister.GetList(target.get());
  // The one strong reference the test itself keeps; the two weak ones below observe without
  // holding.
  const TLedgraRecordPtr kept = lister.GetRecord("1");
  const std::weak_ptr<TLedgraRecordObj> dropped = lister.GetRecord("2");
  const std::weak_ptr<TLedgraRecordObj> inTarget = target->Objects(0);

  // Called without a target, so the old target is not emptied and still holds records 1 and 2
  // while Results drops them.
  lister.GetList();  // Results now hold only record 3
  EXPECT_FALSE(dropped.expired()) << "the target still holds it";
  target.reset();
  EXPECT_TRUE(dropped.expired()) << "freed once no list holds it";
  EXPECT_FALSE(inTarget.expired()) << "the caller's own reference";
  EXPECT_EQ(kept->GetField(".01")->LedgraDBExternal(), "KEPT");
  // Both lists have let go, so this reference is the last one.
  EXPECT_EQ(kept.use_count(), 1);
}

class Finder : public ::testing::Test {
 protected:
  void SetUp() override {
    finder.SetRPCBroker(&broker);
    finder.SetFileNumber("17.9001");
    finder.SetValue("alp");
  }
  TRPCBroker broker;
  Canned<TLedgraFinder> finder;
};

TEST_F(Finder, RequestKeysInOrder) {
  struct Case {
    const char* name;
    std::function<void(TLedgraFinder&)> setUp;
    QStringList keys;
  };
  // The order differs from the lister's: IENS and MAX close the list, after OPTIONS, and OPTIONS
  // is left out when empty instead of being sent blank.
  const Case cases[] = {
      {"defaults: no OPTIONS when empty", [](TLedgraFinder&) {},
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"VALUE\"=alp", "\"MAX\"=*"}},
      {"everything",
       [](TLedgraFinder& f) {
         f.SetFieldNumbers({".01", "2"});
         // The five flags give the letters AMOQX. The identifier and foReturnWriteIDs together
         // still give a single WID.
         f.SetFinderFlags(fnfAllowNumeric | fnfMultipleIndex | fnfOnlyExact | fnfQuickLookup |
                          fnfXactMatch);
         f.SetScreen("I 1");
         f.SetLedgraIndex("B^C");
         f.SetIdentifier("4");
         f.SetFinderOptions(foReturnWriteIDs);
         f.SetIENS("1");
         f.SetNumber("10");
       },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;2;", "\"VALUE\"=alp", "\"FLAGS\"=AMOQX",
        "\"SCREEN\"=I 1", "\"XREF\"=B^C", "\"ID\"=4", "\"OPTIONS\"=WID", "\"IENS\"=1,",
        "\"MAX\"=10"}},
      {"write identifiers alone", [](TLedgraFinder& f) { f.SetFinderOptions(foReturnWriteIDs); },
       {"\"FILE\"=17.9001", "\"FIELDS\"=.01;", "\"VALUE\"=alp", "\"OPTIONS\"=WID", "\"MAX\"=*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canned<TLedgraFinder> f;
    f.SetRPCBroker(&broker);
    f.SetFileNumber("17.9001");
    f.SetValue("alp");
    c.setUp(f);
    f.GetFinderList();
    ASSERT_EQ(f.requests.size(), 1);
    EXPECT_EQ(f.requests[0].procedure, "QPL FINDER");
    EXPECT_EQ(f.requests[0].rpcVersion, "1");
    EXPECT_EQ(f.requests[0].keys, c.keys);
  }
}

TEST_F(Finder, ReadsTheSectionedFormAndTheMoreMarker) {
  // Two replies for two searches. The first has a more-marker and a write identifier entry for
  // record 2 alone; the second has neither, so More must fall back to false.
  finder.replies = {{"[Misc]", "MORE^ALPINE TESTS^2", "BEGIN_IDVALUES", ".01^1", "ALPHA TESTS",
                     "ALPINE TESTS", "END_IDVALUES", "BEGIN_IENs", "1", "2", "END_IENs",
                     "BEGIN_WIDVALUES", "WID^2^1", "INACTIVE", "END_WIDVALUES"},
                    {"BEGIN_IDVALUES", ".01^1", "BETA TESTS", "END_IDVALUES", "BEGIN_IENs", "3",
                     "END_IENs"}};
  TLedgraRecordList target;
  target.AddLine("old", nullptr);
  finder.GetFinderList(&target);
  EXPECT_TRUE(finder.More());
  EXPECT_EQ(Texts(target), (QStringList{"ALPHA TESTS", "ALPINE TESTS"}));
  EXPECT_EQ(Texts(finder.Results()), (QStringList{"1", "2"}));
  EXPECT_EQ(finder.GetRecord("2")->LedgraWIDValues(), QStringList{"INACTIVE"});
  EXPECT_EQ(finder.GetRecord("1")->GetField(".01")->LedgraDBExternal(), "ALPHA TESTS");

  // Repeats the search instead of fetching a next page: record 3 replaces 1 and 2 in both lists.
  finder.GetFinderList(&target);
  EXPECT_FALSE(finder.More());
  EXPECT_EQ(Texts(target), QStringList{"BETA TESTS"}) << "each search starts afresh";
  EXPECT_EQ(Texts(finder.Results()), QStringList{"3"});
}

}  // namespace
}  // namespace quillet
