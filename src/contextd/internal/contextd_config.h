#pragma once
// The context manager's configuration: one JSON object, unknown keys refused.
//   {"passcodes": {"<application label>": "<hash of its passcode>"},
//    "surveyTimeoutMs": 3000, "changeTimeoutMs": 30000}
// A participant whose label has a passcode here must give it to join; the
// hashes are those of wire/secret_hash.h (quillet-contextd --hash-passcode
// makes them), so the file never holds a passcode itself. There is no built-in
// passcode.

#include <QHash>
#include <QString>

namespace quillet::contextd {

struct ContextdSettings {
  // Application label -> salted hash of its passcode.
  QHash<QString, QString> passcodeHashes;
  // How long the survey of a change waits for the participants' answers.
  int surveyTimeoutMs = 3000;
  // A change started and not ended within this time is dropped, so that a
  // participant that went quiet cannot hold the context.
  int changeTimeoutMs = 30000;
};

// Reads `json`; false with a reason naming the key when it is not a valid
// configuration.
bool ParseContextdSettings(const QByteArray& json, ContextdSettings* settings, QString* why);

// The file read when no --config is given: contextd.json in the user's
// settings folder (platform/settings_store.h). Its absence is no error.
QString DefaultContextdConfigPath();

}  // namespace quillet::contextd
