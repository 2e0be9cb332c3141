/*
 * Pins down the observable rules of TParams, TParamRecord and TMult: growth on index access,
 * ownership through Qt parents, case-blind unique subscripts, lazy sorting, and the text raised
 * for a missing subscript. Two helpers carry the repeated work: one collects subscripts by
 * stepping from First() through Order(), the other catches the error and hands back its text.
 * Reading through operator[] or Mult() can create objects, so checks that a position is empty use
 * At() and come before any indexed read of it.
 */
#include "wire/params.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/exception.h"

// A stand-in with the broker's class name: the missing-subscript message
// recognises its owner by that name alone.
namespace quillet {
// Q_OBJECT gives the class its own meta-object name, and being declared in a .cpp it needs the
// .moc include at the end. It stays outside the unnamed namespace so that its name is exactly
// quillet::TRPCBroker.
class TRPCBroker : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};
}  // namespace quillet

namespace quillet {
namespace {

// The empty string ends the loop, and it means both "past the end" and "an entry with an empty
// subscript". Entries behind an empty subscript are therefore not collected.
QStringList WalkByOrder(const TMult& m) {
  QStringList out;
  for (QString s = m.First(); !s.isEmpty(); s = m.Order(s, 1)) out << s;
  return out;
}

// Only EGeneralError is caught; another exception type escapes and fails the test. ADD_FAILURE is
// used because FAIL() returns without a value and cannot stand in a function that returns QString.
QString MissingMessage(const TMult& m, const QString& s) {
  try {
    (void)m.MultArray(s);
  } catch (const EGeneralError& e) {
    return e.message();
  }
  ADD_FAILURE() << "no error for " << s.toStdString();
  return QString();
}

TEST(TParams, ReadingAnIndexGrowsTheListWithEmptyPositionsAndAnUndefinedRecord) {
  TParams params;
  TParamRecord* r = params[2];
  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.At(0), nullptr);
  EXPECT_EQ(params.At(1), nullptr);
  ASSERT_EQ(params.At(2), r);
  EXPECT_EQ(r->PType(), TParamType::undefined);
  EXPECT_TRUE(r->Value().isEmpty());
  EXPECT_EQ(r->parent(), &params);
  EXPECT_EQ(params[2], r);  // the same record on the next read
}

TEST(TParams, KindOrdinalsAndARecordMadeDirectly) {
  EXPECT_EQ(int(TParamType::literal), 0);
  EXPECT_EQ(int(TParamType::stream), 5);
  EXPECT_EQ(int(TParamType::undefined), 6);
  TParamRecord r;
  EXPECT_EQ(r.PType(), TParamType::literal);
  EXPECT_EQ(r.Mult()->objectName(), "Mult");
  EXPECT_EQ(r.Mult()->parent(), &r);
}

TEST(TParams, SetParameterKeepsARecordAlreadyThere) {
  TParams params;
  TParamRecord* old = params[0];
  old->SetValue("old");
  TParamRecord fresh;
  EXPECT_FALSE(params.SetParameter(0, &fresh));
  EXPECT_EQ(params[0], old);
  EXPECT_EQ(params[0]->Value(), "old");
  EXPECT_EQ(fresh.parent(), nullptr);  // still the caller's

  auto* placed = new TParamRecord;
  // The list has one position here, so storing at 3 grows it to four and leaves 1 and 2 empty.
  EXPECT_TRUE(params.SetParameter(3, placed));
  EXPECT_EQ(params.Count(), 4);
  EXPECT_EQ(params[3], placed);
  EXPECT_EQ(placed->parent(), &params);
  // Position 2 is empty, so the refusal can only come from the record being held at 3 already.
  EXPECT_FALSE(params.SetParameter(2, placed));  // not held twice
  EXPECT_EQ(params.At(2), nullptr);
}

TEST(TParams, IndexOutsideTheListIsAnIndexError) {
  TParams params;
  // These are the nearest invalid values on either side: -1 and 65535.
  for (int bad : {-1, TParams::kMaxIndex + 1}) {
    EXPECT_THROW(params.GetParameter(bad), EIndexError) << bad;
    EXPECT_THROW(params.SetParameter(bad, nullptr), EIndexError) << bad;
  }
  // The index must be refused before the list grows, otherwise a failed call would leave positions
  // behind.
  EXPECT_EQ(params.Count(), 0);
}

TEST(TParams, ClearDestroysRecordsAndTheirMults) {
  TParams params;
  // Reading index 1 leaves position 0 empty, so Clear() also has to cope with a position that
  // holds no record.
  QPointer<TParamRecord> r = params[1];
  QPointer<TMult> m = r->Mult();
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_TRUE(r.isNull());
  EXPECT_TRUE(m.isNull());
}

TEST(TParams, ARecordDeletedFromOutsideLeavesAnEmptyPosition) {
  TParams params;
  delete params[0];
  EXPECT_EQ(params.At(0), nullptr);
  EXPECT_EQ(params[0]->PType(), TParamType::undefined);
}

TEST(TParams, AssignIsADeepCopy) {
  TParams source;
  source[0]->SetPType(TParamType::literal);
  source[0]->SetValue("abc");
  source[2]->SetPType(TParamType::list);
  (*source[2]->Mult())["b"] = "2";
  (*source[2]->Mult())["a"] = "1";
  source[2]->Mult()->SetSorted(true);

  TParams copy;
  // Six positions exist before the copy; the count of 3 afterwards shows that the old ones were
  // dropped, not overwritten in part.
  copy[5]->SetValue("gone");
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy[0]->Value(), "abc");
  EXPECT_EQ(copy[0]->PType(), TParamType::literal);
  // The empty source position was filled by reading it, on both sides.
  ASSERT_NE(source.At(1), nullptr);
  EXPECT_EQ(copy[1]->PType(), TParamType::undefined);
  EXPECT_EQ(copy[2]->PType(), TParamType::list);
  // The entries were written as b, a but the source is sorted, so they are copied as a, b. The
  // copy shows that order without being sorted itself.
  EXPECT_EQ(WalkByOrder(*copy[2]->Mult()), QStringList({"a", "b"}));
  EXPECT_FALSE(copy[2]->Mult()->Sorted());

