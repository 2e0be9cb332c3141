#pragma once
// Text that came from outside (a server's reply, a routine under test, a
// client's request) made safe for the place it goes, so that it is shown and
// never acted on: it cannot move a terminal's cursor, retitle or clear it,
// start a new TAP or report line, break an XML or JSON document, or turn a
// label into rich text. Every place that shows such text goes through here.
//
// The escapes are visible and short: \xNN for a control character (C0, DEL,
// C1) and \u{NNNN} for the characters that reorder or break lines in Unicode
// (bidirectional overrides and isolates, the line and paragraph separators).
// A backslash stays as it is: the escapes are for reading, not for undoing.

#include <QString>

namespace quillet {

enum class TextPlace {
  // One line of a terminal, of TAP or text output, of a log, or of a
  // widget's label, tree or list item: every control character but TAB
  // escaped, line breaks too.
  kLine,
  // XML 1.0 text and attribute values: the characters XML 1.0 cannot carry
  // even escaped become U+FFFD; TAB, LF and CR stay. The XML writer escapes
  // the markup characters.
  kXml,
};

QString SafeText(const QString& text, TextPlace place = TextPlace::kLine);

// Text of several lines (CR LF, CR or LF between them, as the broker's
// messages have them): each line made safe, joined by LF.
QString SafeLines(const QString& text);

// The text as a JSON string, quotes included: the escapes JSON needs, and
// \uNNNN for every other control character and those of SafeText's list.
QString JsonString(const QString& text);

// A JSON text already written by a serialiser that escapes only what JSON
// requires: the other characters of JsonString's list, which can stand only
// inside its strings, as \uNNNN too.
QString SafeJsonText(const QString& json);

}  // namespace quillet
