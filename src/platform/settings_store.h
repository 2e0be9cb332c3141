#pragma once
// The settings store that stands where a registry would: two roots (machine
// wide, current user), one INI file each, keys named by backslash paths such
// as "Software\Tamsel\Broker\Servers", all values text.
//
// Files: <folder>/settings.ini, where the folder is
//   machine: $QUILLET_MACHINE_CONFIG_DIR, else /etc/xdg/quillet
//   user:    $QUILLET_USER_CONFIG_DIR, else $XDG_CONFIG_HOME/quillet,
//            else ~/.config/quillet
// looked at again on every call (its size, time and identity), so changes by
// other programs show at once; a file that did not change is not read again.
//
// Names: key paths and value names are looked up without regard to case,
// as a registry does, and keep the case they were first written with. Empty
// path components are dropped ("\A\\B\" is "A\B").
//
// Writes replace the file safely (file_replace.h: a new file flushed and
// renamed over the old one; a full disk keeps the old one) and
// serialised between processes by a lock file beside the store, so a crash
// half-way never loses or mangles what was stored before. A root that cannot
// be written (no folder, no rights) is skipped: the write reports false and
// nothing changes.
//
// File layout, plain enough to write by hand:
//   [Software\Tamsel\Broker]
//   Server=localhost
//   ListenerPort=9200
// Lines starting with ';' or '#' and lines that are neither a section nor
// contain '=' are ignored (and not kept when the file is rewritten). In names
// and values '%' and the characters the layout would misread are written as
// %XX (for example '=' in a name, a line break, a leading or trailing space);
// a '%' not followed by two hex digits is read as itself.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillet {

enum class RegistryRoot { LocalMachine, CurrentUser };

// The folder and the file of a root's store.
QString SettingsFolder(RegistryRoot root);
QString SettingsFilePath(RegistryRoot root);

// The parsed content of one store file.
class SettingsDocument {
 public:
  static SettingsDocument Parse(const QByteArray& bytes);
  QByteArray Serialize() const;

  bool HasKey(const QString& key) const;
  std::optional<QString> Value(const QString& key, const QString& name) const;
  // Value names of a key in stored order; empty for a missing key.
  QStringList ValueNames(const QString& key) const;
  // Keys in stored order.
  QStringList Keys() const;

  // Each returns true when the document changed.
  bool EnsureKey(const QString& key);
  bool SetValue(const QString& key, const QString& name, const QString& value);
  bool RemoveValue(const QString& key, const QString& name);

  // "A\\B\" -> "A\B".
  static QString NormalizeKey(const QString& key);

 private:
  struct Item {
    QString name;
    QString value;
  };
  struct Section {
    QString key;
    std::vector<Item> items;
  };
  Section* FindSection(const QString& normalized);
  const Section* FindSection(const QString& normalized) const;

  std::vector<Section> sections_;
};

// The store of a root as it is on disk; empty when the file is missing or
// cannot be read. Shared and not to be changed: an unchanged file is read
// once, not at every look-up.
std::shared_ptr<const SettingsDocument> ReadSettings(RegistryRoot root);

// Reads the root's file under its lock, lets `change` edit it, and writes it
// back atomically when `change` returns true. False when the root cannot be
// written (folder, lock or file), leaving the stored file as it was.
bool UpdateSettings(RegistryRoot root, const std::function<bool(SettingsDocument&)>& change);

}  // namespace quillet
