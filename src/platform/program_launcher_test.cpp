/*
 * Real programs, mostly small shell scripts, are started through the launcher and judged by what
 * they leave behind: files they write, their exit status, and whether their pid still exists.
 * Since a start returns before the program has done its work, the tests poll with a time limit
 * instead of expecting results at once. Files live in a temporary folder made afresh for each
 * fixture test. The cases go from plain starts and failures to ending programs, detached ones, and
 * those tied to a session or to their starter.
 */
#include "platform/program_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "platform/user_identity.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Writes each argument on a line of $1, and what it read from standard
    // input to $1.stdin.
    script_ = Write("args.sh",
                    "#!/bin/sh\nout=$1; shift\ncat > \"$out.stdin\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n",
                    0755);
  }
  QString Write(const char* name, const QByteArray& content, int mode) {
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(testsupport::WriteTestFile(path, content)) << path.toStdString();
    // chmod is not subject to the umask, so the file gets exactly this mode.
    chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
  }
  // Polls for a file the started program writes.
  QByteArray AwaitFile(const QString& path) {
    // At most 500 naps of 10 ms, about five seconds. After that the open fails and the placeholder
    // text shows up in the caller's comparison.
    for (int i = 0; i < 500 && !QFile::exists(path); ++i) QThread::msleep(10);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(never written)");
  }

  QTemporaryDir dir_;
  QString script_;
};

TEST_F(LauncherTest, ArgumentsArriveVerbatimAndStandardInputIsEmpty) {
  const QString out = dir_.filePath("out");
  // A shell would expand, split or run several of these. The empty last argument must arrive too:
  // it gives the blank line at the end of the expected text.
  const QStringList args = {"two words", "$HOME", "\"quoted\"", "*", "; rm -rf x", ""};
  StartResult r = StartProgram(script_, QStringList{out} + args);
  ASSERT_TRUE(r) << r.error_text.toStdString();
  EXPECT_EQ(AwaitFile(out), "two words\n$HOME\n\"quoted\"\n*\n; rm -rf x\n\n");
  EXPECT_EQ(AwaitFile(out + ".stdin"), "");
  // A program still running after the wait gives -1, which WIFEXITED does not accept as a normal
  // exit, so a timeout fails here too.
  EXPECT_TRUE(WIFEXITED(r.program->WaitForExit(5000)));
}

TEST_F(LauncherTest, CommandLineIsSplitIntoWordsWithoutAShell) {
  const QString out = dir_.filePath("cl");
  // The first word becomes the program and the second its $1, so only the four words after them
  // reach the output file.
  StartResult r = StartCommandLine(QStringLiteral("\"%1\" \"%2\" plain \"two words\" $PATH `id`").arg(script_, out));
  ASSERT_TRUE(r) << r.error_text.toStdString();
  EXPECT_EQ(AwaitFile(out), "plain\ntwo words\n$PATH\n`id`\n");
}

TEST_F(LauncherTest, ProgramsThatCannotStart) {
  // With no execute bit for anyone, even root is refused with EACCES.
  const QString not_executable = Write("plain.txt", "just text\n", 0644);
  struct Case {
    QString program;
    int error;
  } cases[] = {
      {"", ENOENT},
      {dir_.filePath("missing"), ENOENT},
      {"quillet-no-such-program-on-path", ENOENT},
      {not_executable, EACCES},
  };
  // The two starters learn the error in different ways, one from the spawn call and the other from
  // a probe beforehand, yet must report the same errno.
  for (const Case& c : cases) {
    StartResult r = StartProgram(c.program);
    EXPECT_EQ(r.error, c.error) << c.program.toStdString();
    EXPECT_FALSE(r.program);
    EXPECT_FALSE(r.error_text.isEmpty());
    EXPECT_EQ(StartDetachedProgram(c.program), c.error) << c.program.toStdString();
  }
  EXPECT_EQ(StartCommandLine("   ").error, ENOENT);
}

