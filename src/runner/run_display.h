#pragma once
// The small computations behind the run's display: the progress bar's step
// and full length, and the elapsed-time text.

#include <QString>
#include <QtGlobal>

namespace quillet {

// The bar's drawing surface is this many pixels wide.
inline constexpr int kProgressBarWidth = 494;
inline constexpr int kProgressBarHeight = 25;

// Pixels added to the bar per call: 494 / nodes rounded half up (7 nodes give
// 71, 3 give 165). Zero nodes give 0.
int ProgressStep(int nodeCount);

// Elapsed time as whole seconds, ".", and exactly three digits of
// milliseconds, rounded to the millisecond: 1.5 s is "1.500", 42 ms "0.042".
QString FormatElapsed(qint64 elapsedNanoseconds);

}  // namespace quillet
