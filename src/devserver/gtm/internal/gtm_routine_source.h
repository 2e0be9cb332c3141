#pragma once
// Reading an M routine's source the way the GT.M engine lists it: M names, the
// routine's description (the comment of its first line) and its test tags
// (labels whose line comment begins with "test:"), in source order. Pure text
// work: nothing here runs M.

#include <QByteArray>
#include <QList>
#include <QHash>
#include <QString>

namespace quillet::devserver {

// A routine name GT.M accepts: "%" or a letter, then letters and digits, at
// most 31 characters. Case matters.
bool IsMRoutineName(const QString& name);

// A label name: a routine-name-like name or a run of digits, at most 31
// characters.
bool IsMLabel(const QString& name);

// The source file name of a routine: "%" becomes "_", as GT.M looks it up.
QString RoutineFileName(const QString& routine);

// M strings are bytes; text that is valid UTF-8 is read as UTF-8, anything
// else as Windows-1252, so no byte is lost.
QString DecodeMText(const QByteArray& bytes);

struct SourceTag {
  QString label;
  QString description;  // the comment after "test:", trimmed
};

struct RoutineSource {
  QString description;     // comment of the first line, trimmed
  QList<SourceTag> tags;   // in source order
  // Every label of the routine, the first line's too, with the line it is on
  // (counted from 0; a label defined twice counts where it is first).
  QHash<QString, int> labels;
  // The lines that hold something to run (commands, or a formal list),
  // counted from 1, ascending: what line coverage counts.
  QList<int> codeLines;
  bool HasLabel(const QString& label) const { return labels.contains(label); }
};

RoutineSource ParseRoutineSource(const QString& text);

}  // namespace quillet::devserver
