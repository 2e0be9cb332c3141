#include "platform/safe_text.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>


namespace quillet {
namespace {

// The text with every character outside printable ASCII as U+NNNN, so that a
// failure shows which one differs.
std::string Shown(const QString& text) {
  std::string out;
  for (QChar c : text) {
    // Works on UTF-16 units, so a character above U+FFFF shows as its two surrogates.
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F) out += char(u);
    else out += "<U+" + QString::number(uint(u), 16).toStdString() + ">";
  }
  return out;
}

// What a routine under test can put in a tag name or a failure message to act
// on a terminal or a report instead of being shown.
const QString kHostile = QStringLiteral("a\x1b]0;owned\x07" "b\x1b[2J\x1b[1A\rok 2 - fake\nc\x9b" "31m\x7f") +
                         QChar(0x202E) + QStringLiteral("d\te\\f");

TEST(SafeText, ShowsWhatWouldActOnTheTerminal) {
  struct Case {
    const char* what;
    QString text;
    QString line;
  };
  const Case cases[] = {
      {"plain text is handed back", "T1^ZZUTX - first test", "T1^ZZUTX - first test"},
      {"tab and backslash stay", "a\tb\\c", "a\tb\\c"},
      {"escape sequences, title, bell, line breaks, C1 and bidi override", kHostile,
       QStringLiteral("a\\x1b]0;owned\\x07b\\x1b[2J\\x1b[1A\\x0dok 2 - fake\\x0ac\\x9b31m\\x7f\\u{202e}d\te\\f")},
      {"letters of the upper half stay", QStringLiteral("caf\u00e9 \u20ac"), QStringLiteral("caf\u00e9 \u20ac")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shown(SafeText(c.text)), Shown(c.line));
  }
  // CR LF, CR and LF each end one line, and the ESC before the lone CR is escaped within its line.
  EXPECT_EQ(Shown(SafeLines("one\r\ntwo\x1b\rthree\nfour")), Shown(QString("one\ntwo\\x1b\nthree\nfour")));
}

// A layout character alone in plain text (nothing else to escape) still
// cannot reorder what is shown: a failing line made to read as passing.
TEST(SafeText, LayoutCharactersAreShownInEveryPlace) {
  for (char16_t u : {char16_t(0x202E), char16_t(0x2066), char16_t(0x2067), char16_t(0x2068), char16_t(0x2069)}) {
    const QString hex = QString::number(uint(u), 16);
    SCOPED_TRACE(hex.toStdString());
    const QString text = QStringLiteral("ok ") + QChar(u) + QStringLiteral("LIAF");
    EXPECT_EQ(Shown(SafeText(text)), Shown("ok \\u{" + hex + "}LIAF"));
    EXPECT_EQ(Shown(SafeLines(text + "\n" + text)), Shown("ok \\u{" + hex + "}LIAF\nok \\u{" + hex + "}LIAF"));
    EXPECT_EQ(Shown(JsonString(text)), Shown("\"ok \\u" + hex + "LIAF\""));
    EXPECT_EQ(Shown(SafeJsonText("{\"m\":\"" + text + "\"}")), Shown("{\"m\":\"ok \\u" + hex + "LIAF\"}"));
  }
}

TEST(SafeText, XmlKeepsOnlyWhatXml10Carries) {
  // U+D800 is followed by 'e' and not by a low surrogate, so it counts as unpaired and becomes
  // U+FFFD; the pair at the end stays.
  const QString text = QStringLiteral("a\x01\x1b\tb\nc\rd") + QChar(0xFFFE) + QChar(0xD800) + u'e' +
                       QString::fromUcs4(U"\U0001F600");
  EXPECT_EQ(Shown(SafeText(text, TextPlace::kXml)),
            Shown(QStringLiteral("a\uFFFD\uFFFD\tb\nc\rd\uFFFD\uFFFDe") + QString::fromUcs4(U"\U0001F600")));
}

TEST(SafeText, JsonStringsReadBackAsTheText) {
  const QString texts[] = {kHostile, "", "quote \" and \\", QStringLiteral("caf\u00e9")};
  for (const QString& t : texts) {
    // Wrapped in an array because QJsonDocument accepts only an array or an object at the top
    // level.
    const QString json = QStringLiteral("[") + JsonString(t) + QStringLiteral("]");
    for (QChar c : json) EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) << Shown(json);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << Shown(json);
    EXPECT_EQ(Shown(doc.array()[0].toString()), Shown(t));
  }
}

TEST(SafeText, SerialisedJsonGetsTheRestEscaped) {
  // The \n is already an escape in this JSON. It must stay a single one and read back as a line
  // feed, so backslashes are not escaped again.
  const QString json = QStringLiteral("{\"m\":\"a\u009b31m\u007f") + QChar(0x202E) + QStringLiteral("b\\n\"}");
  EXPECT_EQ(Shown(SafeJsonText(json)), Shown(QString("{\"m\":\"a\\u009b31m\\u007f\\u202eb\\n\"}")));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(SafeJsonText(json).toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_EQ(Shown(doc.object()["m"].toString()), Shown(QStringLiteral("a\u009b31m\u007f") + QChar(0x202E) + "b\n"));
}

}  // namespace
}  // namespace quillet
