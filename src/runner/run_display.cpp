#include "runner/run_display.h"

namespace quillet {

int ProgressStep(int nodeCount) {
  if (nodeCount <= 0) return 0;
  // Integer form of trunc(494 / n + 0.5), free of floating-point ties.
  return (2 * kProgressBarWidth + nodeCount) / (2 * nodeCount);
}

QString FormatElapsed(qint64 elapsedNanoseconds) {
  if (elapsedNanoseconds < 0) elapsedNanoseconds = 0;
  const qint64 ms = (elapsedNanoseconds + 500000) / 1000000;
  const int frac = int(ms % 1000);
  // Built by hand: this runs once per call of a run, QString::arg is slower.
  QString text = QString::number(ms / 1000);
  text += u'.';
  text += QChar(u'0' + frac / 100);
  text += QChar(u'0' + frac / 10 % 10);
  text += QChar(u'0' + frac % 10);
  return text;
}

}  // namespace quillet
