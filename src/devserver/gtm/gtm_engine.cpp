#include "devserver/gtm/gtm_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/internal/gtm_process.h"
#include "devserver/gtm/internal/gtm_workspace.h"
#include "platform/exception.h"

namespace quillet::devserver {
namespace {

class GtmEngineFactory : public TestEngineFactory {
 public:
  GtmEngineFactory(std::shared_ptr<const GtmWorkspace> workspace, std::chrono::milliseconds limit,
                   const StopSignal* stop)
      : workspace_(std::move(workspace)), limit_(limit), stop_(stop) {}

  std::unique_ptr<TestEngine> NewEngine() override {
    return std::make_unique<GtmEngine>(workspace_, limit_, stop_);
  }

 private:
  std::shared_ptr<const GtmWorkspace> workspace_;
  std::chrono::milliseconds limit_;
  const StopSignal* stop_;
};

TagResult OneError(const QString& tag, const QString& routine, const QString& message) {
  TagResult r;
  r.errors = 1;
  r.rows.append({tag, routine, QStringLiteral("Error"), message, QString()});
  return r;
}

}  // namespace

std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const GtmEngineSettings& settings,
                                                          const StopSignal* stop, QString* error) {
  GtmInstall install;
  if (!FindGtm(settings.gtmDist, &install, error)) return nullptr;
  std::shared_ptr<const GtmWorkspace> workspace =
      GtmWorkspace::Create(install, settings.routinesDir, settings.workFolder, error);
  if (!workspace) return nullptr;
  return std::make_unique<GtmEngineFactory>(std::move(workspace), settings.tagTimeLimit, stop);
}

std::unique_ptr<TestEngineFactory> CreateGtmEngineFactory(const QJsonObject& section,
                                                          const EngineEnvironment& env,
                                                          QString* error) {
  GtmEngineSettings settings;
  if (!ReadGtmEngineSettings(section, env.configDir, &settings, error)) return nullptr;
  return CreateGtmEngineFactory(settings, env.stop, error);
}

GtmEngine::GtmEngine(std::shared_ptr<const GtmWorkspace> workspace,
                     std::chrono::milliseconds tagTimeLimit, const StopSignal* stop)
    : workspace_(std::move(workspace)),
      tagTimeLimit_(tagTimeLimit),
      stop_(stop),
      process_(std::make_unique<GtmProcess>(*workspace_)) {}

GtmEngine::~GtmEngine() = default;

bool GtmEngine::ReadRoutine(const QString& routine, RoutineSource* source) const {
  if (!IsMRoutineName(routine) || GtmWorkspace::IsOwnRoutine(routine)) return false;
  QFile file(QDir(workspace_->routinesDir()).filePath(RoutineFileName(routine)));
  if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  *source = ParseRoutineSource(DecodeMText(file.readAll()));
  return true;
}

QList<TestListLine> GtmEngine::Load(const QString& routine) {
  QList<TestListLine> lines;
  RoutineSource source;
  if (!ReadRoutine(routine, &source)) {
    lines.append({routine, QString(), QString::fromLatin1(kRoutineNotFound)});
    return lines;
  }
  lines.append({routine, QString(), source.description});
  for (const SourceTag& tag : source.tags) lines.append({routine, tag.label, tag.description});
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
  RoutineSource source;
  if (parts.size() != 2 || !IsMLabel(parts[0]) || !ReadRoutine(parts[1], &source) ||
      !source.HasLabel(parts[0])) {
    throw Exception(QStringLiteral("Not a tag of a test routine on this server: %1")
                        .arg(argument.left(100)));
  }
  const QString& tag = parts[0];
  const QString& routine = parts[1];
  const GtmProcess::Result run =
      process_->Run(tag, routine, source.HasLabel(QStringLiteral("SETUP")),
                    source.HasLabel(QStringLiteral("TEARDOWN")), tagTimeLimit_, stop_);
  switch (run.outcome) {
    case GtmProcess::Outcome::Answered: {
      TagResult r;
      r.tests = run.answer.tests;
      r.failures = run.answer.failures;
      r.errors = run.answer.errors;
      for (const DriverRow& row : run.answer.rows) {
        r.rows.append({tag, routine, row.type, row.message, row.extra});
      }
      return r;
    }
    case GtmProcess::Outcome::TimedOut:
      return OneError(tag, routine,
                      QStringLiteral("Time limit of %1 seconds exceeded: the tag was stopped")
                          .arg(double(tagTimeLimit_.count()) / 1000.0));
    case GtmProcess::Outcome::Ended:
      return OneError(tag, routine, run.detail);
    case GtmProcess::Outcome::ServerStops:
      break;
  }
  throw Exception(QStringLiteral("The server is stopping"));
}

}  // namespace quillet::devserver