  (*copy[2]->Mult())["a"] = "changed";
  (*copy[2]->Mult())["c"] = "3";
  copy[0]->SetValue("xyz");
  EXPECT_EQ(source[2]->Mult()->MultArray("a"), "1");
  EXPECT_EQ(source[2]->Mult()->Count(), 2);
  EXPECT_EQ(source[0]->Value(), "abc");

  // Assign clears its target first, so without a check for the same object this would wipe the
  // list before reading it.
  copy.Assign(&copy);  // onto itself: unchanged
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy[0]->Value(), "xyz");
}

TEST(TParams, AssignFromAnotherKindIsATypeErrorAfterClearing) {
  TParams params;
  params[0]->SetValue("x");
  TMult mult;
  EXPECT_THROW(params.Assign(&mult), ETypeError);
  EXPECT_EQ(params.Count(), 0);
  EXPECT_THROW(params.Assign(nullptr), ETypeError);
}

TEST(TMult, SubscriptsAreUniqueWithoutRegardToCase) {
  TMult m;
  m["x"] = "1";
  m["X"] = "2";
  EXPECT_EQ(m.Count(), 1);
  EXPECT_EQ(m.First(), "x");
  EXPECT_EQ(m.MultArray("x"), "2");
  EXPECT_EQ(QString(m["X"]), "2");
  EXPECT_EQ(m.Position("X"), 0);
  // Both sides are Refs into the same set. The value is read into a separate QString before "y" is
  // added, so growth of the entries cannot disturb it.
  m["y"] = m["X"];
  EXPECT_EQ(m.MultArray("Y"), "2");
  // Beyond plain letters too.
  m["STRASSE\u00C4"] = "a";
  m["strasse\u00E4"] = "b";
  EXPECT_EQ(m.Count(), 3);
}

TEST(TMult, UnsortedKeepsFirstInsertionOrderAndSortedReorders) {
  TMult m;
  for (const char* s : {"b", "a", "C"}) m[s] = s;
  m["B"] = "again";  // an update does not move the entry
  EXPECT_EQ(WalkByOrder(m), QStringList({"b", "a", "C"}));
  m.SetSorted(true);
  EXPECT_EQ(WalkByOrder(m), QStringList({"a", "b", "C"}));
  m["0"] = "";
  m["c2"] = "";
  m["AB"] = "";
  // The folded text decides: "AB" counts as "ab" and falls between "a" and "b". Comparing the raw
  // text would put "AB" and "C" ahead of "a".
  EXPECT_EQ(WalkByOrder(m), QStringList({"0", "a", "AB", "b", "C", "c2"}));
  EXPECT_EQ(m.Position("ab"), 2);
  EXPECT_EQ(m.Subscript(5), "c2");
  m.SetSorted(false);  // keeps the order it has; new ones go last
  m["1"] = "";
  EXPECT_EQ(m.Last(), "1");
  EXPECT_EQ(m.First(), "0");
}

