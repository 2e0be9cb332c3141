/*
 * Checks and normalises the text that clients send, without keeping any state between calls. The
 * Check functions return an empty string for acceptable input and otherwise a reason fit for an
 * error reply. LabelKey and Subject produce the forms used for comparison.
 */
#include "contextd/internal/context_requests.h"

#include <QRegularExpression>

namespace quillet::contextd {

QString CheckLabel(const QString& label) {
  if (label.trimmed().isEmpty()) return QStringLiteral("the application label is empty");
  if (label.size() > kMaxLabel)
    return QStringLiteral("the application label is longer than %1 characters").arg(kMaxLabel);
  for (QChar c : label)
    if (!c.isPrint() || c.category() == QChar::Other_Format)
      return QStringLiteral("the application label holds a control or layout character");
  return {};
}

QString LabelKey(const QString& label) { return label.trimmed().toCaseFolded(); }

QString Subject(const QString& itemName) {
  // "User.Id.Logon" gives "user"; a name without a dot is returned whole.
  return itemName.section(QLatin1Char('.'), 0, 0).toLower();
}

std::optional<QStringList> ParseFilter(const QString& filter) {
  static const QRegularExpression subject(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]{0,63}$"));
  QStringList out;
  // A blank filter is valid and selects nothing. An empty part between commas, as in "a,,b",
  // matches neither form below and rejects the whole filter.
  if (filter.trimmed().isEmpty()) return out;
  for (const QString& part : filter.split(QLatin1Char(','))) {
    const QString s = part.trimmed();
    if (s == u"*") {
      out << s;
    } else if (subject.match(s).hasMatch()) {
      out << s.toLower();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

QString CheckItems(const QMap<QString, QString>& items) {
  // At least one dot is required: "user" is refused, "user.id" accepted.
  static const QRegularExpression name(
      QStringLiteral("^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z0-9_#-]+)+$"));
  if (items.size() > kMaxItemsPerChange)
    return QStringLiteral("a change may hold at most %1 items").arg(kMaxItemsPerChange);
  for (auto it = items.begin(); it != items.end(); ++it) {
    // Length is tested first, so an overlong name never reaches the expression.
    if (it.key().size() > kMaxItemName || !name.match(it.key()).hasMatch())
      return QStringLiteral("\"%1\" is not an item name (subject.part.part: letters, digits, "
                            "'_', '-', '#')")
          .arg(it.key().left(kMaxItemName));
    if (it.value().size() > kMaxItemValue)
      return QStringLiteral("the value of %1 is longer than %2 characters")
          .arg(it.key())
          .arg(kMaxItemValue);
  }
  return {};
}

QString CheckServer(const QString& server) {
  // Brackets and colons are allowed before the port, so "[::1]:8080" passes.
  static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._:\\[\\]-]+:[0-9]{1,5}$"));
  if (server.size() > kMaxServer || !form.match(server).hasMatch())
    return QStringLiteral("the server must be named as host:port");
  return {};
}

}  // namespace quillet::contextd
