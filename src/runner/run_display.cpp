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
  return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace quillet
