/*
 * Works through text one UTF-16 unit at a time and replaces the units that the destination would
 * act on or could not carry. SafeText first scans for such a unit and returns the text itself when
 * there is none; SafeLines applies it line by line. The two JSON functions use escapes that a JSON
 * parser turns back into the same characters.
 */
#include "platform/safe_text.h"

#include <QStringList>

namespace quillet {

namespace {

bool IsControl(char16_t u) { return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0); }

// Characters that reorder the text around them or end a line in Unicode.
bool IsLayoutChar(char16_t u) {
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
         u == 0x061C || u == 0x2028 || u == 0x2029;
}

void AppendHex(QString& out, char16_t u) {
  static const char kHex[] = "0123456789abcdef";
  if (u < 0x100) {
    out += QLatin1String("\\x");
    out += QLatin1Char(kHex[u >> 4]);
    out += QLatin1Char(kHex[u & 15]);
  } else {
    out += QLatin1String("\\u{");
    out += QString::number(uint(u), 16);
    out += QLatin1Char('}');
  }
}

// Must refuse every character that the loops in XmlSafe and SafeText replace, or that character
// would pass unchanged. For XML it also refuses valid surrogate pairs, which XmlSafe then copies
// as they are.
bool NeedsNothing(const QString& text, TextPlace place) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F) continue;
    if (place == TextPlace::kXml) {
      if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') return false;
      if (u == 0xFFFE || u == 0xFFFF || c.isSurrogate()) return false;
    } else if ((IsControl(u) && u != u'\t') || IsLayoutChar(u)) {
      return false;
    }
  }
  return true;
}

QString XmlSafe(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const char16_t u = c.unicode();
    // A complete pair is copied and the index moved past its low half; a half without its partner
    // falls to the next branch.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
    } else if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF ||
               c.isSurrogate()) {
      out += QChar(0xFFFD);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QString SafeText(const QString& text, TextPlace place) {
  // Nearly all text needs nothing: hand it back without a copy.
  if (NeedsNothing(text, place)) return text;
  if (place == TextPlace::kXml) return XmlSafe(text);
  QString out;
  out.reserve(text.size() + 16);
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((IsControl(u) && u != u'\t') || IsLayoutChar(u)) AppendHex(out, u);
    else out += c;
  }
  return out;
}

QString SafeLines(const QString& text) {
  QString normal = text;
  // CR LF goes first, or it would turn into two line breaks. Splitting comes before SafeText,
  // which would escape the LF as \x0a.
  normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
  QStringList lines = normal.split(u'\n');
  for (QString& line : lines) line = SafeText(line);
  return lines.join(u'\n');
}

QString SafeJsonText(const QString& json) {
  static const char kHex[] = "0123456789abcdef";
  QString out;
  out.reserve(json.size());
  for (QChar c : json) {
    const char16_t u = c.unicode();
    // Characters below 0x20 are left alone, since line breaks and tabs may stand between the
    // tokens of the JSON.
    if ((u >= 0x7F && u < 0xA0) || IsLayoutChar(u)) {
      out += QLatin1String("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(kHex[(u >> shift) & 15]);
    } else {
      out += c;
    }
  }
  return out;
}

QString JsonString(const QString& text) {
  static const char kHex[] = "0123456789abcdef";
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'"': out += QLatin1String("\\\""); continue;
      case u'\\': out += QLatin1String("\\\\"); continue;
      case u'\n': out += QLatin1String("\\n"); continue;
      case u'\r': out += QLatin1String("\\r"); continue;
      case u'\t': out += QLatin1String("\\t"); continue;
      default: break;
    }
    if (IsControl(u) || IsLayoutChar(u) || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
      out += QLatin1String("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(kHex[(u >> shift) & 15]);
    } else {
      out += c;
    }
  }
  out += u'"';
  return out;
}

}  // namespace quillet
