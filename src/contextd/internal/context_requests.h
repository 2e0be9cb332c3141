#pragma once
// What the context manager reads from a request, checked before anything is
// done with it: application labels and the one rule by which two labels are
// the same, notification filters, proposed items and server names. Pure
// functions, no bus: the manager and its fuzz harness share them.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillet::contextd {

inline constexpr int kMaxLabel = 128;
inline constexpr int kMaxPasscode = 1024;
inline constexpr int kMaxItemName = 256;
inline constexpr int kMaxItemValue = 65536;
inline constexpr int kMaxItemsPerChange = 256;
inline constexpr int kMaxContextItems = 1024;
inline constexpr int kMaxAnswer = 512;
inline constexpr int kMaxServer = 300;

// Empty when `label` may name a participant, else what is wrong with it.
QString CheckLabel(const QString& label);

// The form under which labels are compared and passcodes looked up: blanks
// at either end dropped, letter case folded. "BrokerLoginModule#",
// "brokerloginmodule#" and "BrokerLoginModule# " are one label.
QString LabelKey(const QString& label);

// The subject of an item name: the part before its first ".", lower case.
QString Subject(const QString& itemName);

// The filter as subjects ("*" for all, none for an empty filter), or nullopt.
std::optional<QStringList> ParseFilter(const QString& filter);

// Empty when every item may go into the context, else what is wrong.
QString CheckItems(const QMap<QString, QString>& items);

// Empty when `server` names a server as "host:port", else what is wrong.
QString CheckServer(const QString& server);

}  // namespace quillet::contextd
