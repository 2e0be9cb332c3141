#pragma once
// The GT.M test engine: lists test routines from their source in a routines
// folder and runs their tags in a real M process, one per connection.
// Its config section is read by gtm_config.h.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "devserver/gtm/gtm_config.h"
#include "devserver/gtm/internal/gtm_routine_files.h"
#include "devserver/test_engine.h"

namespace quillet::devserver {

class GtmCoverage;
class GtmProcess;
class GtmWorkspace;

// Finds GT.M and builds the workspace; null with `error` filled on failure.
std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const GtmEngineSettings& settings,
                                                          const StopSignal* stop, QString* error);

std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const QJsonObject& section,
                                                          const EngineEnvironment& env,
                                                          QString* error);

class GtmEngine : public TestEngine {
 public:
  // With `coverage`, the lines each tag runs are added to it.
  GtmEngine(std::shared_ptr<const GtmWorkspace> workspace, std::chrono::milliseconds tagTimeLimit,
            const StopSignal* stop, std::shared_ptr<GtmCoverage> coverage = nullptr);
  ~GtmEngine() override;

  QList<TestListLine> Load(const QString& routine) override;
  QList<TestListLine> GroupLoad(const QStringList& routines) override;
  // Refuses (throws quillet::Exception, running nothing) an argument that is
  // not a label and a routine of the routines folder.
  TagResult Next(const QString& argument, bool tildeDelimiter) override;
  RoutineText Source(const QString& routine) override;
  // The test routines of the routines folder (the engine's own left out).
  QStringList RoutineNames() override;
  // The test routines' and the application's source folders.
  QList<RoutineStamp> RoutineStamps() override;

  // The connection's M process (for tests and measurements).
  const GtmProcess& process() const { return *process_; }

 private:
  std::shared_ptr<const GtmWorkspace> workspace_;
  std::chrono::milliseconds tagTimeLimit_;
  const StopSignal* stop_;
  std::shared_ptr<GtmCoverage> coverage_;
  std::unique_ptr<GtmProcess> process_;
  RoutineFiles routines_;
  // The version of each routine the current M process last ran, so that it
  // links a routine again only when its source changed.
  QHash<QString, FileStamp> linked_;
  int linkedStarts_ = 0;  // the process start these belong to
  // The application's routines' times as last looked at (by a listing, at
  // most every kApplicationScanMs, and by every question which routines
  // changed): when one has changed since, the M process that may have linked
  // it is ended, and the next tag's links every routine afresh.
  QHash<QString, qint64> NoteApplicationTimes();
  static constexpr qint64 kApplicationScanMs = 100;
  std::optional<QHash<QString, qint64>> applicationTimes_;
  QElapsedTimer applicationScan_;
};

}  // namespace quillet::devserver
