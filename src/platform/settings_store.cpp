#include "platform/settings_store.h"

#include <QDir>
#include <QFile>

#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quillet {

namespace {

QString EnvFolder(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Percent-encodes '%', control characters, the characters in `special`
// anywhere, the characters in `lead` at the start, and a space at either end
// (which an editor would lose without anyone noticing).
QString Escape(const QString& text, QStringView special, QStringView lead) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool edge_space = c == QLatin1Char(' ') && (i == 0 || i == text.size() - 1);
    if (c == QLatin1Char('%') || c.unicode() < 0x20 || c.unicode() == 0x7f || special.contains(c) ||
        (i == 0 && lead.contains(c)) || edge_space) {
      out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

QString Unescape(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += QChar(ushort(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const QStringView kKeySpecial = u"]";
const QStringView kNameSpecial = u"=";
const QStringView kNameLead = u"[;#";

}  // namespace

QString SettingsFolder(RegistryRoot root) {
  if (root == RegistryRoot::LocalMachine) {
    const QString dir = EnvFolder("QUILLET_MACHINE_CONFIG_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/xdg/quillet") : dir;
  }
  const QString dir = EnvFolder("QUILLET_USER_CONFIG_DIR");
  if (!dir.isEmpty()) return dir;
  const QString xdg = EnvFolder("XDG_CONFIG_HOME");
  if (!xdg.isEmpty()) return xdg + QStringLiteral("/quillet");
  return QDir::homePath() + QStringLiteral("/.config/quillet");
}

QString SettingsFilePath(RegistryRoot root) { return SettingsFolder(root) + QStringLiteral("/settings.ini"); }

// ---------------------------------------------------------------- document

QString SettingsDocument::NormalizeKey(const QString& key) {
  return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

SettingsDocument::Section* SettingsDocument::FindSection(const QString& normalized) {
  for (Section& s : sections_) {
    if (Same(s.key, normalized)) return &s;
  }
  return nullptr;
}

const SettingsDocument::Section* SettingsDocument::FindSection(const QString& normalized) const {
  return const_cast<SettingsDocument*>(this)->FindSection(normalized);
}

SettingsDocument SettingsDocument::Parse(const QByteArray& bytes) {
  SettingsDocument doc;
  Section* current = nullptr;
  const QString text = QString::fromUtf8(bytes);
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString key = NormalizeKey(Unescape(line.mid(1, line.size() - 2)));
      doc.EnsureKey(key);
      current = doc.FindSection(key);
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || !current) continue;
    const QString name = Unescape(line.left(eq));
    const QString value = Unescape(line.mid(eq + 1));
    // A name given twice: the later line wins, as it would for a reader
    // going through the file in order.
    bool found = false;
    for (Item& item : current->items) {
      if (Same(item.name, name)) {
        item.value = value;
        found = true;
        break;
      }
    }
    if (!found) current->items.push_back(Item{name, value});
  }
  return doc;
}

QByteArray SettingsDocument::Serialize() const {
  QString out;
  bool first = true;
  for (const Section& s : sections_) {
    if (!first) out += QLatin1Char('\n');
    first = false;
    out += QLatin1Char('[') + Escape(s.key, kKeySpecial, {}) + QStringLiteral("]\n");
    for (const Item& item : s.items) {
      out += Escape(item.name, kNameSpecial, kNameLead) + QLatin1Char('=') + Escape(item.value, {}, {}) +
             QLatin1Char('\n');
    }
  }
  return out.toUtf8();
}

bool SettingsDocument::HasKey(const QString& key) const { return FindSection(NormalizeKey(key)) != nullptr; }

std::optional<QString> SettingsDocument::Value(const QString& key, const QString& name) const {
  const Section* s = FindSection(NormalizeKey(key));
  if (!s) return std::nullopt;
  for (const Item& item : s->items) {
    if (Same(item.name, name)) return item.value;
  }
  return std::nullopt;
}

QStringList SettingsDocument::ValueNames(const QString& key) const {
  QStringList names;
  if (const Section* s = FindSection(NormalizeKey(key))) {
    for (const Item& item : s->items) names << item.name;
  }
  return names;
}

QStringList SettingsDocument::Keys() const {
  QStringList keys;
  for (const Section& s : sections_) keys << s.key;
  return keys;
}

bool SettingsDocument::EnsureKey(const QString& key) {
  const QString normalized = NormalizeKey(key);
  if (FindSection(normalized)) return false;
  sections_.push_back(Section{normalized, {}});
  return true;
}

bool SettingsDocument::SetValue(const QString& key, const QString& name, const QString& value) {
  const bool created = EnsureKey(key);
  Section* s = FindSection(NormalizeKey(key));
  for (Item& item : s->items) {
    if (Same(item.name, name)) {
      if (item.value == value) return created;
      item.value = value;  // the name keeps the case it was first given
      return true;
    }
  }
  s->items.push_back(Item{name, value});
  return true;
}

bool SettingsDocument::RemoveValue(const QString& key, const QString& name) {
  Section* s = FindSection(NormalizeKey(key));
  if (!s) return false;
  for (auto it = s->items.begin(); it != s->items.end(); ++it) {
    if (Same(it->name, name)) {
      s->items.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// Serialises writers across processes. The kernel drops the lock when its
// holder dies, so a writer killed half-way never blocks the next one (a lock
// file that merely exists would, until it counted as stale).
class WriterLock {
 public:
  explicit WriterLock(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  bool TryLock(std::chrono::milliseconds wait) {
    if (fd_ < 0) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------- files

SettingsDocument ReadSettings(RegistryRoot root) {
  QFile file(SettingsFilePath(root));
  if (!file.open(QIODevice::ReadOnly)) return SettingsDocument();
  return SettingsDocument::Parse(file.readAll());
}

bool UpdateSettings(RegistryRoot root, const std::function<bool(SettingsDocument&)>& change) {
  const QString folder = SettingsFolder(root);
  if (!QDir().mkpath(folder)) return false;
  const QString path = SettingsFilePath(root);

  WriterLock lock(path + QStringLiteral(".lock"));
  if (!lock.TryLock(std::chrono::milliseconds(5000))) return false;

  SettingsDocument doc;
  {
    QFile file(path);
    if (file.exists()) {
      // A file that exists but cannot be read must not be replaced by one
      // holding only the new value.
      if (!file.open(QIODevice::ReadOnly)) return false;
      doc = SettingsDocument::Parse(file.readAll());
    }
  }
  if (!change(doc)) return true;

  return ReplaceFile(path, doc.Serialize(), nullptr);
}

}  // namespace quillet
