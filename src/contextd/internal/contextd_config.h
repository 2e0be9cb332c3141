#pragma once
// The context manager's configuration: one JSON object, unknown keys refused.
//   {"passcodes": {"<application label>": "<hash of its passcode>"},
//    "signOnPrograms": ["/usr/bin/quillet"],
//    "surveyTimeoutMs": 3000, "changeTimeoutMs": 30000}
// A participant whose label has a passcode here must give it to join (labels
// compared as LabelKey says); the hashes are those of wire/secret_hash.h
// (quillet-contextd --hash-passcode makes them), so the file never holds a
// passcode itself. There is no built-in passcode. Only the programs of
// signOnPrograms (absolute paths; by default quillet beside quillet-contextd)
// may ask for a sign-on token.

#include <QHash>
#include <QString>
#include <QStringList>

namespace quillet::contextd {

struct ContextdSettings {
  // LabelKey of an application label -> salted hash of its passcode.
  QHash<QString, QString> passcodeHashes;
  // The executables that may ask for a sign-on token; empty: DefaultSignOnPrograms().
  QStringList signOnPrograms;
  // How long the survey of a change waits for the participants' answers.
  int surveyTimeoutMs = 3000;
  // A change started and not ended within this time is dropped, so that a
  // participant that went quiet cannot hold the context.
  int changeTimeoutMs = 30000;
};

// Reads `json`; false with a reason naming the key when it is not a valid
// configuration.
bool ParseContextdSettings(const QByteArray& json, ContextdSettings* settings, QString* why);

// quillet beside this program.
QStringList DefaultSignOnPrograms();

// The file read when no --config is given: contextd.json in the user's
// settings folder (platform/settings_store.h). Its absence is no error.
QString DefaultContextdConfigPath();

}  // namespace quillet::contextd
