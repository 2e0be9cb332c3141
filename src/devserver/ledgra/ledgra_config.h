#pragma once
// Reading the "ledgra" config section and the data file into LedgraData, and
// writing entries back as JSON. Every failure names its place in the JSON
// ("ledgra.files[0].fields[2].type") and the reason.

#include "devserver/ledgra/ledgra_model.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace quillet::devserver {

// Definitions and seed entries of `section`'s "files"; `dataFile` receives
// the section's "dataFile" text (empty when absent).
bool ParseLedgraSection(const QJsonValue& section, LedgraData* data, QString* dataFile,
                        QString* error);

// A data file's entries ({"files": [{"number", "records"}]}): they replace
// the entries of each top-level file named. `where` names the file in errors.
bool ParseLedgraDataFile(const QJsonObject& root, const QString& where, LedgraData* data,
                         QString* error);

// The entries of every top-level file, in the data file's form.
QJsonObject LedgraDataToJson(const LedgraData& data);

}  // namespace quillet::devserver