TEST_F(LauncherTest, ExitStatusAndPathLookUp) {
  StartResult r = StartProgram("sh", {"-c", "exit 3"});
  ASSERT_TRUE(r);
  const int status = r.program->WaitForExit(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(r.program->IsRunning());
}

TEST_F(LauncherTest, TerminateEndsTheProgramEvenWhenItIgnoresSigterm) {
  const QString ready = dir_.filePath("ready");
  // The ready file is created after the trap is set. Without waiting for it, SIGTERM could arrive
  // while it still ends the shell, and SIGKILL would never be needed.
  const QString stubborn = QStringLiteral("trap '' TERM; : > '%1'; while :; do sleep 0.05; done").arg(ready);
  // `exec` lets sleep take over the shell's pid, so SIGTERM reaches sleep itself and ends it
  // within the grace time.
  for (const QString& body : {QStringLiteral("exec sleep 30"), stubborn}) {
    StartResult r = StartProgram("sh", {"-c", body});
    ASSERT_TRUE(r);
    if (body == stubborn) AwaitFile(ready);  // SIGTERM is ignored from here on
    EXPECT_TRUE(r.program->IsRunning());
    r.program->Terminate(300);
    EXPECT_FALSE(r.program->IsRunning()) << body.toStdString();
    // Signal 0 only asks whether the pid exists. A zombie would still answer, so a failure proves
    // that it was reaped as well.
    EXPECT_NE(kill(pid_t(r.program->Pid()), 0), 0) << body.toStdString();  // gone and reaped
    if (body == stubborn) {
      // The program has already been reaped, so this returns the stored status without waiting.
      EXPECT_EQ(WTERMSIG(r.program->WaitForExit(0)), SIGKILL);
    }
  }
}

TEST_F(LauncherTest, DestroyingTheHandleEndsTheProgram) {
  qint64 pid = 0;
  {
    StartResult r = StartProgram("sleep", {"30"});
    ASSERT_TRUE(r);
    pid = r.program->Pid();
  }
  // Leaving the block destroyed the result and with it the handle, whose destructor returns only
  // once the program has ended.
  EXPECT_NE(kill(pid_t(pid), 0), 0);
}

TEST_F(LauncherTest, DetachedProgramRunsOnItsOwn) {
  const QString out = dir_.filePath("detached");
  EXPECT_EQ(StartDetachedProgram(script_, {out, "x y"}), 0);
  EXPECT_EQ(AwaitFile(out), "x y\n");
}

// A program started for us alone: in a session of its own (no terminal, its
// own process group, ended whole), with its output where we say, descriptor 3
// from us and no other descriptor of ours.
TEST_F(LauncherTest, AProgramOfOurOwnSession) {
  const QString out = dir_.filePath("own");
  const int output = open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(output, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(pipe_fds[1], "on three\n", 9), 9);
  // `cat` on descriptor 3 ends only when no write end is left open, so ours must go before the
  // script runs.
  close(pipe_fds[1]);
  const int stray = open("/dev/null", O_RDONLY);  // inherited, not close-on-exec
  ASSERT_GE(stray, 0);
  // Prints the pipe's text, the terminal ("?" for none), "leader" if its group id equals its own
  // pid, and "leaked" if the stray descriptor is open. It then waits on a background sleep, so the
  // shell is still running when it is terminated.
  const QString script = QStringLiteral(
                             "cat /dev/fd/3; ps -o tty= -p $$; "
                             "[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ] && echo leader; "
                             "[ -e /dev/fd/%1 ] && echo leaked; sleep 60 & echo $! > '%2'; wait")
                             .arg(stray)
                             .arg(dir_.filePath("background"));
  StartOptions options;
  options.ownSession = true;
  options.outputFd = output;
  options.descriptor3 = pipe_fds[0];
  StartResult r = StartProgram("/bin/sh", {"-c", script}, options);
  close(pipe_fds[0]);
  close(output);
  close(stray);
  ASSERT_TRUE(r) << r.error_text.toStdString();
  const pid_t background = AwaitFile(dir_.filePath("background")).trimmed().toInt();
  ASSERT_GT(background, 0);
  // The background sleep is in the shell's process group, so signalling the group must end it
  // along with the shell.
  r.program->Terminate(1000);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(background, 0) != 0;  // reaped by init once it dies
    if (!gone) QThread::msleep(10);
  }
  EXPECT_TRUE(gone) << "what the program started outlived it";
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "on three\n?\nleader\n");
}

// endWithUs: the program goes when the process that started it goes, also
// when that one is killed outright.
TEST_F(LauncherTest, AProgramThatEndsWithUsDiesWithItsStarter) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t starter = fork();
  // The forked copy leaves through _exit on each path, so it never runs the rest of the test
  // program.
  if (starter == 0) {
    StartOptions options;
    options.endWithUs = true;
    StartResult r = StartProgram("/bin/sleep", {"60"}, options);
    // A failed start is sent as pid 0, which the check in the parent catches.
    const pid_t pid = r ? pid_t(r.program->Pid()) : 0;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    r.program.release();  // no clean-up: the starter is killed below
    pause();
    _exit(0);
  }
  // With our write end closed, the read below meets end of file instead of blocking if the starter
  // dies before writing.
  close(report[1]);
  pid_t child = 0;
  ASSERT_EQ(read(report[0], &child, sizeof child), ssize_t(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  EXPECT_EQ(kill(child, 0), 0);
  // SIGKILL leaves the starter no chance to run any clean-up, so only the death signal set in the
  // child can end the program.
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(child, 0) != 0;  // reaped by init once it dies
    if (!gone) QThread::msleep(10);
  }
  EXPECT_TRUE(gone) << "the program outlived the process that started it";
}

TEST(UserIdentity, UnixUserWrittenAsASid) {
  // For user id 1000 the text is "S-1-22-1-1000".
  EXPECT_EQ(CurrentUserSidText(), "S-1-22-1-" + QString::number(geteuid()));
}

}  // namespace
}  // namespace quillet
