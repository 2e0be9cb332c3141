/*
 * Lists M test routines and runs their tags in an M process that is kept between calls. A factory
 * prepares one workspace and, if asked, one coverage store, and shares both among the engines it
 * makes; each engine has its own GtmProcess. Sources and listings are read from the routine files,
 * and only Next hands a tag to M, after finding it in the parsed source. The engine remembers
 * which version of a routine its process has linked, and must forget this whenever a new process
 * has been started.
 */
#include "devserver/gtm/gtm_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/internal/gtm_coverage.h"
#include "devserver/gtm/internal/gtm_process.h"
#include "devserver/gtm/internal/gtm_routine_source.h"
#include "devserver/gtm/internal/gtm_workspace.h"
#include "devserver/server_log.h"
#include "platform/exception.h"

namespace quillet::devserver {
namespace {

class GtmEngineFactory : public TestEngineFactory {
 public:
  GtmEngineFactory(std::shared_ptr<const GtmWorkspace> workspace, std::chrono::milliseconds limit,
                   const StopSignal* stop, std::shared_ptr<GtmCoverage> coverage)
      : workspace_(std::move(workspace)), limit_(limit), stop_(stop), coverage_(std::move(coverage)) {}

  // The new engine shares the workspace and the coverage counts with the others, but not its
  // process or its record of linked routines.
  std::unique_ptr<TestEngine> NewEngine() override {
    return std::make_unique<GtmEngine>(workspace_, limit_, stop_, coverage_);
  }

  // Does nothing without coverage. A failed write is logged, not thrown, and the summary is then
  // left out.
  void WriteReports() override {
    if (!coverage_) return;
    QString error;
    if (!coverage_->Write(&error)) {
      LogLine(QStringLiteral("coverage: %1").arg(error));
      return;
    }
    LogLine(QStringLiteral("coverage written to %1").arg(coverage_->outputPath()));
    for (const QString& line : coverage_->Summary()) LogLine(QStringLiteral("coverage: ") + line);
  }

 private:
  std::shared_ptr<const GtmWorkspace> workspace_;
  std::chrono::milliseconds limit_;
  // Not owned: it must outlive the factory and the engines that receive it.
  const StopSignal* stop_;
  std::shared_ptr<GtmCoverage> coverage_;
};

}  // namespace

// Returns null with *error set when GT.M is not found or the workspace cannot be made, so a bad
// setup shows before any engine exists.
std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const GtmEngineSettings& settings,
                                                          const StopSignal* stop, QString* error) {
  GtmInstall install;
  if (!FindGtm(settings.gtmDist, &install, error)) return nullptr;
  std::shared_ptr<const GtmWorkspace> workspace =
      GtmWorkspace::Create(install, settings, error);
  if (!workspace) return nullptr;
  std::shared_ptr<GtmCoverage> coverage;
  if (!settings.coverageFile.isEmpty()) {
    // The workspace's folders cover the application's sources as well as the tests' own.
    coverage = std::make_shared<GtmCoverage>(workspace->sourceFolders(), settings.coverageFile);
  }
  return std::make_unique<GtmEngineFactory>(std::move(workspace), settings.tagTimeLimit, stop,
                                            std::move(coverage));
}

std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const QJsonObject& section,
                                                          const EngineEnvironment& env,
                                                          QString* error) {
  GtmEngineSettings settings;
  if (!ReadGtmEngineSettings(section, env.configDir, &settings, error)) return nullptr;
  return CreateGtmEngineFactory(settings, env.stop, error);
}

// process_ is built from the members workspace_ and coverage_, as the parameters have been moved
// from by then. Both must therefore be declared before process_ in the class. The flag tells the
// process whether to collect executed lines.
GtmEngine::GtmEngine(std::shared_ptr<const GtmWorkspace> workspace,
                     std::chrono::milliseconds tagTimeLimit, const StopSignal* stop,
                     std::shared_ptr<GtmCoverage> coverage)
    : workspace_(std::move(workspace)),
      tagTimeLimit_(tagTimeLimit),
      stop_(stop),
      coverage_(std::move(coverage)),
      process_(std::make_unique<GtmProcess>(*workspace_, coverage_ != nullptr)),
      routines_(workspace_->routinesDir()) {}

GtmEngine::~GtmEngine() = default;

RoutineText GtmEngine::Source(const QString& routine) {
  FileStamp stamp;
  if (!routines_.Find(routine, &stamp)) return {};
  QFile file(routines_.PathOf(routine));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = DecodeMText(file.readAll()).split(u'\n');
  // A text that ends in a line feed leaves an empty last piece: "A\nB\n" splits into three and
  // must count as two lines.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  // Nanoseconds become milliseconds, cut off rather than rounded.
  return {true, lines, stamp.modifiedNs / 1000000};
}
QStringList GtmEngine::RoutineNames() { return routines_.Names(); }

QList<RoutineStamp> GtmEngine::RoutineStamps() {
  QHash<QString, qint64> times = RoutineFiles(workspace_->routinesDir()).ModifiedTimes();
  const QHash<QString, qint64> application = NoteApplicationTimes();
  // A routine of the tests' folder hides one of the same name in the application, so its time is
  // kept.
  for (auto it = application.begin(); it != application.end(); ++it)
    if (!times.contains(it.key())) times.insert(it.key(), it.value());
  QList<RoutineStamp> stamps;
  for (auto it = times.begin(); it != times.end(); ++it) stamps.append({it.key(), it.value()});
  return stamps;
}

