#pragma once
// For the GT.M engine's tests only: a folder of test routines and a workspace
// over it, made once for a test suite, or the reason why not (GT.M missing,
// or the workspace failing). Header-only, included by *_test.cpp files.

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "devserver/gtm/gtm_engine.h"
#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/internal/gtm_workspace.h"

namespace quillet::devserver::testing {

class SuiteWorkspace {
 public:
  // `writeRoutines` fills the routines folder before the workspace is made.
  explicit SuiteWorkspace(const std::function<void(const QString& folder)>& writeRoutines) {
    GtmInstall install;
    if (!FindGtm(QString(), &install, &missing_)) return;
    missing_.clear();
    writeRoutines(routines_.path());
    workspace_ = GtmWorkspace::Create(install, routines_.path(), QString(), &error_);
  }

  // For a test's SetUp: skips the test where GT.M is missing, fails it where
  // the workspace could not be made.
  void SkipOrFail() const {
    if (!missing_.isEmpty()) GTEST_SKIP() << "GT.M is not installed here: " << missing_.toStdString();
    ASSERT_TRUE(workspace_) << error_.toStdString();
  }
  bool usable() const { return missing_.isEmpty() && workspace_; }

  const std::shared_ptr<const GtmWorkspace>& workspace() const { return workspace_; }
  QString routinesDir() const { return routines_.path(); }

  std::unique_ptr<GtmEngine> NewEngine(std::chrono::milliseconds limit, const StopSignal* stop) const {
    return std::make_unique<GtmEngine>(workspace_, limit, stop);
  }

 private:
  QTemporaryDir routines_;
  std::shared_ptr<const GtmWorkspace> workspace_;
  QString missing_;
  QString error_;
};

}  // namespace quillet::devserver::testing
