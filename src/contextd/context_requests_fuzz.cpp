// Fuzzes what the context manager reads from outside: its configuration file
// (contextd.json) and the texts of the requests it is sent (application
// labels, notification filters, server names, proposed items). Any input is
// taken or refused with a reason; what is taken keeps the rules the manager
// relies on, and any text made safe for the log holds no control or layout
// character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QDir>

#include "contextd/internal/context_requests.h"
#include "contextd/internal/contextd_config.h"
#include "platform/safe_text.h"

namespace {

using namespace quillet;
using namespace quillet::contextd;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Unsafe(QChar c) {
  const char16_t u = c.unicode();
  return (u < 0x20 && u != u'\t') || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e) ||
         (u >= 0x2066 && u <= 0x2069) || u == 0x2028 || u == 0x2029;
}

void Config(const QByteArray& json) {
  ContextdSettings s;
  QString why;
  if (!ParseContextdSettings(json, &s, &why)) {
    Check(!why.isEmpty());
    return;
  }
  for (auto it = s.passcodeHashes.begin(); it != s.passcodeHashes.end(); ++it)
    Check(LabelKey(it.key()) == it.key() && !it.key().isEmpty());
  for (const QString& program : s.signOnPrograms) Check(QDir::isAbsolutePath(program));
}

void Join(const QStringList& fields) {
  const QString label = fields.value(0);
  if (CheckLabel(label).isEmpty()) {
    Check(label.size() <= kMaxLabel && !LabelKey(label).isEmpty());
    Check(LabelKey(LabelKey(label)) == LabelKey(label));
  }
  for (const QString& text : fields)
    for (QChar c : SafeText(text)) Check(!Unsafe(c));
  if (const std::optional<QStringList> filter = ParseFilter(fields.value(1)))
    for (const QString& subject : *filter) Check(subject == u"*" || subject == subject.toLower());
  if (CheckServer(fields.value(2)).isEmpty())
    Check(fields.value(2).contains(QLatin1Char(':')) && fields.value(2).size() <= kMaxServer);
}

void Items(const QStringList& fields) {
  QMap<QString, QString> items;
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) items.insert(fields[i], fields[i + 1]);
  if (!CheckItems(items).isEmpty()) return;
  Check(items.size() <= kMaxItemsPerChange);
  for (auto it = items.begin(); it != items.end(); ++it) {
    Check(it.key().contains(QLatin1Char('.')) && it.key().size() <= kMaxItemName);
    Check(it.value().size() <= kMaxItemValue);
    Check(!Subject(it.key()).isEmpty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const QByteArray data(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1));
  const QStringList fields = QString::fromUtf8(data).split(QChar(u'\0'));
  switch (bytes[0] % 3) {
    case 0:
      Config(data);
      break;
    case 1:
      Join(fields);
      break;
    default:
      Items(fields);
      break;
  }
  return 0;
}
