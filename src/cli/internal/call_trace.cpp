#include "cli/internal/call_trace.h"

#include <QDateTime>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "broker/rpc_broker.h"
#include "platform/file_replace.h"
#include "wire/params.h"

namespace quillet::cli {

namespace {

const QString kHidden = QStringLiteral("****");

const char* const kSecretParameterProcedures[] = {
    "QKL AV CODE",       // codes, or a sign-on handle
    "QKL CVC",           // old and new verify codes
    "QKL SIGNON SETUP",  // may carry the security phrase
};
const char* const kSecretReplyProcedures[] = {
    "QKL GET TOKEN",
    "QKL GET CCOW TOKEN",
    "QKL CCOW VAULT PARAM",
};

QString KindName(TParamType t) {
  const QString name = ParamTypeName(t);
  return name.isEmpty() ? QStringLiteral("?") : name;
}

}  // namespace

bool CallTrace::Open(const QString& path, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("cannot write the trace %1: %2").arg(path, why);
    return false;
  };
  // Private from the start: never through a symbolic link, never a file of
  // another user's, never anything but a plain file. The checks are made on
  // the file opened, so nothing can be swapped in between.
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return fail(QStringLiteral("it is a symbolic link"));
    if (errno == ENXIO) return fail(QStringLiteral("it is not a plain file"));  // a pipe, a socket
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  struct stat st {};
  QString refused;
  if (::fstat(fd, &st) != 0) refused = QString::fromLocal8Bit(std::strerror(errno));
  else if (!S_ISREG(st.st_mode)) refused = QStringLiteral("it is not a plain file");
  else if (st.st_uid != ::geteuid()) refused = QStringLiteral("it belongs to another user");
  else if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd, 0) != 0)
    refused = QStringLiteral("it cannot be made private: ") + QString::fromLocal8Bit(std::strerror(errno));
  if (!refused.isEmpty()) {
    ::close(fd);
    return fail(refused);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  path_ = path;
  if (!file_.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return fail(file_.errorString());
  }
  return true;
}

void CallTrace::AddSecret(const QString& secret) {
  if (!secret.isEmpty() && !secrets_.contains(secret)) secrets_ << secret;
  // Longest first, so that a secret holding another is hidden whole.
  std::sort(secrets_.begin(), secrets_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void CallTrace::Attach(TRPCBroker& broker) {
  broker.SetOnRPCCall([this](TRPCBroker& b) {
    Call(b.RemoteProcedure(), b.RpcVersion(), b.Param(), b.OnCallResultStr());
  });
}

bool CallTrace::HidesParameters(const QString& procedure) {
  for (const char* p : kSecretParameterProcedures)
    if (procedure.compare(QLatin1String(p), Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool CallTrace::HidesReply(const QString& procedure) {
  for (const char* p : kSecretReplyProcedures)
    if (procedure.compare(QLatin1String(p), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString CallTrace::Readable(const QString& text) {
  QString out = QStringLiteral("\"");
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'"' || u == u'\\') out += u'\\' + QString(c);
    else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  return out + u'"';
}

QString CallTrace::Redact(const QString& text) const {
  // A code is hidden where it stands as a code, in any letter case (the
  // server matches codes so): a token of its own between blanks, quotes,
  // brackets, "=" or M's "^", a sentence's stop, comma or colon after it
  // allowed. Joined to anything else (a name such as DEMO,USER, the routine
  // ZZUTDEMO, the server demo.example.com, http://demo:9200/) it is part of
  // that, not a code, and is left.
  static const QString kBefore = QStringLiteral("(?<![^\\s\"'^(\\[=])");
  static const QString kAfter = QStringLiteral("(?=$|[\\s\"'^)\\]]|[.,;:!?](?:$|[\\s\"'^)\\]]))");
  QString out = text;
  for (const QString& s : secrets_) {
    const QRegularExpression token(kBefore + QRegularExpression::escape(s) + kAfter,
                                   QRegularExpression::CaseInsensitiveOption);
    out.replace(token, kHidden);
  }
  return out;
}

void CallTrace::Write(const QString& text) {
  if (!file_.isOpen()) return;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  const QStringList lines = Redact(text).split(u'\n');
  for (const QString& line : lines) {
    file_.write((stamp + u' ' + line + u'\n').toUtf8());
  }
  file_.flush();
}

bool CallTrace::Sync(QString* error) {
  if (!file_.isOpen()) return true;
  if (!file_.flush()) {
    *error = QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString());
    return false;
  }
  return SyncToDisk(file_.handle(), path_, error);
}

void CallTrace::Note(const QString& text) { Write(text); }

void CallTrace::Call(const QString& procedure, const QString& rpcVersion, const TParams& params,
                     const QString& reply) {
  QStringList out;
  out << QStringLiteral("request %1 version %2").arg(Readable(procedure), Readable(rpcVersion));
  const bool hideParams = HidesParameters(procedure);
  for (int i = 0; i < params.Count(); ++i) {
    const TParamRecord* p = params.At(i);
    if (!p) continue;
    if (hideParams) {
      out << QStringLiteral("  param %1 %2 %3").arg(i).arg(KindName(p->PType()), kHidden);
      continue;
    }
    if (p->PType() == TParamType::list || p->Mult()->Count() > 0) {
      out << QStringLiteral("  param %1 %2 %3").arg(i).arg(KindName(p->PType()), Readable(p->Value()));
      for (const auto& e : p->Mult()->Entries())
        out << QStringLiteral("    (%1) = %2").arg(Readable(e.subscript), Readable(e.value));
    } else {
      out << QStringLiteral("  param %1 %2 %3").arg(i).arg(KindName(p->PType()), Readable(p->Value()));
    }
  }
  if (HidesReply(procedure)) {
    out << QStringLiteral("reply %1").arg(kHidden);
  } else {
    const QStringList lines = SplitReplyLines(reply);
    out << QStringLiteral("reply %1 line(s)").arg(lines.size());
    for (const QString& line : lines) out << QStringLiteral("  ") + Readable(line);
  }
  Write(out.join(u'\n'));
}

void CallTrace::Context(const QString& context, bool created) {
  Write(QStringLiteral("request \"QNJ CREATE CONTEXT\" version \"0\"\n  param 0 literal (scrambled %1)\nreply %2")
            .arg(Readable(context), created ? QStringLiteral("\"1\" (created)") : QStringLiteral("(not created)")));
}

void CallTrace::Failure(const QString& what, const QString& message) {
  Write(QStringLiteral("failed %1: %2").arg(what, Readable(message)));
}

}  // namespace quillet::cli