TEST(TMult, SortedLookupsStayRightWhileEntriesArrive) {
  // Values written between order-dependent reads must land on the right
  // entries however the pending ones are merged in.
  TMult m;
  m.SetSorted(true);
  QStringList expected;
  // Counting down makes each new key belong at the front, the hardest case for late merging.
  // Position() forces the order only at multiples of 7, so the look-ups in between run while
  // entries may still be pending.
  for (int i = 99; i >= 0; --i) {
    // Padding to two digits makes text order equal number order; unpadded, "k10" would sort before
    // "k2".
    const QString s = QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0'));
    m[s] = "v" + s;
    if (i % 7 == 0) {
      EXPECT_EQ(m.Position(s), 0) << s.toStdString();
    }
    EXPECT_EQ(m.MultArray(s.toUpper()), "v" + s);
    expected.prepend(s);
  }
  EXPECT_EQ(WalkByOrder(m), expected);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(m.Position(expected[i]), i);
    EXPECT_EQ(m.MultArray(expected[i]), "v" + expected[i]);
  }
}

TEST(TMult, OrderFirstLastSubscriptAtTheEdges) {
  TMult empty;
  EXPECT_EQ(empty.First(), "");
  EXPECT_EQ(empty.Last(), "");
  EXPECT_EQ(empty.Order("", 1), "");

  TMult m;
  for (const char* s : {"a", "b", "c"}) m[s] = "";
  // With a start that is present, only the sign of the direction counts: "b" with 5 moves one step
  // to "c", and "B" with -5 one step to "a". With an empty start, direction 0 gives the last
  // entry, as -1 does.
  struct Case {
    const char* start;
    int direction;
    const char* want;
  } cases[] = {
      {"", 0, "c"},  {"", -1, "c"}, {"", 1, "a"},  {"c", 1, ""},  {"a", -1, ""},
      {"b", 0, ""},  {"a", 0, ""},  {"b", 5, "c"}, {"B", -5, "a"}, {"zz", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.Order(c.start, c.direction), c.want) << c.start << " " << c.direction;
  }
  EXPECT_EQ(m.Subscript(-1), "");
  EXPECT_EQ(m.Subscript(m.Count()), "");
  EXPECT_EQ(m.Subscript(1), "b");
  EXPECT_EQ(m.Position("zz"), -1);
}

TEST(TMult, AnEmptySubscriptEndsAWalk) {
  TMult m;
  m["a"] = "1";
  m[""] = "2";
  m["b"] = "3";
  EXPECT_EQ(WalkByOrder(m), QStringList({"a"}));
  QStringList seen;
  // The visitor gets the value by reference, so its change lands in the set. The entry "b" lies
  // behind the empty subscript and must keep "3".
  EXPECT_EQ(m.Walk([&](const QString& s, QString& v) {
    seen << s;
    v = "changed";
  }),
            1);
  EXPECT_EQ(seen, QStringList({"a"}));
  EXPECT_EQ(m.MultArray("a"), "changed");
  EXPECT_EQ(m.MultArray("b"), "3");
}

TEST(TMult, AssignFromLinesAndFromAnotherMult) {
  TMult m;
  m["old"] = "x";
  // The empty second line still makes an entry, "1" with an empty value; a walk stops at an empty
  // subscript, not at an empty value.
  m.Assign(QStringList({"first", "", "third"}));
  EXPECT_EQ(WalkByOrder(m), QStringList({"0", "1", "2"}));
  EXPECT_EQ(m.MultArray("2"), "third");

  TMult source;
  source["b"] = "2";
  source["a"] = "1";
  TMult sorted_target;
  sorted_target.SetSorted(true);
  sorted_target.Assign(&source);  // target keeps its own Sorted
  EXPECT_EQ(WalkByOrder(sorted_target), QStringList({"a", "b"}));
  m.Assign(&source);
  EXPECT_EQ(WalkByOrder(m), QStringList({"b", "a"}));
  m.Assign(&m);
  EXPECT_EQ(m.Count(), 2);

  TParams wrong;
  EXPECT_THROW(m.Assign(&wrong), ETypeError);
  EXPECT_EQ(m.Count(), 0);
}

