/*
 * Exercises the Ledgra value rules and the store from opening to concurrent use. The value tests
 * feed number texts and sort order straight to the model, while the store tests send keyed
 * parameters or numbered filing lines and compare the reply lines. The persistence tests open a
 * store on a temporary folder, file into it, let it go out of scope to release the lock, and open
 * it again to see what was kept. Others provoke refusals (broken sections, a folder that does not
 * exist, a full disk, a second store) and check the message as well as the unchanged entries.
 */
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "testsupport/small_disk.h"
#include "testsupport/text_output.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace quillet::devserver {
namespace {

using namespace ledgra_test;

using quillet::testsupport::LinesText;

// Checks the two number functions against one table, then the order that MCollate gives to a mix
// of numbers and texts.
TEST(LedgraModel, NumbersAndCollation) {
  struct Case {
    const char* text;
    // Whether the text already is in canonical form. This is separate from being a number: "007"
    // is a number, with the form "7", but is not canonical as written.
    bool canonical;
    const char* canonicalForm;  // nullptr: not a number at all
  };
  const Case cases[] = {
      {"0", true, "0"},       {"12", true, "12"},     {"-3.5", true, "-3.5"},
      {".25", true, ".25"},   {"-.5", true, "-.5"},   {"1.05", true, "1.05"},
      {"-0", false, "0"},     {"007", false, "7"},    {"0.5", false, ".5"},
      {"1.50", false, "1.5"}, {"1.", false, "1"},     {"+3", false, "3"},
      {".0", false, "0"},     {"-", false, nullptr},  {".", false, nullptr},
      {"", false, nullptr},   {"1e3", false, nullptr}, {"12A", false, nullptr},
      {"1.2.3", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCanonicalNumber(c.text), c.canonical) << c.text;
    const std::optional<QString> form = CanonicalNumber(c.text);
    // A form must be present exactly when the row names one, so "1e3" and "." have to give nothing
    // rather than some fallback such as "0".
    EXPECT_EQ(form.has_value(), c.canonicalForm != nullptr) << c.text;
    if (form && c.canonicalForm) {
      EXPECT_EQ(*form, c.canonicalForm) << c.text;
    }
  }
  // Numbers first and by value, then texts (a non-canonical "02" is a text).
  QStringList values{"B", "10", "2", "A", "-1", ".5", "02", "a"};
  std::sort(values.begin(), values.end(),
            [](const QString& x, const QString& y) { return MCollate(x, y) < 0; });
  // By value .5 comes before 2 and 2 before 10, where a text sort would put "10" before "2". Among
  // the texts, code order puts "02" before "A" because digits precede letters, and "a" after "B"
  // because capitals precede small letters.
  EXPECT_EQ(LinesText(values), LinesText({"-1", ".5", "2", "10", "02", "A", "B", "a"}));
}

// Walks a cross-reference whose values mix numbers and text, and resumes it from a given place in
// both directions. The full order is 2^9, 4^9, 1^10, 3^ONE: by value, then by record number where
// values are equal.
TEST(LedgraLister, NumericNamesListInNumericOrder) {
  const LedgraStore store = MakeStore(R"({"files": [{"number": "1", "name": "N",
      "fields": [{"number": ".01", "name": "X"}], "xrefs": [{"name": "B", "field": ".01"}],
      "records": [{"ien": 1, ".01": "10"}, {"ien": 2, ".01": "9"}, {"ien": 3, ".01": "ONE"},
                  {"ien": 4, ".01": "9"}]}]})");
  // MAX cuts the page after one entry, and the MORE line names that entry by value and record
  // number (9 and 2). Those two go back as FROM and "FROM","IEN" to fetch the rest, as the next
  // call does.
  const QStringList page1 = store.Lister(Keys({{"FILE", "1"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"MAX", "1"}}));
  EXPECT_EQ(LinesText(page1), LinesText({"[Misc]", "MORE^9^2", "[BEGIN_lqDATA]", "2^9", "[END_lqDATA]"}));
  // Equal index values continue by record number.
  EXPECT_EQ(LinesText(store.Lister(Keys({{"FILE", "1"}, {"FIELDS", ".01;"}, {"FLAGS", "P"},
                                         {"FROM", "9"}, {"FROM,IEN", "2"}}))),
            LinesText({"[BEGIN_lqDATA]", "4^9", "1^10", "3^ONE", "[END_lqDATA]"}));
  // With B in the flags the list runs backwards from the starting place. Before record 4 with
  // value 9 there is just record 2, so the reply ends there and has no MORE line.
  EXPECT_EQ(LinesText(store.Lister(Keys({{"FILE", "1"}, {"FIELDS", ".01;"}, {"FLAGS", "PB"},
                                         {"FROM", "9"}, {"FROM,IEN", "4"}}))),
            LinesText({"[BEGIN_lqDATA]", "2^9", "[END_lqDATA]"}));
}

