#pragma once
// The live line at the foot of a run on a terminal: the tag now running,
// tags done of all and the time since the run started, redrawn a few times a
// second from a thread of its own so that a slow tag is not silence. Every
// other line printed meanwhile goes through Print, which clears the live line,
// prints, and draws it again below.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quillet::cli {

class ProgressLine {
 public:
  explicit ProgressLine(FILE* terminal);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `tag` as running, with `done` of `total` tags finished.
  void Running(const QString& tag, int done, int total);
  // Clears the line until the next Running.
  void Clear();
  // Prints a line above the live one.
  void Print(const QString& line);

 private:
  void Loop();
  void DrawLocked();
  void ClearLocked();

  FILE* terminal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  bool active_ = false;
  QString tag_;
  int done_ = 0;
  int total_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;
};

}  // namespace quillet::cli
