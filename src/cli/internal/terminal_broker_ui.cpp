/*
 * Answers the broker's questions on a terminal, and without one where that can be done.
 * SelectDivision tries the wanted division first, then the default when nobody can be asked, and
 * otherwise prompts until it gets a valid number or a cancel. An empty string means no choice;
 * where a wanted or default division was lacking, divisionProblem_ says why. Division names are
 * made printable for display only: the string returned holds them as the server sent them.
 */
#include "cli/internal/terminal_broker_ui.h"

#include "cli/internal/terminal.h"
#include "platform/exception.h"
#include "wire/m_text.h"

namespace quillet::cli {

QVector<DivisionChoice> ReadDivisionChoices(const QStringList& divisionLines, int count) {
  if (count < 0) count = divisionLines.value(0).toInt();
  QVector<DivisionChoice> entries;
  for (int i = 1; i <= count && i < divisionLines.size(); ++i) {
    const QString& line = divisionLines.at(i);
    // "12^NORTH CLINIC^501^1" gives the name NORTH CLINIC, the ID 501 and the default mark; the
    // initializer follows the field order name, id, isDefault.
    entries.append({Piece(line, QStringLiteral("^"), 2), Piece(line, QStringLiteral("^"), 3),
                    Piece(line, QStringLiteral("^"), 4) == QLatin1String("1")});
  }
  return entries;
}

namespace {

QString Chosen(const DivisionChoice& c) { return QStringLiteral("(%1) %2").arg(c.id, c.name); }

// "501 NORTH CLINIC, 502 SOUTH CLINIC (default)"
QString Listed(const QVector<DivisionChoice>& entries) {
  QStringList names;
  for (const DivisionChoice& c : entries)
    names << QStringLiteral("%1 %2%3").arg(Printable(c.id), Printable(c.name),
                                           c.isDefault ? QStringLiteral(" (default)") : QString());
  return names.join(QStringLiteral(", "));
}

}  // namespace

QString TerminalBrokerUi::SelectDivision(const QStringList& divisionLines, int divisionCount) {
  const QVector<DivisionChoice> entries = ReadDivisionChoices(divisionLines, divisionCount);
  if (entries.isEmpty()) return {};
  if (!wantedDivision_.isEmpty()) {
    // The ID must match exactly, the name in any case. A wanted division that is not found ends
    // the choice instead of falling back to the default or the prompt.
    for (const DivisionChoice& c : entries)
      if (c.id == wantedDivision_ || c.name.compare(wantedDivision_, Qt::CaseInsensitive) == 0) return Chosen(c);
    divisionProblem_ = QStringLiteral("%1 %2 is not one of this user's divisions: %3")
                           .arg(wantedFrom_, Printable(wantedDivision_), Listed(entries));
    return {};
  }
  if (!StdinIsTerminal()) {
    for (const DivisionChoice& c : entries)
      if (c.isDefault) return Chosen(c);
    divisionProblem_ =
        QStringLiteral("this user has several divisions and none is the default; name one with --division: %1")
            .arg(Listed(entries));
    return {};
  }
  int preset = -1;
  Err(QStringLiteral("Select a division:"));
  for (int i = 0; i < entries.size(); ++i) {
    // The first default becomes the answer to an empty line, even if several are marked.
    if (entries[i].isDefault && preset < 0) preset = i;
    Err(QStringLiteral("%1 %2. (%3) %4")
            .arg(entries[i].isDefault ? QStringLiteral("*") : QStringLiteral(" "))
            .arg(i + 1)
            .arg(Printable(entries[i].id), Printable(entries[i].name)));
  }
  for (;;) {
    const QString prompt = preset >= 0 ? QStringLiteral("Division number [%1]: ").arg(preset + 1)
                                       : QStringLiteral("Division number (empty to cancel): ");
    const std::optional<QString> answer = ReadLine(prompt, false);
    // End of input has to cancel, since asking again would loop without end.
    if (!answer) return {};
    const QString a = answer->trimmed();
    int pick = -1;
    if (a.isEmpty()) {
      if (preset < 0) return {};
      pick = preset;
    } else {
      bool ok = false;
      const int n = a.toInt(&ok);
      // Numbers shown start at 1, indexes at 0. With two entries "3" leaves pick at -1, so the
      // question is asked again.
      if (ok && n >= 1 && n <= entries.size()) pick = n - 1;
    }
    if (pick >= 0) return Chosen(entries[pick]);
    Err(QStringLiteral("Type a number from 1 to %1.").arg(entries.size()));
  }
}

void TerminalBrokerUi::ShowMessage(BrokerMessageKind kind, const QString& text) {
  if (kind == BrokerMessageKind::LoginDuz) return;
  Err(PrintableLines(text));
}

void TerminalBrokerUi::ShowDebugInfo(const QString& text) { Err(PrintableLines(text)); }

QString TerminalBrokerUi::AskSSHUser() {
  // Without a terminal nothing is read, so piped input is not consumed as a user name. The caller
  // gets the same empty string as at end of input.
  if (!StdinIsTerminal()) return {};
  return ReadLine(QStringLiteral("SSH user name: "), false).value_or(QString());
}

QString TerminalBrokerUi::AskSSHPassword() {
  if (!StdinIsTerminal()) return {};
  return ReadLine(QStringLiteral("SSH password: "), true).value_or(QString());
}

void TerminalBrokerUi::ShowException(const Exception& error) {
  Err(QStringLiteral("%1: %2").arg(error.className(), PrintableLines(error.message())));
}

}  // namespace quillet::cli
