/*
 * Checks the trace file that CallTrace writes, by opening one in a temporary directory, recording
 * calls and notes, and reading the file back as text. The first two tests cover the content: what
 * is masked with **** and how requests, parameters and replies are laid out. The others cover
 * Open, which must refuse a path that is not a private plain file, create new files for the owner
 * only, and name the path when it fails. Secrets have to be registered before the calls that
 * contain them.
 */
#include "cli/internal/call_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "wire/params.h"

namespace quillet::cli {
namespace {

// A file that cannot be opened fails the test but still returns an empty string, so the caller's
// own checks run as well.
QString ReadAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromUtf8(f.readAll());
}

TEST(CallTrace, SecretsNeverReachTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trace.log");
  CallTrace trace;
  ASSERT_TRUE(trace.Open(path, nullptr));
  // One secret is the beginning of the other, and the shorter is added first. The longer must
  // still be masked whole: "user typed **** here", not "****1!".
  trace.AddSecret("DEMO");
  trace.AddSecret("DEMO1!");
  TParams params;
  params[0]->SetValue("scrambled codes");
  params[0]->SetPType(TParamType::literal);
  // This value was never registered as a secret. It is hidden because of the procedure called, as
  // is the reply of the next call.
  trace.Call("QKL AV CODE", "0", params, "1\r\n0\r\n0\r\n\r\n");
  trace.Call("QKL GET TOKEN", "0", TParams(), "TOKEN-XYZ\r\n");
  params[0]->SetValue("user typed DEMO1! here");
  // Matching ignores case, so "demo1!" is masked too. DEMO before "^" is a word of its own and
  // goes, while the end of ZZUTDEMO stays.
  trace.Call("ZZ ECHO", "0", params, "echo demo1! and DEMO^ZZUTDEMO\r\n");
  trace.Call("QKL GET USER INFO", "0", TParams(), "1\r\nDEMO,USER\r\nUSER,DEMO\r\n");
  trace.Failure("the call", "bad code DEMO");
  trace.Note("connect \"demo.example.com\" port 9200, then http://demo:9200/ and x-demo; the code was DEMO.");

  const QString text = ReadAll(path);
  // Plain "DEMO" cannot be in this list, because it rightly remains in names and addresses.
  // "DEMO^" stands for the places where it was the code.
  for (const char* secret : {"scrambled codes", "TOKEN-XYZ", "DEMO1!", "demo1!", "DEMO^"}) {
    EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << "\n" << text.toStdString();
  }
  EXPECT_TRUE(text.contains("request \"QKL AV CODE\" version \"0\""));
  EXPECT_TRUE(text.contains("param 0 literal ****"));
  EXPECT_TRUE(text.contains("reply ****"));
  EXPECT_TRUE(text.contains("\"user typed **** here\""));
  EXPECT_TRUE(text.contains("\"echo **** and ****^ZZUTDEMO\""));  // inside a word it stays
  EXPECT_TRUE(text.contains("DEMO,USER") && text.contains("USER,DEMO")) << "part of a name";
  // Where the letters of a code are part of a name or an address, they are not the code.
  EXPECT_TRUE(text.contains("connect \"demo.example.com\" port 9200, then http://demo:9200/ and x-demo; the code was ****."))
      << text.toStdString();
  EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(CallTrace, ReadableFormOfRequestsAndReplies) {
  QTemporaryDir dir;
  const QString path = dir.filePath("trace.log");
  CallTrace trace;
  ASSERT_TRUE(trace.Open(path, nullptr));
  TParams params;
  params[0]->SetValue("T1^ZZUTX");
  params[0]->SetPType(TParamType::literal);
  params[1]->SetPType(TParamType::list);
  // The subscript includes its own quotes, which the trace escapes, and the tab in the value must
  // come out as \x09.
  params[1]->Mult()->SetMultArray("\"A\"", "x\ty");
  trace.Call("utQUILLET-TEST NEXT", "0", params, "1^0^0\r\nline \"two\"\x01\r\n");
  const QStringList lines = ReadAll(path).split('\n', Qt::SkipEmptyParts);
  // One request line, two parameters, one list entry, the reply count and two reply lines make
  // seven. The final line break of the reply adds no empty line. The checks below index into the
  // list, so a wrong count has to stop the test.
  ASSERT_EQ(lines.size(), 7);
  // Every line starts with its time.
  for (const QString& line : lines) EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ").match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(lines[0].endsWith("request \"utQUILLET-TEST NEXT\" version \"0\""));
  EXPECT_TRUE(lines[1].endsWith("  param 0 literal \"T1^ZZUTX\""));
  EXPECT_TRUE(lines[2].endsWith("  param 1 list \"\""));
  EXPECT_TRUE(lines[3].endsWith("    (\"\\\"A\\\"\") = \"x\\x09y\""));
  EXPECT_TRUE(lines[4].endsWith("reply 2 line(s)"));
  EXPECT_TRUE(lines[6].endsWith("  \"line \\\"two\\\"\\x01\""));
}

