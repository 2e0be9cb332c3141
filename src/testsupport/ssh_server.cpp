/*
 * Runs one sshd out of a temporary folder and writes shell scripts that stand in for the ssh and
 * plink clients. Start makes the keys, then the config, then the process, and returns once the
 * port takes connections. SshClient and PlinkClient build on the port and key files Start leaves
 * behind, so they come after it. The destructor goes the other way: server first, then the
 * account, then the lock on /run/sshd.
 */
#include "testsupport/ssh_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "testsupport/child_process.h"
#include "testsupport/free_port.h"
#include "testsupport/test_files.h"

namespace quillet::testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;
const char kRunDir[] = "/run/sshd";
// Who made /run/sshd, and who still uses it, across the test programs that
// run at the same time: a lock on the temporary folder itself (nothing to
// create or leave behind) and a mark while the folder is ours.
const char kRunDirLock[] = "/tmp";
const char kRunDirMadeMark[] = "/tmp/quillet-sshd-run-dir.made";


// Tries one TCP connection on loopback and closes it at once. No SSH handshake takes place:
// success means only that something listens on the port.
bool Accepts(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs a tool to its end; its output, or an ADD_FAILURE.
bool Run(const QString& program, const QStringList& args, QByteArray* output = nullptr,
         const QByteArray& input = {}) {
  QProcess p;
  // Standard error is merged in so that the failure message shows what the tool complained about.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(5000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return false;
  }
  if (!input.isEmpty()) p.write(input);
  // End of input must reach tools that read standard input to its end, as chpasswd does; without
  // it they would wait for more.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  const QByteArray out = p.readAll();
  if (output) *output = out;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": " << out.toStdString();
    return false;
  }
  return true;
}

// Quotes text as one word for /bin/sh. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
QString Sh(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

SshServer::SshServer() : dir_(std::make_unique<QTemporaryDir>()) {}

SshServer::~SshServer() {
  if (sshd_) {
    sshd_->terminate();
    if (!sshd_->waitForFinished(5000)) {
      sshd_->kill();
      sshd_->waitForFinished(5000);
    }
  }
  // account_ is set only after useradd succeeded, so an account that was there before is not
  // removed.
  if (!account_.isEmpty()) Run(QStringLiteral("userdel"), {account_});
  // The exclusive lock is tried without waiting: it is granted only when no other test still holds
  // its shared lock. The mark tells a folder made by the tests from one the system had.
  if (runDirLock_ >= 0) {
    // The last user of a folder the tests made removes it again.
    if (::flock(runDirLock_, LOCK_EX | LOCK_NB) == 0 && QFile::exists(QString::fromLatin1(kRunDirMadeMark))) {
      ::rmdir(kRunDir);
      ::unlink(kRunDirMadeMark);
    }
    ::close(runDirLock_);
  }
}

QString SshServer::Missing() {
  for (const char* p : {"sshd", "ssh", "ssh-keygen", "plink", "puttygen"}) {
    const QString name = QString::fromLatin1(p);
    // PATH is searched first, then /usr/sbin, which is often not on an ordinary user's PATH
    // although sshd is installed there.
    if (QStandardPaths::findExecutable(name).isEmpty() &&
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}).isEmpty())
      return name + QStringLiteral(" is not installed (scripts/deps installs it)");
  }
  return QString();
}

QString SshServer::Path(const QString& name) const { return dir_->filePath(name); }