TEST(LedgraStore, RoutinesOfAGroup) {
  const LedgraStore store = MakeStore();
  EXPECT_EQ(store.RoutinesOfGroup("1"), (QStringList{"ZZUTA1", "ZZUTA2"}));
  EXPECT_EQ(store.RoutinesOfGroup("3"), QStringList{"ZZUTB1"});
  EXPECT_TRUE(store.RoutinesOfGroup("2").isEmpty());  // a group without routines
  EXPECT_TRUE(store.RoutinesOfGroup("9").isEmpty());
  // "1," is IENS text, not a bare record number, so it finds nothing although group 1 exists.
  EXPECT_TRUE(store.RoutinesOfGroup("1,").isEmpty());
  EXPECT_TRUE(store.RoutinesOfGroup("").isEmpty());
}

// Each row pairs a section that must be refused with the part of the message that gives the place
// and the reason. The place is a path into the JSON. In "records[0]..01" the first dot is the
// separator and the second belongs to the field number .01.
TEST(LedgraStore, BrokenSectionsAreRefusedWithPlaceAndReason) {
  struct Case {
    const char* json;
    const char* error;  // a part of the message
  };
  const Case cases[] = {
      {R"([])", "ledgra: must be an object"},
      {R"({"files": [], "extra": 1})", "ledgra.extra: unknown key"},
      {R"({"files": [{"number": "1", "fields": [{"number": "2", "name": "X"}]}]})",
       "ledgra.files[0].fields: a file needs field .01"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "type": "date"}]}]})",
       "ledgra.files[0].fields[0].type: unknown type \"date\""},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "type": "pointer", "file": "2"}]}]})",
       "ledgra.files[0].fields[0].file: no top-level file 2"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "type": "set", "codes": "A"}]}]})",
       "ledgra.files[0].fields[0].codes: \"A\" is not code:label"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "records": [{"ien": 1, ".01": "A^B"}]}]})",
       "ledgra.files[0].records[0]..01: \"A^B\" is not a valid value"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "records": [{"ien": 1, ".01": "A"}, {"ien": 1, ".01": "B"}]}]})",
       "ledgra.files[0].records[1].ien: 1 is used twice"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}, {"number": "2", "name": "Y"}], "records": [{"ien": 1, "2": "B"}]}]})",
       "ledgra.files[0].records[0]: an entry needs a value for field .01"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "records": [{"ien": 0, ".01": "A"}]}]})",
       "ledgra.files[0].records[0].ien: must be a positive whole number"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}, {"number": "1", "name": "M", "type": "multiple", "subfile": {"number": "1", "fields": [{"number": ".01", "name": "S"}]}}]}]})",
       "ledgra.files[0].fields[1].subfile.number: file 1 is defined twice"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}, {"number": "1", "name": "M", "type": "multiple", "subfile": {"number": "1.1", "fields": [{"number": ".01", "name": "S"}], "records": []}}]}]})",
       "subfile entries belong in the entries of the parent file"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "help": ["[END_lqHELP]"]}]}]})",
       "ledgra.files[0].fields[0].help: a line holds a control character or a reply marker"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "xrefs": [{"name": "B", "field": "2"}]}]})",
       "ledgra.files[0].xrefs[0].field: no single-valued field 2"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "writeIdentifiers": ["7"]}]})",
       "ledgra.files[0].writeIdentifiers: \"7\" is not a single-valued field"},
      {R"({"files": [{"number": "2", "fields": [{"number": ".01", "name": "X"}]}, {"number": "1", "fields": [{"number": ".01", "name": "P", "type": "pointer", "file": "2"}], "records": [{"ien": 1, ".01": 5}]}]})",
       "points to entry 5 of file 2, which does not exist"},
      // Numbers far outside an integer's range are refused by their range,
      // never converted first.
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "maxLength": 1e300}]}]})",
       "ledgra.files[0].fields[0].maxLength: must be a whole number from 1 to 245"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "decimals": -1e300}]}]})",
       "ledgra.files[0].fields[0].decimals: must be a whole number from 0 to 15"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X"}], "records": [{"ien": 1e300, ".01": "A"}]}]})",
       "ledgra.files[0].records[0].ien: must be a positive whole number"},
      {R"({"files": [{"number": "1", "fields": [{"number": ".01", "name": "X", "maxLength": 5}], "records": [{"ien": 1, ".01": -1e300}]}]})",
       "ledgra.files[0].records[0]..01"},
  };
  for (const Case& c : cases) {
    // Declared afresh for each row, so a message left by an earlier row cannot satisfy this one.
    QString error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(c.json));
    // The first row is an array, and calling object() on it would give an empty object, so the
    // "must be an object" check would not be reached.
    const QJsonValue section = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    EXPECT_FALSE(LedgraStore::FromJson(section, &error)) << c.json;
    // A refusal alone would not do: a section can be turned down for some other mistake than the
    // one its row is about.
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
  }
}