TEST(TMult, MissingSubscriptMessageFollowsTheOwnerChain) {
  TRPCBroker broker;
  broker.setObjectName("RPCBroker1");
  auto* param = new TParams(&broker);
  param->setObjectName("Param");
  (*param)[0]->SetPType(TParamType::list);
  EXPECT_EQ(MissingMessage(*(*param)[0]->Mult(), "abc"), "RPCBroker1.Param[0].Mult[abc]\r\nis undefined");
  // The number in the text is the record's 0-based position, so it stays 3 although positions 1
  // and 2 are empty.
  EXPECT_EQ(MissingMessage(*(*param)[3]->Mult(), "x"), "RPCBroker1.Param[3].Mult[x]\r\nis undefined");

  TRPCBroker unnamed;
  // Locals are destroyed in reverse order, so a child on the stack must be declared after its
  // parent. Otherwise the parent's destructor would delete an object that was not made with new.
  TParams unnamed_list(&unnamed);
  // Neither the broker nor the list has an object name here: the broker shows as
  // "TRPCBroker_instance", while the list still shows as "Param".
  EXPECT_EQ(MissingMessage(*unnamed_list[1]->Mult(), "q"), "TRPCBroker_instance.Param[1].Mult[q]\r\nis undefined");

  // A saved copy held by the same broker: its records are not in the
  // broker's list, so no prefix.
  TParams saved(&broker);
  EXPECT_EQ(MissingMessage(*saved[0]->Mult(), "abc"), "Mult[abc]\r\nis undefined");

  // Chains that stop short.
  TParams no_broker;
  QObject other;
  TParams other_owner(&other);
  TParamRecord loose;
  TParamRecord not_placed(param);  // owned by the list but at no position
  TMult alone;
  TMult named;
  named.setObjectName("Mine");
  // A set made by a record is named "Mult", which is why the first four texts begin with it. A set
  // made directly shows its own object name, or "TMult_instance" when it has none.
  struct Case {
    const TMult* mult;
    const char* want;
  } cases[] = {
      {no_broker[0]->Mult(), "Mult[s]\r\nis undefined"},
      {other_owner[0]->Mult(), "Mult[s]\r\nis undefined"},
      {loose.Mult(), "Mult[s]\r\nis undefined"},
      {not_placed.Mult(), "Mult[s]\r\nis undefined"},
      {&alone, "TMult_instance[s]\r\nis undefined"},
      {&named, "Mine[s]\r\nis undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingMessage(*c.mult, "s"), c.want);
}

TEST(TMult, ManyEntriesInBothOrders) {
  // Large sets: every entry reachable by a walk and by look-up.
  constexpr int kN = 60000;
  for (bool sorted : {false, true}) {
    TMult m;
    m.SetSorted(sorted);
    // 7919 shares no factor with 60000, so the products modulo kN hit each number from 0 to 59999
    // exactly once, in scattered order. The largest product, 59999 * 7919 = 475132081, still fits
    // an int. Subscript "7919" comes from i = 1 and so holds "1".
    for (int i = 0; i < kN; ++i) m[QString::number((i * 7919) % kN)] = QString::number(i);
    ASSERT_EQ(m.Count(), kN);
    int walked = 0;
    // Each step looks its start up again by subscript; with a scan instead of the hash this loop
    // would need about 1.8 billion comparisons.
    for (QString s = m.First(); !s.isEmpty(); s = m.Order(s, 1)) ++walked;
    EXPECT_EQ(walked, kN);
    EXPECT_EQ(m.MultArray(QString::number(7919 % kN)), "1");
    if (sorted) {
      EXPECT_EQ(m.First(), "0");
      // Order is by text, not by number: "59999" begins with 5, and no five-digit subscript here
      // begins with 9, so "9999" comes last.
      EXPECT_EQ(m.Last(), "9999");
    }
  }
}

}  // namespace
}  // namespace quillet

#include "params_test.moc"
