#pragma once
// One-line access to text values of the settings store (settings_store.h),
// in the registry's terms: a root, a backslash key path and a value name.
// Nothing here reports a failure: a missing key or value reads as empty text
// and lists as nothing, and a root that cannot be written is skipped.

#include <QString>
#include <QStringList>

#include "platform/settings_store.h"

namespace quillet {

// The value as text; empty when the key or the value is missing.
QString ReadRegistryText(RegistryRoot root, const QString& key, const QString& name);

// Stores `value` under `name`, creating the key when missing. Returns false
// when the root cannot be written (nothing is then written); callers that
// follow the registry's rule simply ignore it.
bool WriteRegistryText(RegistryRoot root, const QString& key, const QString& name, const QString& value);

// Removes the value (a missing one is no error), creating the key when
// missing. Returns false when the root cannot be written.
bool DeleteRegistryValue(RegistryRoot root, const QString& key, const QString& name);

// The value, or, when it is missing or empty, `default_value`, which is then
// also written back (when the root can be written).
QString ReadRegistryTextDefault(RegistryRoot root, const QString& key, const QString& name,
                                const QString& default_value);

// Replaces `list` with the value names of the key, in stored order (first
// written first); empties it when the key is missing.
void ListRegistryValueNames(RegistryRoot root, const QString& key, QStringList& list);
QStringList ListRegistryValueNames(RegistryRoot root, const QString& key);

}  // namespace quillet