// Files additions, an edit and a deletion, reopens the store from the same section, and expects
// the data file to win over the seed entries that the section still holds.
TEST(LedgraStore, FilingsAreSavedAndComeBackAtTheNextStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QJsonObject section = ConfigSection().toObject();
  section.insert("dataFile", "ledgra-data.json");
  QString error;
  {
    std::optional<LedgraStore> store = LedgraStore::FromJson(section, &error, dir.path());
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_EQ(store->DataFile(), dir.filePath("ledgra-data.json"));
    // Opening a store takes the lock but does not write the data file; that first appears with a
    // filing.
    EXPECT_FALSE(QFile::exists(store->DataFile()));  // nothing filed yet
    // "+1," and "+2,+1," are placeholders for new records, innermost first: the second line adds a
    // routine inside the group made by the first. The reply maps each placeholder to its number,
    // so "1^4" is new group 4 and "2^1" is routine 1 within it.
    const QStringList reply = store->Filer(
        "ADD", Lines({"17.9001^.01^+1,^GAMMA TESTS", "17.90011^.01^+2,+1,^ZZUTG1"}), "");
    EXPECT_EQ(LinesText(reply), LinesText({"[Data]", "1^4", "2^1"}));
    // "@" as the value of .01 deletes group 2, and the other line sets the word-processing text of
    // group 1. No placeholder was used, so the reply is the bare [Data] marker.
    ASSERT_EQ(LinesText(store->Filer("EDIT", Lines({"17.9001^.01^2,^@", "17.9001^5^1,^one"}), "")),
              LinesText({"[Data]"}));
  }
  // This can succeed only because the block above has ended: while the first store lives, its lock
  // would refuse the second.
  std::optional<LedgraStore> again = LedgraStore::FromJson(section, &error, dir.path());
  ASSERT_TRUE(again) << error.toStdString();
  EXPECT_EQ(again->RoutinesOfGroup("4"), QStringList{"ZZUTG1"});
  const LedgraData data = again->Snapshot();
  EXPECT_EQ(data.Find("17.9001", {2}), nullptr);
  EXPECT_EQ(data.Find("17.9001", {1})->text.value("5"), QStringList{"one"});
  // Field 3 was not part of any filing, so finding it shows that an edit of one field keeps the
  // entry's others through the save and the reload.
  EXPECT_EQ(data.Find("17.9001", {1})->values.value("3"), "1");
  EXPECT_EQ(data.Find("200", {2})->values.value(".01"), "SMITH,JANE");
  // Gives up the lock, so that the next opening gets as far as reading the file and fails for its
  // content and not for the lock.
  again.reset();

  // A data file that does not fit the config is refused like a broken config.
  QFile file(dir.filePath("ledgra-data.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"files": [{"number": "17.9001", "records": [{"ien": 1, "3": "1"}]}]})");
  file.close();
  EXPECT_FALSE(LedgraStore::FromJson(section, &error, dir.path()));
  EXPECT_TRUE(error.contains("an entry needs a value for field .01")) << error.toStdString();
}

// A filing the data file cannot take is an error reply, and the entries stay
// as they were: what a client is told was filed is what the next start reads.
TEST(LedgraStore, AFilingThatCannotBeStoredIsRefusedAndChangesNothing) {
  QTemporaryDir dir;
  QJsonObject section = ConfigSection().toObject();
  section.insert("dataFile", "missing-folder/data.json");
  QString error;
  std::optional<LedgraStore> store = LedgraStore::FromJson(section, &error, dir.path());
  // The folder does not exist, yet the store opens: a lock file that cannot be made is no refusal,
  // and a missing data file leaves the seed entries.
  ASSERT_TRUE(store) << error.toStdString();
  const QStringList reply = store->Filer("EDIT", Lines({"17.9001^2^1,^I"}), "");
  // A reply that cannot be read turns into empty sections, so the size check below fails and
  // errors[0] is not reached.
  const QList<ReadError> errors = ReadSections(reply).value_or(Sections{}).errors;
  ASSERT_EQ(errors.size(), 1) << LinesText(reply);
  EXPECT_EQ(errors[0].number, "850");
  EXPECT_EQ(errors[0].text.join('\n'), "The filing could not be stored, so nothing was filed: cannot write " +
                                           dir.filePath("missing-folder/data.json") +
                                           ": No such file or directory.");
  // The filing asked for "I". The old value "A" must still be there, since the entries may change
  // only once the data file holds the filing.
  EXPECT_EQ(store->Snapshot().Find("17.9001", {1})->values.value("2"), "A");
}

// Fills a small disk with filings until one is refused, then checks that the refused one left no
// trace and that the stored ones survive a reopening. It is skipped where such a disk cannot be
// set up.
TEST(LedgraStore, AFullDiskRefusesTheFilingAndKeepsEveryOneStoredBefore) {
  testsupport::SmallDisk disk(64);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  QJsonObject section = ConfigSection().toObject();
  section.insert("dataFile", "ledgra-data.json");
  QString error;
  QStringList filed;
  {
    std::optional<LedgraStore> store = LedgraStore::FromJson(section, &error, disk.path());
    ASSERT_TRUE(store) << error.toStdString();
    // Groups with long notes until the disk takes no more (the data file is
    // written whole each time, beside the old one).
    const QString notes(400, QChar('n'));
    // The bound only stops a run in which the disk does not fill; the loop is meant to end at the
    // break.
    for (int i = 0; i < 500; ++i) {
      const QString name = QStringLiteral("GROUP %1").arg(i);
      const QStringList reply = store->Filer("ADD", Lines({"17.9001^.01^+1,^" + name, "17.9001^5^+1,^" + notes}), "");
      const QList<ReadError> errors = ReadSections(reply).value_or(Sections{}).errors;
      if (!errors.isEmpty()) {
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].number, "850");
        EXPECT_TRUE(errors[0].text.join(' ').contains("No space left on device")) << errors[0].text.join(' ').toStdString();
        // The fixture's groups take records 1 to 3, so filing i gets record 4 + i. After 10
        // successes records 4 to 13 are in use, and the refused filing would have become record
        // 14.
        EXPECT_EQ(store->Snapshot().Find("17.9001", {qint64(4 + filed.size())}), nullptr);
        break;
      }
      filed << name;
    }
    // Several filings must have succeeded first, or the check after the reopening would have next
    // to nothing to compare.
    ASSERT_GT(filed.size(), 5);
    ASSERT_LT(filed.size(), 500) << "the disk never filled";
  }
  std::optional<LedgraStore> again = LedgraStore::FromJson(section, &error, disk.path());
  ASSERT_TRUE(again) << error.toStdString();
  const LedgraData data = again->Snapshot();
  for (int i = 0; i < filed.size(); ++i)
    EXPECT_EQ(data.Find("17.9001", {4 + i})->values.value(".01"), filed[i]);
  // The refused group must be missing from the disk too, not just from the memory of the store
  // that refused it.
  EXPECT_EQ(data.Find("17.9001", {qint64(4 + filed.size())}), nullptr);
}

