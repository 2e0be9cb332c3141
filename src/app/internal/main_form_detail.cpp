// The main window's reading of a run: the tree's filter and search, the
// failure count on the page's tab, the failure detail with its M place, the
// failure rows as text, and Save Results.
#include "app/internal/main_form.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <algorithm>

#include "app/internal/failure_model.h"
#include "app/internal/test_tree_filter.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "runner/junit_report.h"

namespace quillet {

// ---------------------------------------------------------------- finding and reading failures

void TForm1::ApplyTreeFilter() {
  TreeFilter->SetRule(cboShow->currentIndex() == 1, edtSearch->text());
  // Routines shown again open as they were before the filter hid them.
  for (int r = 0; r < routineOpen_.size(); ++r) {
    const QModelIndex shown = TreeFilter->RoutineIndex(r);
    if (shown.isValid()) TreeView1->setExpanded(shown, routineOpen_[r]);
  }
  // Says how much the filter leaves out, so a tree it empties is not taken
  // for an empty listing.
  int shownTags = 0;
  for (int r = 0; r < TreeFilter->rowCount(); ++r) shownTags += TreeFilter->rowCount(TreeFilter->index(r, 0));
  const int hidden = TagCount() - shownTags;
  const bool anyHidden = hidden > 0 && !listing_.routines.isEmpty();
  if (anyHidden)
    lblHidden->setText(QStringLiteral("%1 %2 hidden by the filter \u2014").arg(hidden).arg(hidden == 1 ? "tag" : "tags"));
  lblHidden->setVisible(anyHidden);
  btnShowAll->setVisible(anyHidden);
}

void TForm1::ShowFailureCount() {
  const int rows = FailureView->rowCount();
  const QString title = rows > 0 ? QStringLiteral("Failures/Errors (%1)").arg(rows) : QStringLiteral("Failures/Errors");
  const int page = PageControl1->indexOf(tsFailuresErrors);
  if (PageControl1->tabText(page) != title) PageControl1->setTabText(page, title);
}

QString TForm1::MPlaceIn(const QString& message, qsizetype* start) {
  // A place in M code: [label][+offset]^routine, as in UNDEF+3^QDERROR. The
  // last one that follows "at " (a failed assertion ends its text with the
  // line that made it) wins over a value that only looks like one
  // ("Expected: a^b ..."); else the first. With the "^" delimiter a server
  // sends the caret inside texts as "~", and no place is found.
  static const QString placeText = QStringLiteral(R"((?:[%A-Za-z][A-Za-z0-9]*)?(?:\+\d+)?\^%?[A-Za-z][A-Za-z0-9]*)");
  static const QRegularExpression place(placeText);
  static const QRegularExpression atPlace(QStringLiteral(R"(\bat ()") + placeText + QStringLiteral(")"));
  QRegularExpressionMatch found;
  for (QRegularExpressionMatchIterator it = atPlace.globalMatch(message); it.hasNext();) found = it.next();
  int group = 1;
  if (!found.hasMatch()) {
    found = place.match(message);
    group = 0;
  }
  if (!found.hasMatch()) return QString();
  if (start) *start = found.capturedStart(group);
  return found.captured(group);
}

void TForm1::ShowDetail(const QModelIndex& index) {
  QVector<FailureRow> rows;
  QString heading;
  if (index.model() == FailureView) {
    if (const FailureRow* row = FailureRows->Row(FailureView->mapToSource(index).row())) rows << *row;
  } else if (index.model() == TreeFilter && run_) {
    const auto [r, t] = TreeFilter->NodeOf(index);
    if (r >= 0 && t >= 0) {
      heading = listing_.routines[r].tags[t].text;
      for (const TagOutcome& o : run_->outcomes())
        if (o.routineIndex == r && o.tagIndex == t) rows += o.result.rows;
    }
  }
  if (rows.isEmpty()) {
    memDetail->clear();
    memDetail->hide();
    return;
  }
  QString html;
  if (!heading.isEmpty()) html += QStringLiteral("<p><b>%1</b></p>").arg(heading.toHtmlEscaped());
  QString firstPlace;
  bool first = true;
  for (const FailureRow& row : std::as_const(rows)) {
    qsizetype at = 0;
    const QString place = MPlaceIn(row.message, &at);
    if (first) firstPlace = place;
    first = false;
    QString message = row.message.toHtmlEscaped();
    if (!place.isEmpty()) {
      message = row.message.left(at).toHtmlEscaped() + QStringLiteral("<b>") + place.toHtmlEscaped() +
                QStringLiteral("</b>") + row.message.mid(at + place.size()).toHtmlEscaped();
    }
    html += QStringLiteral("<p><b>%1</b> %2<br/>%3</p>")
                .arg(row.tagRoutine.toHtmlEscaped(), row.errorType.toHtmlEscaped(), message);
  }
  html += SourceHtml(firstPlace);
  memDetail->setHtml(html);
  memDetail->setProperty("quilletPlace", firstPlace);
  const bool withSource = !memDetail->property("quilletSourceLines").toStringList().isEmpty();
  if (memDetail->isHidden() || (withSource && splPages->sizes().value(1) < splPages->height() / 3)) {
    // A few lines, and never more than a quarter of the room: the list
    // above stays the larger part; with source lines, up to half of it.
    memDetail->show();
    const int detail = withSource ? std::min(S(190), splPages->height() / 2) : std::min(S(70), splPages->height() / 4);
    splPages->setSizes({splPages->height() - detail, detail});
  }
}

QString TForm1::SourceHtml(const QString& place) {
  // The failing line with a few around it, where the server can say: never
  // while a run goes on (its calls come first, one at a time).
  memDetail->setProperty("quilletSourceLines", QStringList());
  if (place.isEmpty() || running_) return {};
  const std::optional<SourceExcerpt> source = sourceReader_.Around(place);
  if (!source) return {};
  const QString routine = place.mid(place.indexOf(QLatin1Char('^')) + 1);
  QString html = QStringLiteral("<p>%1, line %2:</p>").arg(routine.toHtmlEscaped()).arg(source->placeLine);
  if (source->modified.isValid() && runStartedAt_.isValid() && source->modified > runStartedAt_)
    html += QStringLiteral("<p><i>The routine has changed since the run; this is its source now.</i></p>");
  QStringList shown;
  html += QStringLiteral("<pre style=\"font-family: monospace\">");
  for (int i = 0; i < source->lines.size(); ++i) {
    const int number = source->firstLine + i;
    const bool marked = number == source->placeLine;
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(marked ? QStringLiteral("\u25B6") : QStringLiteral(" "))
                             .arg(number, 4)
                             .arg(source->lines[i]);
    shown << line;
    html += marked ? QStringLiteral("<b style=\"background-color: #ffe0e0\">%1</b>\n").arg(line.toHtmlEscaped())
                   : line.toHtmlEscaped() + QLatin1Char('\n');
  }
  html += QStringLiteral("</pre>");
  memDetail->setProperty("quilletSourceLines", shown);
  return html;
}

QString TForm1::FailureText(bool onlySelected) const {
  QStringList lines;
  const auto line = [](const FailureRow& row) {
    return QStringList{row.tagRoutine, row.errorType, row.message}.join(QLatin1Char('\t'));
  };
  if (onlySelected) {
    QList<int> rows;
    for (const QModelIndex& i : ListView1->selectionModel()->selectedRows()) rows << FailureView->mapToSource(i).row();
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
      if (const FailureRow* r = FailureRows->Row(row)) lines << line(*r);
  } else {
    for (int i = 0; i < FailureView->rowCount(); ++i)
      if (const FailureRow* r = FailureRows->Row(FailureView->mapToSource(FailureView->index(i, 0)).row()))
        lines << line(*r);
  }
  return lines.join(QLatin1Char('\n'));
}

void TForm1::SaveResults(const QString& path) {
  if (!run_) throw EGeneralError(QStringLiteral("There is no run to save yet."));
  JUnitReportWriter writer(path, RPCBroker1->Server());
  if (!writer.Open()) throw EGeneralError(writer.errorString());
  writer.RunStarted(listing_, runStartedAt_);
  for (const TagOutcome& o : run_->outcomes()) writer.CallDone(*run_, o);
  RunEnd end;
  if (run_->failed()) end.error = runError_;
  writer.RunEnded(*run_, end);
}

}  // namespace quillet