QString SshServer::User() const {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

bool SshServer::Start() {
  if (!dir_->isValid()) return false;
  QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The empty passphrase lets clients use the keys without a prompt. Only client_key gets into
  // authorized_keys; other_key stays out, to serve as the key the server refuses.
  for (const char* key : {"host_key", "client_key", "other_key"})
    if (!Run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "quillet-test", "-f", Path(key)}))
      return false;
  // This is the same key in another format, so one line in authorized_keys admits both clients.
  if (!Run(QStringLiteral("puttygen"), {Path("client_key"), "-O", "private", "-o", Path("client.ppk")})) return false;
  QFile::copy(Path("client_key.pub"), Path("authorized_keys"));

  if (::geteuid() == 0) {
    // sshd started by root insists on its privilege separation folder.
    runDirLock_ = ::open(kRunDirLock, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The descriptor stays open in the member because closing it would give up the lock.
    // Close-on-exec keeps sshd from inheriting it and holding the lock on.
    if (runDirLock_ < 0) return false;
    ::flock(runDirLock_, LOCK_EX);
    // The exclusive lock makes the check and the making one step as seen by other test programs.
    if (!QFile::exists(QString::fromLatin1(kRunDir))) {
      // The mark is written only when this call made the folder, so the destructor leaves a folder
      // of the system alone.
      if (::mkdir(kRunDir, 0755) == 0) {
        const int mark = ::open(kRunDirMadeMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0) ::close(mark);
      }
    }
    ::flock(runDirLock_, LOCK_SH);  // held for as long as this server runs
  }

  port_ = quint16(FreeLoopbackPort());
  // StrictModes is off so that sshd does not reject the keys over the owner or mode of the folders
  // above them. The three paths go in with a single arg call, so a percent sign inside a path is
  // not taken for a place marker.
  const QByteArray config = QStringLiteral(
                                "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                                "AuthorizedKeysFile %4\nUsePAM no\nStrictModes no\n"
                                "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                "PermitRootLogin yes\nAllowTcpForwarding local\nAllowAgentForwarding no\n"
                                "PermitTTY no\nX11Forwarding no\nLogLevel ERROR\n")
                                .arg(port_)
                                .arg(Path("host_key"), Path("sshd.pid"), Path("authorized_keys"))
                                .toUtf8();
  if (!WriteTestFile(Path("sshd_config"), config)) return false;
  // sshd must be started by its absolute path, which findExecutable gives.
  QString sshd = QStandardPaths::findExecutable(QStringLiteral("sshd"), {QStringLiteral("/usr/sbin")});
  if (sshd.isEmpty()) sshd = QStandardPaths::findExecutable(QStringLiteral("sshd"));
  sshd_ = std::make_unique<QProcess>();
  sshd_->setProcessChannelMode(QProcess::MergedChannels);
  sshd_->setStandardOutputFile(Path("sshd.log"));
  EndWithThisProgram(*sshd_);
  // -D keeps sshd in the foreground, so that QProcess watches the server itself; -e sends its log
  // to standard error, which ends up in sshd.log.
  sshd_->start(sshd, {"-D", "-e", "-f", Path("sshd_config")});
  // Up to 500 tries, 20 ms apart. A server that has already exited ends the wait early, and its
  // log goes into the failure.
  for (int waited = 0; waited < kStartTimeoutMs; waited += 20) {
    if (sshd_->state() == QProcess::NotRunning) break;
    if (Accepts(port_)) return true;
    QThread::msleep(20);
  }
  QFile log(Path("sshd.log"));
  log.open(QIODevice::ReadOnly);
  ADD_FAILURE() << "sshd did not start: " << log.readAll().toStdString();
  return false;
}

QString SshServer::Script(const QString& name, const QString& body) {
  const QString path = Path(name);
  // The name may hold a folder, as in "11/ssh", which has to exist before the file is written.
  QDir().mkpath(QFileInfo(path).path());
  WriteTestFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

QString SshServer::SshClient(bool hostKnown, bool rightKey) {
  // The flags become digits: a known host with the wrong key gives "10", hence known_hosts10,
  // ssh_config10 and 10/ssh. Each variant has its own files, and the script keeps the bare program
  // name.
  const QString tag = QStringLiteral("%1%2").arg(hostKnown).arg(rightKey);
  QByteArray known;
  if (hostKnown) {
    QFile pub(Path("host_key.pub"));
    pub.open(QIODevice::ReadOnly);
    known = "[127.0.0.1]:" + QByteArray::number(port_) + " " + pub.readAll();
  }
  WriteTestFile(Path("known_hosts" + tag), known);
  // IdentitiesOnly keeps keys of a running agent from being offered, and password login is off, so
  // a wrong key cannot be made up for by another way in.
  const QString config = QStringLiteral(
                             "Host *\n  Port %1\n  IdentityFile %2\n  IdentitiesOnly yes\n"
                             "  UserKnownHostsFile %3\n  GlobalKnownHostsFile /dev/null\n"
                             "  PasswordAuthentication no\n")
                             .arg(port_)
                             .arg(Path(rightKey ? "client_key" : "other_key"), Path("known_hosts" + tag));
  WriteTestFile(Path("ssh_config" + tag), config.toUtf8());
  return Script(tag + "/ssh", QStringLiteral("exec ssh -F %1 \"$@\"").arg(Sh(Path("ssh_config" + tag))));
}

QString SshServer::PlinkClient(bool hostKnown, bool withKey) {
  const QString tag = QStringLiteral("%1%2").arg(hostKnown).arg(withKey);
  QStringList options{QStringLiteral("-P"), QString::number(port_)};
  if (hostKnown) {
    QByteArray print;
    // The listing reads like "256 SHA256:... quillet-test (ED25519)"; the second field is the
    // fingerprint that -hostkey takes.
    if (!Run(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", Path("host_key.pub")}, &print)) return {};
    options << QStringLiteral("-hostkey") << QString::fromLatin1(print.split(' ').value(1));
  }
  if (withKey) options << QStringLiteral("-i") << Sh(Path("client.ppk"));
  // PuTTY keeps a random seed in $HOME: the private folder's, not the user's.
  return Script(tag + "/plink",
                QStringLiteral("HOME=%1 exec plink %2 \"$@\"").arg(Sh(dir_->path()), options.join(u' ')));
}

bool SshServer::AddPasswordAccount(const QString& name, const QString& password) {
  if (::geteuid() != 0) return false;
  if (!Run(QStringLiteral("useradd"), {"-M", "-N", "-d", "/nonexistent", "-s", "/bin/sh", name})) return false;
  // Noted before the password is set, so the account is removed even when chpasswd fails.
  account_ = name;
  // The password goes through standard input, which keeps it out of the process list.
  return Run(QStringLiteral("chpasswd"), {}, nullptr, (name + u':' + password + u'\n').toUtf8());
}

}  // namespace quillet::testsupport