// One data file, one store: a second is refused while the first holds it, and
// a data file that is not a regular file is refused at once (a FIFO would
// hang the start, a device would be read for ever).
TEST(LedgraStore, TheDataFileIsLockedAndMustBeARegularFile) {
  QTemporaryDir dir;
  QJsonObject section = ConfigSection().toObject();
  section.insert("dataFile", "data.json");
  QString error;
  {
    std::optional<LedgraStore> first = LedgraStore::FromJson(section, &error, dir.path());
    ASSERT_TRUE(first) << error.toStdString();
    // The refusal works even within one process, because flock belongs to the open file
    // description and each store opens the lock file for itself.
    EXPECT_FALSE(LedgraStore::FromJson(section, &error, dir.path()));
    EXPECT_EQ(error, dir.filePath("data.json") + " is in use by another server (it holds " + dir.filePath("data.json.lock") + ")");
  }
  // The first store is gone and its lock with it. The leftover lock file does no harm, since the
  // lock counts and not the file's presence.
  EXPECT_TRUE(LedgraStore::FromJson(section, &error, dir.path())) << error.toStdString();

  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.json")).constData(), 0600), 0);
  // A link is used so that the name lies in the test's folder; the store has to look through it to
  // the device behind.
  ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.json")));
  for (const char* name : {"fifo.json", "zero.json"}) {
    section.insert("dataFile", name);
    EXPECT_FALSE(LedgraStore::FromJson(section, &error, dir.path())) << name;
    EXPECT_EQ(error, dir.filePath(name) + ": not a regular file; the data file must be a plain file");
  }
}