TEST(CallTrace, RefusesAFileThatIsNotPrivate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath("target");
  struct Case {
    const char* what;
    std::function<bool(const QString& path)> make;  // false: cannot be set up here
    const char* reason;
  };
  const Case cases[] = {
      {"a symbolic link", [&](const QString& p) {
         QFile f(target);
         return f.open(QIODevice::WriteOnly) && f.write("kept\n") == 5 && QFile::link(target, p);
       }, "symbolic link"},
      {"another user's file, open to all", [](const QString& p) {
         QFile f(p);
         if (!f.open(QIODevice::WriteOnly) || f.write("kept\n") != 5) return false;
         f.close();
         // Only root can give a file away; elsewhere the case cannot be made.
         return ::chmod(QFile::encodeName(p).constData(), 0666) == 0 &&
                ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
       }, "another user"},
      {"a named pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
       "not a plain file"},
  };
  // Numbers the paths by position in the table, so the second case is trace2.log, the name checked
  // at the end.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QStringLiteral("trace%1.log").arg(++n));
    if (!c.make(path)) {
      std::cerr << "not set up here: " << c.what << "\n";
      continue;
    }
    CallTrace trace;
    QString error;
    // Open has to return for the pipe as well, although a plain open for writing waits there until
    // somebody reads.
    EXPECT_FALSE(trace.Open(path, &error));
    EXPECT_TRUE(error.contains(path) && error.contains(c.reason)) << error.toStdString();
    // After a refused Open a note must go nowhere. Text that reached the link's target or the
    // other user's file would show in the comparisons below.
    trace.Note("secret request");
  }
  EXPECT_EQ(ReadAll(target), "kept\n");
  // Holds even where the case was skipped: the file is written before chown is tried, and keeps
  // its text when that fails.
  EXPECT_EQ(ReadAll(dir.filePath("trace2.log")), "kept\n");
}

TEST(CallTrace, NewFileIsPrivateFromTheStart) {
  QTemporaryDir dir;
  // With no mask at all, the 0600 checked below can only come from CallTrace itself, not from the
  // settings of whoever runs the test.
  const mode_t old = ::umask(0);
  CallTrace trace;
  const bool opened = trace.Open(dir.filePath("trace.log"), nullptr);
  ::umask(old);
  // Checked only after the mask is restored, since it belongs to the whole process and a failed
  // ASSERT leaves the test at once.
  ASSERT_TRUE(opened);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("trace.log")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CallTrace, UnwritablePlaceIsReported) {
  CallTrace trace;
  QString error;
  EXPECT_FALSE(trace.Open("/nonexistent-dir/trace.log", &error));
  EXPECT_TRUE(error.contains("/nonexistent-dir/trace.log"));
}

}  // namespace
}  // namespace quillet::cli
