#pragma once
// SshServer: a throwaway OpenSSH server for one test, and the two clients'
// wrappers that reach it. Everything lives in a private folder that goes with
// the object: host key, client key (and its PuTTY form, made by puttygen),
// authorized keys, known hosts, the server's and the client's config. The
// server listens on a free loopback port and reads no system configuration.
// Run as root, sshd wants its privilege separation folder /run/sshd: it is
// made when missing and removed again by the last test that uses it. A
// password account (root only) is made with useradd and removed with userdel.

#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace quillet::testsupport {

class SshServer {
 public:
  SshServer();
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Why these tests cannot run here (a missing program), or empty.
  static QString Missing();

  // Makes the keys and starts sshd; false (with an ADD_FAILURE saying why)
  // when it does not come up.
  bool Start();
  quint16 Port() const { return port_; }
  // The user the test runs as: the keys log in as that user.
  QString User() const;

  // A program named ssh to put in place of ssh: OpenSSH's client with this server's
  // port, the client key (or a key the server does not know) and the known
  // host (or none known).
  QString SshClient(bool hostKnown = true, bool rightKey = true);
  // The same, named plink, for plink: the server's host key given with -hostkey (or not),
  // the client key in PuTTY's form (or none); its HOME is the private folder.
  QString PlinkClient(bool hostKnown = true, bool withKey = true);

  // Root only: an account that logs in with `password` (and no key); false
  // when it cannot be made. Removed with the object.
  bool AddPasswordAccount(const QString& name, const QString& password);

 private:
  QString Path(const QString& name) const;
  QString Script(const QString& name, const QString& body);

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QProcess> sshd_;
  quint16 port_ = 0;
  QString account_;
  int runDirLock_ = -1;  // shared lock on the use of /run/sshd while running
};

}  // namespace quillet::testsupport
