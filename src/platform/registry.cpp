/*
 * Maps registry-style calls onto the settings document: reads take a snapshot from ReadSettings,
 * and changes run as a callback inside UpdateSettings, whose result tells whether the file must be
 * written.
 */
#include "platform/registry.h"

namespace quillet {

QString ReadRegistryText(RegistryRoot root, const QString& key, const QString& name) {
  return ReadSettings(root)->Value(key, name).value_or(QString());
}

bool WriteRegistryText(RegistryRoot root, const QString& key, const QString& name, const QString& value) {
  return UpdateSettings(root, [&](SettingsDocument& doc) { return doc.SetValue(key, name, value); });
}

bool DeleteRegistryValue(RegistryRoot root, const QString& key, const QString& name) {
  return UpdateSettings(root, [&](SettingsDocument& doc) {
    // Kept apart from the removal so both steps run; a newly made key alone is reason enough to
    // write.
    const bool created = doc.EnsureKey(key);
    return doc.RemoveValue(key, name) || created;
  });
}

QString ReadRegistryTextDefault(RegistryRoot root, const QString& key, const QString& name,
                                const QString& default_value) {
  const QString v = ReadRegistryText(root, key, name);
  // Stored empty text counts as missing. The write's result is dropped, so an unwritable root
  // still yields the default.
  if (!v.isEmpty()) return v;
  WriteRegistryText(root, key, name, default_value);
  return default_value;
}

void ListRegistryValueNames(RegistryRoot root, const QString& key, QStringList& list) {
  list = ReadSettings(root)->ValueNames(key);
}

QStringList ListRegistryValueNames(RegistryRoot root, const QString& key) {
  return ReadSettings(root)->ValueNames(key);
}

}  // namespace quillet
