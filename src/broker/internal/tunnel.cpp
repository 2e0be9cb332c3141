#include "broker/internal/tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <chrono>
#include <thread>

#include "broker/broker_command_line.h"
#include "broker/broker_ui.h"
#include "broker/internal/broker_state.h"
#include "broker/signon.h"
#include "platform/program_launcher.h"
#include "platform/registry.h"
#include "platform/safe_text.h"
#include "wire/broker_error.h"
#include "wire/tcp_socket_owner.h"

namespace quillet {

namespace {

// The mark is the suffix without its leading space, so a caption that consists of the mark alone
// is also recognised.
const char kCaptionMark[] = "(SSH Secure connection)";
const char kCaptionSuffix[] = " (SSH Secure connection)";
const char kLoopback[] = "127.0.0.1";
constexpr auto kProbeEvery = std::chrono::milliseconds(25);
constexpr int kMessageMax = 300;
// Only the end of the client's output is read: its last message is there.
constexpr off_t kOutputTail = 64 * 1024;

// An empty setting counts as not set and gives the fallback, a bare program name.
QString MachineSetting(const char* name, const char* fallback) {
  const QString v = ReadRegistryText(RegistryRoot::LocalMachine, QString::fromLatin1(kBrokerRegistryKey),
                                     QString::fromLatin1(name));
  return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

sockaddr_in LoopbackPort(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(quint16(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Whether something already listens on 127.0.0.1 at `port` (the forward
// could not listen there, and a connection would reach that something in
// the clear).
bool PortTaken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be learned, so the port is reported as free and the client's own
  // attempt decides.
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // a closed one's TIME_WAIT is no listener
  const sockaddr_in a = LoopbackPort(port);
  // Only EADDRINUSE means taken; another bind failure does not. The socket never listens, and
  // closing it releases the port for the client.
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

// Whether the client's forward listens at `port`: a socket of our user that
// listens there now (the port was free when the client started). Read from
// the kernel's table of sockets, so that no connection goes through the
// forward to the server, whose listener would start a job for it.
bool ForwardListening(int port) {
  const std::optional<uid_t> owner = TcpListenerOwner(port);
  return owner && *owner == ::geteuid();
}

// A file of ours with no name, for the client's output: nothing to remove,
// gone when the last holder closes it.
int UnnamedOutputFile() {
  const QByteArray dir = QFile::encodeName(QDir::tempPath());
  int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every file system supports O_TMPFILE; there a named file is made and unlinked at once,
  // which leaves just the descriptor.
  QByteArray path = dir + "/quillet-tunnel-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.constData());
  return fd;
}

QByteArray OutputTail(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  // For 102400 bytes of output the reading starts at 36864 and takes the last 65536; shorter
  // output is read from the start.
  const off_t from = st.st_size > kOutputTail ? st.st_size - kOutputTail : 0;
  QByteArray bytes(qsizetype(st.st_size - from), Qt::Uninitialized);
  // pread leaves the file offset alone. The client writes through the same open file, so moving
  // the offset here would move where its next output goes.
  const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), from);
  bytes.truncate(n > 0 ? qsizetype(n) : 0);
  return bytes;
}

// Hands `secret` and a line break to a pipe whose reading end the client
// gets as descriptor 3. Returns that end, or -1. The bytes stay in the pipe
// (kernel memory) until the client reads them; they never touch a disk.
int SecretPipe(const QString& secret) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  QByteArray bytes = secret.toUtf8();
  bytes.append('\n');
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  // A write may take only part of the bytes or be interrupted, so it goes on from where it
  // stopped. Nothing reads the pipe before the client starts, so the text has to fit in the pipe's
  // buffer.
  while (left > 0) {
    const ssize_t n = ::write(p[1], at, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= n;
  }
  // The writing end is closed next, so the client sees the end of the input after the one line.
  bytes.fill('\0');
  ::close(p[1]);
  if (left > 0) {
    ::close(p[0]);
    return -1;
  }
  return p[0];
}

[[noreturn]] void Refuse(const QString& text) { throw EBrokerError(text); }

// The error of a client that did not open its forward in time: which client,
// host and local port, the client's last words when it has any, and what to
// check.
QString NotOpenedText(const QString& client, int local, const QString& host, const QString& user, int waitMs,
                      const QString& why) {
  const int seconds = (waitMs + 999) / 1000;
  QString text = QStringLiteral("%1 did not open the SSH tunnel to %2 (local port %3) within %4 %5")
                     .arg(client, SafeText(host)).arg(local).arg(seconds)
                     .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
  text += why.isEmpty() ? QStringLiteral("; it printed nothing.") : QStringLiteral(": ") + why;
  text += QStringLiteral("\r\nCheck that %1's host key is known, the key or password of SSH user %2, and that "
                         "sshd runs on %1.")
              .arg(SafeText(host), SafeText(user));
  return text;
}

}  // namespace

// ------------------------------------------------------------ command line

void Tunnel::ReadCommandLineOptions() { ApplyCommandLineOptions(broker_, BrokerCommandLine()); }

// Names are matched in any case, and the first empty argument ends the list. The connection kind,
// user and password are set only when still unset, so earlier values win, while SSHPORT replaces
// what was there.
void Tunnel::ApplyCommandLineOptions(TRPCBroker& b, const QStringList& arguments) {
  for (const QString& arg : arguments) {
    if (arg.isEmpty()) break;
    const QString upper = arg.toUpper();
    if (upper == QLatin1String("SSH")) {
      if (b.use_secure_connection_ == secureNone) b.use_secure_connection_ = secureAttachmate;
    } else if (upper == QLatin1String("PLINK")) {
      if (b.use_secure_connection_ == secureNone) b.use_secure_connection_ = securePlink;
    } else if (upper.startsWith(QLatin1String("SSHPORT="))) {
      b.ssh_port_ = upper.mid(8);
    } else if (upper.startsWith(QLatin1String("SSHUSER="))) {
      // Taken from arg and not from upper, because case matters in the value: "sshuser=Ann" gives
      // "Ann". The password below is treated the same way.
      if (b.ssh_user_.isEmpty()) b.ssh_user_ = arg.mid(8);
    } else if (upper.startsWith(QLatin1String("SSHPW="))) {
      if (b.ssh_pw_.isEmpty()) b.ssh_pw_ = arg.mid(6);
    } else if (upper == QLatin1String("SSHHIDE")) {
      b.ssh_hide_ = true;
    }
  }
}

// ------------------------------------------------------------------ steps

int Tunnel::LocalPort(const QString& sshPort, int listenerPort) {
  // With no SSH port given, the local end uses the same number as the server's listener.
  if (sshPort.isEmpty()) {
    if (listenerPort < 1 || listenerPort > 65535)
      Refuse(QStringLiteral("ListenerPort %1 is not a port number from 1 to 65535.").arg(listenerPort));
    return listenerPort;
  }
  bool digits = !sshPort.isEmpty();
  // Checked by hand because toInt would also take a sign or spaces: "+22" is refused here. At most
  // five digits are converted, so "70000" reaches the range check and fails there.
  for (QChar c : sshPort) digits = digits && c >= u'0' && c <= u'9';
  const int port = digits && sshPort.size() <= 5 ? sshPort.toInt() : 0;
  if (port < 1 || port > 65535)
    Refuse(QStringLiteral("SSHport \"%1\" is not a port number from 1 to 65535.").arg(sshPort));
  return port;
}

Tunnel::Command Tunnel::CommandFor(TSecure kind, int localPort, const QString& server, int listenerPort,
                                   const QString& user) {
  // No shell runs, but the clients read their own arguments: a user or host
  // that starts with "-" would be taken for an option.
  if (user.startsWith(u'-') || server.startsWith(u'-'))
    Refuse(QStringLiteral("An SSH user or server name must not begin with \"-\"."));
  const QString login = user + u'@' + server;
  Command c;
  if (kind == securePlink) {
    c.program = MachineSetting("PlinkProgram", "plink");
    c.arguments = {QStringLiteral("-ssh"),
                   QStringLiteral("-batch"),
                   QStringLiteral("-N"),
                   QStringLiteral("-pwfile"),
                   QStringLiteral("/dev/fd/3"),
                   QStringLiteral("-L"),
                   QStringLiteral("%1:127.0.0.1:%2").arg(localPort).arg(listenerPort),
                   login};
  } else {
    c.program = MachineSetting("SSHProgram", "ssh");
    // An IPv6 address keeps its colons apart from the forward's in brackets.
    const QString far = server.contains(u':') && !server.startsWith(u'[') ? u'[' + server + u']' : server;
    c.arguments = {QStringLiteral("-L"),
                   QStringLiteral("%1:%2:%3").arg(localPort).arg(far).arg(listenerPort),
                   QStringLiteral("-N"),
                   QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                   QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                   QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                   QStringLiteral("-o"), QStringLiteral("ControlPath=none"),
                   QStringLiteral("-o"), QStringLiteral("MACs=hmac-sha1"),
                   QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                   login};
  }
  return c;
}

QString Tunnel::LastMessage(const QByteArray& output, const QString& secret) {
  QString line;
  const QList<QByteArray> lines = output.split('\n');
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString text = QString::fromUtf8(*it).trimmed();
    if (!text.isEmpty()) {
      line = text;
      break;
    }
  }
  // Masked before the text is cut to length; a cut through the middle of the secret would leave a
  // part that no longer matches.
  if (!secret.isEmpty()) line.replace(secret, QStringLiteral("***"));
  QString shown = SafeText(line);
  if (shown.size() > kMessageMax) shown = shown.left(kMessageMax) + QStringLiteral("...");
  return shown;
}

// Gives the last line the client wrote, and empty text when no tunnel client is running.
QString Tunnel::ClientMessage() const {
  if (!TunnelProcessRunning()) return QString();
  return LastMessage(OutputTail(BrokerState().tunnelOutputFd), broker_.ssh_pw_);
}

// ------------------------------------------------------------------ start

Tunnel::End Tunnel::StartTunnel() {
  TRPCBroker& b = broker_;
  const int local = LocalPort(b.ssh_port_, b.listener_port_);
  BrokerUi& ui = CurrentBrokerUi();
  if (b.ssh_user_.isEmpty()) b.ssh_user_ = ui.AskSSHUser();
  const bool plink = b.use_secure_connection_ == securePlink;
  if (plink && b.ssh_pw_.isEmpty()) b.ssh_pw_ = ui.AskSSHPassword();
  const Command command = CommandFor(b.use_secure_connection_, local, b.server_, b.listener_port_, b.ssh_user_);
  if (PortTaken(local))
    Refuse(QStringLiteral("The SSH tunnel cannot listen on local port %1: it is in use.").arg(local));

  // SSHHide has nothing to choose here: the client never has a window, and
  // in a session of its own it has no terminal either.
  const int output = UnnamedOutputFile();
  const int password = plink ? SecretPipe(b.ssh_pw_) : -1;
  StartResult started;
  if (output >= 0 && (!plink || password >= 0)) {
    StartOptions options;
    options.ownSession = true;
    options.endWithUs = true;
    options.outputFd = output;
    options.descriptor3 = password;
    started = StartProgram(command.program, command.arguments, options);
  }
  if (password >= 0) ::close(password);
  if (!started || !started.program) {
    if (output >= 0) ::close(output);
    Refuse(QStringLiteral("Process Creation Failed"));
  }

  // One client is remembered: a second one replaces (and ends) the first.
  TerminateTunnelProcess();
  BrokerProcessState& s = BrokerState();
  s.tunnelProcess = std::move(started.program);
  s.tunnelProcessStarted = true;
  s.tunnelOutputFd = output;

  const QString name = QFileInfo(command.program).fileName();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.tunnelWaitMs);
  for (;;) {
    const bool ended = !s.tunnelProcess->IsRunning();
    if (!ended && ForwardListening(local)) break;
    if (ended || std::chrono::steady_clock::now() >= deadline) {
      const QString why = LastMessage(OutputTail(output), b.ssh_pw_);
      TerminateTunnelProcess();
      // Still running without its forward: that is the failure, not the
      // refusal a connect to the local port would meet.
      if (!ended) Refuse(NotOpenedText(name, local, b.server_, b.ssh_user_, s.tunnelWaitMs, why));
      Refuse(why.isEmpty() ? QStringLiteral("%1 ended before the tunnel opened.").arg(name)
                           : QStringLiteral("%1 ended before the tunnel opened: %2").arg(name, why));
    }
    std::this_thread::sleep_for(kProbeEvery);
  }
  return End{QString::fromLatin1(kLoopback), QString::number(local)};
}

// Works through the windowTitle property, so the owner's class need not be known. Repeated calls
// with the same value change nothing, because the mark is looked for first.
void Tunnel::SetCaptionSuffix(bool on) {
  QObject* owner = broker_.parent();
  if (!owner) return;
  const QVariant title = owner->property("windowTitle");
  if (!title.isValid()) return;  // the owner is not a window
  QString caption = title.toString();
  if (on) {
    if (caption.contains(QLatin1String(kCaptionMark))) return;
    caption += QLatin1String(kCaptionSuffix);
  } else {
    if (!caption.contains(QLatin1String(kCaptionMark))) return;
    // Removes the last 24 characters, the suffix with its space, and so relies on the suffix still
    // being at the end of the caption.
    caption.chop(int(sizeof(kCaptionSuffix) - 1));
  }
  owner->setProperty("windowTitle", caption);
}

}  // namespace quillet
