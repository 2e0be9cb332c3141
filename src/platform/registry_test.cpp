/*
 * Checks the registry-style helpers against real settings files in a temporary folder, from the
 * escaping of odd text to full disks, foreign owners and killed writers. The fixture redirects
 * both roots through environment variables, which belong to the whole process, and RootFolder puts
 * the former values back. Tests write through the helpers or place a file by hand, then compare
 * look-ups with the raw bytes or a fresh parse, so that a fault in the stored file is not hidden
 * by the reader's cache.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/settings_store.h"
#include "testsupport/small_disk.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

// Already in normalized form, without empty parts, so it can be compared directly with what Keys()
// returns.
const QString kBroker = QStringLiteral("Software\\Tamsel\\Broker");

// Points one root somewhere else for the length of a test.
class RootFolder {
 public:
  RootFolder(RegistryRoot root, const QString& folder)
      : var_(root == RegistryRoot::LocalMachine ? "QUILLET_MACHINE_CONFIG_DIR" : "QUILLET_USER_CONFIG_DIR"),
        old_(qgetenv(var_)) {
    qputenv(var_, folder.toLocal8Bit());
  }
  // A variable that was unset comes back as set but empty, which SettingsFolder treats the same
  // way.
  ~RootFolder() { qputenv(var_, old_); }

 private:
  // Must stay declared before old_: members are initialised in this order, and old_ is read
  // through var_.
  const char* var_;
  QByteArray old_;
};

// Gives each test two empty roots below one temporary folder. Neither root's folder exists until a
// write, or the test itself, makes it.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    machine_ = std::make_unique<RootFolder>(RegistryRoot::LocalMachine, dir_.filePath("machine"));
    user_ = std::make_unique<RootFolder>(RegistryRoot::CurrentUser, dir_.filePath("user"));
  }
  // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
  // alike here.
  QByteArray FileBytes(RegistryRoot root) {
    QFile f(SettingsFilePath(root));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A folder that can never be made, whoever runs the test: below a file.
  QString Unwritable() {
    QFile f(dir_.filePath("plain-file"));
    f.open(QIODevice::WriteOnly);
    return dir_.filePath("plain-file/store");
  }

  // Declared before the overrides and so destroyed after them: the variables are restored first,
  // then the folder goes.
  QTemporaryDir dir_;
  std::unique_ptr<RootFolder> machine_, user_;
};

// A full disk: the write reports false and the settings stay as they were
// (a list of 250 servers is not cut to a few bytes).
TEST_F(RegistryTest, AFullDiskKeepsTheStoredSettings) {
  testsupport::SmallDisk disk(64);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  // Lies on top of the fixture's override and is destroyed before the disk, which puts the
  // fixture's folder back.
  RootFolder onDisk(RegistryRoot::CurrentUser, disk.path());
  // One update for the 250 names means one lock and one replacement of the file, not 250.
  // Returning true asks for the write.
  ASSERT_TRUE(UpdateSettings(RegistryRoot::CurrentUser, [](SettingsDocument& doc) {
    for (int i = 0; i < 250; ++i) doc.SetValue(kBroker + "\\Servers", QStringLiteral("host%1,9200").arg(i), "");
    return true;
  }));
  const QByteArray before = FileBytes(RegistryRoot::CurrentUser);
  ASSERT_TRUE(disk.Fill());
  // The 5000 added characters make the new file larger than the stored one, so it cannot fit in
  // the old file's space.
  EXPECT_FALSE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Server", QString(5000, 'x')));
  EXPECT_EQ(FileBytes(RegistryRoot::CurrentUser), before);
  // Equal bytes alone would also result from two failed reads, both empty; the count shows that
  // the list is really there.
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kBroker + "\\Servers").size(), 250);
}

// Each case holds text that the file layout could mistake or lose. The name "a=b" is stored as
// a%3Db=x=y: the line is split at its first '=', so the value's own '=' needs no escape. "%41
// stays %41" is stored with %2541, which decodes once to %41. Of the two blanks at each end of "
// both ends  ", only the outer one becomes %20, which is enough to stop the trimming.
TEST_F(RegistryTest, TextRoundTripsThroughTheFile) {
  struct Case {
    QString name;
    QString value;
  } cases[] = {
      {"Server", "localhost"},
      {"", "the default value"},
      {"empty", ""},
      {"a=b", "x=y"},
      {"[looks like a key]", "v"},
      {";comment?", "#not one"},
      {"100%", "%41 stays %41"},
      {" spaced ", "  both ends  "},
      {"lines", "one\r\ntwo\nthree"},
      {"tab\there", "\x01"},
      {"caf\u00e9 \u20ac", "\u00fc\u00df \U0001F600"},
      {"host,9200", ""},
  };
  // The bracket inside the key is stored as %5D, so it cannot be taken for the end of the section
  // line.
  const QString key = "Software\\Odd]Key";
  // Each write reads and rewrites the whole file, so the early cases also survive the rewrites
  // made for the later ones.
  for (const Case& c : cases) ASSERT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, key, c.name, c.value));
  // Read back both directly and through a fresh parse of the file.
  const SettingsDocument reparsed = SettingsDocument::Parse(FileBytes(RegistryRoot::CurrentUser));
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, key, c.name), c.value) << c.name.toStdString();
    // Comparing optionals tells a stored empty value from a missing one; ReadRegistryText answers
    // both with empty text.
    EXPECT_EQ(reparsed.Value(key, c.name), std::optional<QString>(c.value)) << c.name.toStdString();
  }
  QStringList names;
  for (const Case& c : cases) names << c.name;
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, key), names);
}

TEST_F(RegistryTest, HandWrittenFileReads) {
  // Reading does not create the folder, so a file placed by hand needs it made first.
  QDir().mkpath(SettingsFolder(RegistryRoot::LocalMachine));
  QFile f(SettingsFilePath(RegistryRoot::LocalMachine));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Mixes CR LF and LF line ends, and includes a line without '=', which the parser skips, and a
  // second Server line, which replaces the first one's value.
  f.write("; machine defaults\r\n"
          "[Software\\Tamsel\\Broker]\r\n"
          "Server=m1.example\r\n"
          "ListenerPort=9200\r\n"
          "stray line\r\n"
          "Server=m2.example\r\n"
          "\r\n"
          "[Software\\Tamsel\\Broker\\Servers]\n"
          "m1.example,9200=\n");
  // Closing flushes the buffered bytes; the look-ups below open the file by its path.
  f.close();
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kBroker, "Server"), "m2.example");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kBroker, "ListenerPort"), "9200");
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::LocalMachine, kBroker + "\\Servers"), QStringList({"m1.example,9200"}));
  // The other root is separate.
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Server"), "");
}

// What people write by hand: blanks around section names, value names and
// values are the layout's; the file is written back as it was read, not with
// the blanks turned into %20.
TEST_F(RegistryTest, BlanksAroundNamesAndValuesAreTheLayouts) {
  const QString path = SettingsFilePath(RegistryRoot::CurrentUser);
  QDir().mkpath(SettingsFolder(RegistryRoot::CurrentUser));
  ASSERT_TRUE(testsupport::WriteTestFile(path, "[Software\\Tamsel\\Broker]  \n"
                                               "  Server = x.example  \n"
                                               "\tListenerPort\t=\t9200\n"
                                               "Kept=%20spaced%20\n"
                                               "[ Software\\Tamsel\\Broker\\Servers ]\t\n"
                                               " m1.example,9200 =\n"));
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Server"), "x.example");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "ListenerPort"), "9200");
  // Trimming comes before decoding, so blanks written as %20 survive while plain ones are dropped.
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Kept"), " spaced ");
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kBroker + "\\Servers"), QStringList{"m1.example,9200"});
  // Any change writes the whole document anew, so this one added value also tidies the lines
  // around it.
  ASSERT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Added", "y"));
  // The new value goes to the end of its own section, not of the file, and one empty line parts
  // the sections.
  EXPECT_EQ(FileBytes(RegistryRoot::CurrentUser), "[Software\\Tamsel\\Broker]\n"
                                                  "Server=x.example\n"
                                                  "ListenerPort=9200\n"
                                                  "Kept=%20spaced%20\n"
                                                  "Added=y\n"
                                                  "\n"
                                                  "[Software\\Tamsel\\Broker\\Servers]\n"
                                                  "m1.example,9200=\n");
  // An edit in place of the same length shows at the next look-up.
  QByteArray edited = FileBytes(RegistryRoot::CurrentUser);
  // With the length unchanged, the cache cannot notice the edit by size; it has to see another
  // modification time or another file.
  edited.replace("Added=y", "Added=z");
  ASSERT_TRUE(testsupport::WriteTestFile(path, edited));
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Added"), "z");
}

// The user's settings in a folder or file of another user are not written.
TEST_F(RegistryTest, SettingsOfAnotherUserAreNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root (CI runs as root)";
  ASSERT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Server", "mine"));
  const QByteArray before = FileBytes(RegistryRoot::CurrentUser);
  // Held in a variable because both chown calls use its pointer.
  const QByteArray folder = QFile::encodeName(SettingsFolder(RegistryRoot::CurrentUser));
  // Only the folder changes hands. The file still belongs to the running user, so the refusal
  // below comes from the folder check alone.
  ASSERT_EQ(::chown(folder.constData(), 4242, 4242), 0);
  EXPECT_FALSE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Server", "theirs"));
  EXPECT_EQ(FileBytes(RegistryRoot::CurrentUser), before);
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Server"), "mine");  // still read
  ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
}

TEST_F(RegistryTest, NamesAreFoundWithoutRegardToCaseAndKeepTheirFirstCase) {
  WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "ClearResults", "1");
  // Normalizing drops the empty parts left by leading, doubled and trailing backslashes, giving
  // software\TAMSEL\broker, which matches the stored key when case is ignored.
  WriteRegistryText(RegistryRoot::CurrentUser, "\\software\\TAMSEL\\\\broker\\", "CLEARRESULTS", "0");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, "SOFTWARE\\tamsel\\Broker", "clearresults"), "0");
  EXPECT_EQ(ListRegistryValueNames(RegistryRoot::CurrentUser, kBroker), QStringList({"ClearResults"}));
  // A single key in its first spelling shows that the second write found the section instead of
  // adding another.
  EXPECT_EQ(SettingsDocument::Parse(FileBytes(RegistryRoot::CurrentUser)).Keys(), QStringList({kBroker}));
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "Server"), "");
  // Filled beforehand, to show that the call empties the list rather than leaving old entries.
  QStringList list{"left", "over"};
  ListRegistryValueNames(RegistryRoot::CurrentUser, kBroker, list);
  EXPECT_TRUE(list.isEmpty());

  // Deleting a missing value is no error and makes the key.
  EXPECT_TRUE(DeleteRegistryValue(RegistryRoot::CurrentUser, kBroker, "Nothing"));
  // Nothing was removed, but the new key made the callback return true, so the file was written.
  EXPECT_TRUE(SettingsDocument::Parse(FileBytes(RegistryRoot::CurrentUser)).HasKey(kBroker));

  WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "a", "1");
  WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "b", "2");
  WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "c", "3");
  // The capital B removes the value stored as "b"; its neighbours keep their order.
  EXPECT_TRUE(DeleteRegistryValue(RegistryRoot::CurrentUser, kBroker, "B"));
  list = QStringList{"x"};
  ListRegistryValueNames(RegistryRoot::CurrentUser, kBroker, list);
  EXPECT_EQ(list, QStringList({"a", "c"}));
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "b"), "");
}

TEST_F(RegistryTest, ReadWithDefaultWritesTheDefaultBack) {
  // No file exists yet, so this call creates the folder, the file and the key as well as returning
  // the default.
  EXPECT_EQ(ReadRegistryTextDefault(RegistryRoot::LocalMachine, kBroker, "ListenerPort", "9200"), "9200");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kBroker, "ListenerPort"), "9200");
  WriteRegistryText(RegistryRoot::LocalMachine, kBroker, "ListenerPort", "9300");
  EXPECT_EQ(ReadRegistryTextDefault(RegistryRoot::LocalMachine, kBroker, "ListenerPort", "9200"), "9300");
  WriteRegistryText(RegistryRoot::LocalMachine, kBroker, "Server", "");  // empty counts as missing
  EXPECT_EQ(ReadRegistryTextDefault(RegistryRoot::LocalMachine, kBroker, "Server", "host"), "host");
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kBroker, "Server"), "host");
}

TEST_F(RegistryTest, AnUnwritableRootIsSkipped) {
  // Making a folder below a plain file fails, so UpdateSettings gives up before it takes the lock
  // or reads anything.
  RootFolder gone(RegistryRoot::LocalMachine, Unwritable());
  // The second round gets the default again because the first could not store it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadRegistryTextDefault(RegistryRoot::LocalMachine, kBroker, "Server", "dflt"), "dflt");
  }
  EXPECT_FALSE(WriteRegistryText(RegistryRoot::LocalMachine, kBroker, "Server", "x"));
  // False although there is nothing to delete, since deleting also has to create the missing key.
  EXPECT_FALSE(DeleteRegistryValue(RegistryRoot::LocalMachine, kBroker, "Server"));
  EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, kBroker, "Server"), "");
  EXPECT_FALSE(QFile::exists(SettingsFilePath(RegistryRoot::LocalMachine)));
  // The other root is unaffected.
  EXPECT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Server", "x"));
}

TEST_F(RegistryTest, AStoreThatCannotBeReadIsNotReplaced) {
  // A directory where the file should be: unreadable as a file, for any user.
  QDir().mkpath(SettingsFilePath(RegistryRoot::CurrentUser));
  // The folder and its lock file can be used here; the refusal comes from ReadFile, which returns
  // null for something that exists but cannot be opened.
  EXPECT_FALSE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "Server", "x"));
  EXPECT_TRUE(QFileInfo(SettingsFilePath(RegistryRoot::CurrentUser)).isDir());
}

TEST_F(RegistryTest, AWriterKilledHalfWayLeavesTheStoredValuesWhole) {
  ASSERT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "keep", "old value"));
  // 4 << 20 is 4,194,304 characters, large enough to keep a writer busy for a while. Each value
  // repeats one letter, so a cut or mixed value shows.
  const qsizetype big = 4 << 20;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves this loop only by being killed. The letter moves on with each write and
      // returns to 'a' after 26.
      for (int i = 0;; ++i) {
        WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "big", QString(big, QChar('a' + i % 26)));
      }
    }
    // The delay grows from 2 ms in round 0 to 35 ms in round 11, so that the kills land at
    // different points of a write.
    usleep(useconds_t(2000 + round * 3000));
    kill(child, SIGKILL);
    // Waits until the child is really gone, so that no writer is active while the file is checked.
    waitpid(child, nullptr, 0);

    const SettingsDocument doc = *ReadSettings(RegistryRoot::CurrentUser);
    EXPECT_EQ(doc.Value(kBroker, "keep"), std::optional<QString>("old value")) << "round " << round;
    const QString value = doc.Value(kBroker, "big").value_or(QString());
    // Empty is allowed: in an early round the kill may come before any big value has been stored.
    if (!value.isEmpty()) {
      EXPECT_EQ(value.size(), big) << "round " << round;
      // Counting the first letter over the full length shows that the value came from a single
      // write.
      EXPECT_EQ(value.count(value[0]), big) << "round " << round;
    }
  }
  // The killed writers' lock is no obstacle to the next one.
  EXPECT_TRUE(WriteRegistryText(RegistryRoot::CurrentUser, kBroker, "after", "yes"));
  EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, kBroker, "keep"), "old value");
}

TEST(SettingsFolder, EnvironmentFirstThenTheUsualFolders) {
  // Saved by hand because this test has no fixture; the indexes 0 to 2 are used again when
  // restoring.
  const QByteArray saved[] = {qgetenv("QUILLET_MACHINE_CONFIG_DIR"), qgetenv("QUILLET_USER_CONFIG_DIR"),
                              qgetenv("XDG_CONFIG_HOME")};
  qunsetenv("QUILLET_MACHINE_CONFIG_DIR");
  // Set but empty has to count as unset, so the look-up falls through to XDG_CONFIG_HOME.
  qputenv("QUILLET_USER_CONFIG_DIR", "");
  qputenv("XDG_CONFIG_HOME", "/xdg");
  // The machine root ignores XDG_CONFIG_HOME, although it is set at this point.
  EXPECT_EQ(SettingsFolder(RegistryRoot::LocalMachine), "/etc/xdg/quillet");
  EXPECT_EQ(SettingsFolder(RegistryRoot::CurrentUser), "/xdg/quillet");
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsFolder(RegistryRoot::CurrentUser), QDir::homePath() + "/.config/quillet");
  qputenv("QUILLET_MACHINE_CONFIG_DIR", "/m");
  qputenv("QUILLET_USER_CONFIG_DIR", "/u");
  EXPECT_EQ(SettingsFilePath(RegistryRoot::LocalMachine), "/m/settings.ini");
  EXPECT_EQ(SettingsFilePath(RegistryRoot::CurrentUser), "/u/settings.ini");
  qputenv("QUILLET_MACHINE_CONFIG_DIR", saved[0]);
  qputenv("QUILLET_USER_CONFIG_DIR", saved[1]);
  // A null array means the variable was not set at all, so it is removed again instead of being
  // left empty.
  if (saved[2].isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", saved[2]);
  }
}

}  // namespace
}  // namespace quillet