// Scans the application's folders and ends the M process if any routine there was changed, added
// or removed since the last scan, so the next tag starts a process with the current code. The
// first scan has nothing to compare with and only stores the times.
QHash<QString, qint64> GtmEngine::NoteApplicationTimes() {
  const QStringList folders = workspace_->sourceFolders().mid(1);  // the tests' own are relinked by name
  // Started before the early return, so that Load does not come back here for each routine when
  // there are no application folders.
  applicationScan_.start();
  if (folders.isEmpty()) return {};
  QHash<QString, qint64> times = RoutineFiles(folders).ModifiedTimes();
  if (applicationTimes_ && *applicationTimes_ != times) process_->EndProcess();
  applicationTimes_ = times;
  return times;
}

QList<TestListLine> GtmEngine::Load(const QString& routine) {
  // A listing of many routines looks at the application's folders once.
  if (!applicationScan_.isValid() || applicationScan_.elapsed() >= kApplicationScanMs) NoteApplicationTimes();
  QList<TestListLine> lines;
  const auto source = routines_.Find(routine);
  if (!source) {
    // An unknown routine gives one line with a message instead of an exception, so GroupLoad still
    // lists the others.
    lines.append({routine, QString(), QString::fromLatin1(kRoutineNotFound)});
    return lines;
  }
  lines.reserve(source->tags.size() + 1);
  // The line with an empty tag stands for the routine itself; callers that run the list must skip
  // it.
  lines.append({routine, QString(), source->description});
  for (const SourceTag& tag : source->tags) lines.append({routine, tag.label, tag.description});
  return lines;
}

QList<TestListLine> GtmEngine::GroupLoad(const QStringList& routines) {
  QList<TestListLine> lines;
  for (const QString& routine : routines) lines += Load(routine);
  return lines;
}

TagResult GtmEngine::Next(const QString& argument, bool /*tildeDelimiter*/) {
  // The closing call after the last tag: nothing to run.
  if (argument.isEmpty()) return TagResult();

  // Only a label and a routine that this folder really has reach M, and only
  // as names: the client's text itself is never handed over.
  const QStringList parts = argument.split(u'^');
  FileStamp stamp;
  // Exactly one "^" is accepted: "A^B^C" has three parts and is refused. The same lookup fills the
  // stamp, which decides below whether to relink.
  const auto source = parts.size() == 2 && IsMLabel(parts[0]) ? routines_.Find(parts[1], &stamp) : nullptr;
  if (!source || !source->HasLabel(parts[0])) {
    throw Exception(QStringLiteral("Not a tag of a test routine on this server: %1")
                        .arg(argument.left(100)));
  }
  const QString& tag = parts[0];
  const QString& routine = parts[1];
  // The process may have been replaced since the last call, for example after a change in the
  // application's folders; a new one has linked nothing.
  if (linkedStarts_ != process_->starts()) {
    linked_.clear();
    linkedStarts_ = process_->starts();
  }
  const auto linked = linked_.constFind(routine);
  // Only a routine that this process has linked in another version needs relinking. One it has not
  // seen yet is loaded from the current file anyway.
  const bool relink = linked != linked_.constEnd() && !(*linked == stamp);
  // Whether SETUP and TEARDOWN exist is read from the source, so M is told which labels it can
  // call.
  const GtmProcess::Result run =
      process_->Run(tag, routine, source->HasLabel(QStringLiteral("SETUP")),
                    source->HasLabel(QStringLiteral("TEARDOWN")), relink, tagTimeLimit_, stop_);
  if (linkedStarts_ != process_->starts()) {
    // The tag ran in a process started for it: nothing else is linked there.
    linked_.clear();
    linkedStarts_ = process_->starts();
  }
  linked_.insert(routine, stamp);
  // Done before the outcome is looked at, so the lines of a tag that timed out or ended its
  // process count too.
  if (coverage_ && !run.lines.isEmpty()) coverage_->Add(run.lines);

  // A tag that was cut short keeps the tests and rows it had already reported; the cases below
  // only add an error.
  DriverAnswer answer = run.answer;
  switch (run.outcome) {
    case GtmProcess::Outcome::Answered:
      break;
    case GtmProcess::Outcome::TimedOut:
      // A limit of 2500 ms is shown as 2.5 seconds.
      answer.AddError(QStringLiteral("Time limit of %1 seconds exceeded: the tag was stopped")
                          .arg(double(tagTimeLimit_.count()) / 1000.0));
      break;
    case GtmProcess::Outcome::Ended:
      answer.AddError(run.detail);
      break;
    case GtmProcess::Outcome::ServerStops:
      // Thrown rather than reported as an error of the tag, which did nothing wrong.
      throw Exception(QStringLiteral("The server is stopping"));
  }
  TagResult r;
  r.tests = answer.tests;
  r.failures = answer.failures;
  r.errors = answer.errors;
  r.rows.reserve(answer.rows.size());
  // The driver's rows do not name their tag, so the tag and routine are added here.
  for (const DriverRow& row : answer.rows) r.rows.append({tag, routine, row.type, row.message, row.extra});
  return r;
}

}  // namespace quillet::devserver
