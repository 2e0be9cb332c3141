#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtDebug>

#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <memory>
#include <optional>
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
      // The first % is literal and %1 takes two hex digits: '=' becomes %3D and a line feed %0A.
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
    // Both digits must lie within the text. A % without two hex digits after it stays as typed, so
    // a hand-written 100% reads as 100%. Decoded text is not looked at again: %2541 gives %41.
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

// Blanks and tabs at both ends: the layout's, not the text's. Other spaces
// (no-break and the like) are text and stay.
QStringView TrimBlanks(QStringView text) {
  auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v'; };
  while (!text.isEmpty() && blank(text.front())) text = text.mid(1);
  while (!text.isEmpty() && blank(text.back())) text.chop(1);
  return text;
}

const QStringView kKeySpecial = u"]";
const QStringView kNameSpecial = u"=";
// At the start of a name these could make Parse take the line for a key or a comment.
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

// Expects a key already normalised. The pointer leads into sections_, so it has to be looked up
// again after a section is added.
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
  // Look-ups by folded name while reading, so that a file of many values
  // reads in one pass.
  QHash<QString, size_t> sectionAt;
  QHash<QString, size_t> itemAt;  // of the current section
  Section* current = nullptr;
  const QString text = QString::fromUtf8(bytes);
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    // Blanks around a line, a section name, a value name and a value are the
    // layout's, as people write INI files; blanks meant as part of a name or
    // value are written %20.
    line = TrimBlanks(line);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString key = NormalizeKey(Unescape(TrimBlanks(line.mid(1, line.size() - 2))));
      const QString folded = key.toCaseFolded();
      auto found = sectionAt.constFind(folded);
      if (found == sectionAt.constEnd()) {
        found = sectionAt.insert(folded, doc.sections_.size());
        doc.sections_.push_back(Section{key, {}});
      }
      current = &doc.sections_[*found];
      itemAt.clear();
      for (size_t i = 0; i < current->items.size(); ++i) itemAt.insert(current->items[i].name.toCaseFolded(), i);
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || !current) continue;
    const QString name = Unescape(TrimBlanks(line.left(eq)));
    const QString value = Unescape(TrimBlanks(line.mid(eq + 1)));
    // A name given twice: the later line wins, as it would for a reader
    // going through the file in order.
    const QString folded = name.toCaseFolded();
    if (auto at = itemAt.constFind(folded); at != itemAt.constEnd()) {
      current->items[*at].value = value;
    } else {
      itemAt.insert(folded, current->items.size());
      current->items.push_back(Item{name, value});
    }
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
      // An equal value is no change, so UpdateSettings leaves the file untouched.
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
  // The lock file is created when missing and left in place afterwards. O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile, which would otherwise go on holding the lock.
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
    // Polled with a growing pause, so that many writers do not spin.
    std::chrono::milliseconds pause(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------- files

namespace {

// The file as last read, kept while it stays the same file with the same
// size and time: a look-up then reads nothing. A replaced file (a rename) is
// another file, and an edit in place changes its time.
struct CachedRead {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  std::shared_ptr<const SettingsDocument> doc;
};

std::mutex cacheMutex;
QHash<QString, CachedRead>& Cache() {
  static QHash<QString, CachedRead> cache;
  return cache;
}

bool SameFile(const CachedRead& c, const struct stat& st) {
  return c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size &&
         c.modified.tv_sec == st.st_mtim.tv_sec && c.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The file's content; null when it exists but cannot be read.
std::shared_ptr<const SettingsDocument> ReadFile(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::make_shared<const SettingsDocument>();
  {
    std::lock_guard lock(cacheMutex);
    auto it = Cache().constFind(path);
    if (it != Cache().constEnd() && SameFile(*it, st)) return it->doc;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  // Taken from the open file, so that what is kept matches what was read.
  struct stat opened {};
  if (::fstat(file.handle(), &opened) != 0) opened = st;
  CachedRead read{opened.st_dev, opened.st_ino, opened.st_size, opened.st_mtim,
                  std::make_shared<const SettingsDocument>(SettingsDocument::Parse(file.readAll()))};
  std::lock_guard lock(cacheMutex);
  Cache().insert(path, read);
  return read.doc;
}

// A folder or file of the user's settings that belongs to someone else
// (a program once run with sudo, a shared home) is not written: what was
// saved there would be theirs. Said once for each place.
bool OwnedByAnother(RegistryRoot root, const QString& folder, const QString& path) {
  if (root != RegistryRoot::CurrentUser) return false;
  static std::mutex warnedMutex;
  static QSet<QString> warned;
  for (const QString& place : {folder, path}) {
    struct stat st {};
    if (::stat(QFile::encodeName(place).constData(), &st) != 0 || st.st_uid == ::geteuid()) continue;
    std::lock_guard lock(warnedMutex);
    if (!warned.contains(place)) {
      warned.insert(place);
      qWarning().noquote() << QStringLiteral("quillet: %1 belongs to user %2, not to you (user %3); settings are not saved there")
                                  .arg(place)
                                  .arg(st.st_uid)
                                  .arg(::geteuid());
    }
    return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const SettingsDocument> ReadSettings(RegistryRoot root) {
  std::shared_ptr<const SettingsDocument> doc = ReadFile(SettingsFilePath(root));
  return doc ? doc : std::make_shared<const SettingsDocument>();
}

bool UpdateSettings(RegistryRoot root, const std::function<bool(SettingsDocument&)>& change) {
  const QString folder = SettingsFolder(root);
  if (!QDir().mkpath(folder)) return false;
  const QString path = SettingsFilePath(root);
  if (OwnedByAnother(root, folder, path)) return false;

  // Writers wait their turn; a writer only holds the lock while it reads,
  // changes and replaces the file, so a long wait means something is wrong.
  WriterLock lock(path + QStringLiteral(".lock"));
  if (!lock.TryLock(std::chrono::seconds(30))) return false;

  // A file that exists but cannot be read must not be replaced by one
  // holding only the new value.
  const std::shared_ptr<const SettingsDocument> stored = ReadFile(path);
  if (!stored) return false;
  SettingsDocument doc = *stored;
  if (!change(doc)) return true;
  return ReplaceFile(path, doc.Serialize(), nullptr);
}

}  // namespace quillet