// Four readers list the routines of group 1 while the main thread adds 200 more, to show that a
// reader sees the entries either before or after a filing.
TEST(LedgraStore, ReadersAndFilersRunTogether) {
  LedgraStore store = MakeStore();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!stop) {
        const QStringList reply = store.Lister(Keys({{"FILE", "17.90011"}, {"FIELDS", ".01;"},
                                                     {"FLAGS", "P"}, {"IENS", "1,"}}));
        // Every reply is whole: its markers in place, no entry lost.
        const int n = int(reply.size()) - 2;
        // The size less two markers is the number of entries. Routines are only added here, so a
        // count below this reader's last one means an entry was lost. An empty reply already fails
        // the first comparison, so last() is not called on it.
        if (reply.value(0) != "[BEGIN_lqDATA]" || reply.last() != "[END_lqDATA]" || n < last) ++bad;
        last = n;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const QStringList reply =
        store.Filer("ADD", Lines({QStringLiteral("17.90011^.01^+1,1,^ZZUTX%1").arg(i)}), "");
    // Group 1 starts with two routines, so the first addition becomes record 3 and addition i
    // record i + 3.
    ASSERT_EQ(reply.value(1), QStringLiteral("1^%1").arg(i + 3));
  }
  stop = true;
  // The readers use the store and the counters by reference, so they must have ended before the
  // totals are checked and those locals go away.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The 2 routines of the fixture and the 200 added make 202.
  EXPECT_EQ(store.RoutinesOfGroup("1").size(), 202);
}

}  // namespace
}  // namespace quillet::devserver
