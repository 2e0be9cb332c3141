#pragma once
// The GT.M side of one server: a folder holding the engine's own M routines,
// the object files of the test routines and a database for their globals,
// made once at start-up and shared (read-only) by every connection's M
// process. A temporary folder goes away with the workspace, after the shared
// memory GT.M keeps for its database is run down. A folder serves one
// workspace at a time: a second server naming it is refused while the first
// holds it.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "devserver/gtm/gtm_install.h"

namespace quillet::devserver {

class GtmWorkspace {
 public:
  // Sets everything up. `routinesDir` holds the test routines (*.m);
  // `folder` is where the workspace lives (created when missing; a fresh
  // temporary folder when empty). Fails with a message on any problem.
  static std::unique_ptr<GtmWorkspace> Create(const GtmInstall& install,
                                              const QString& routinesDir,
                                              const QString& folder, QString* error);

  const GtmInstall& install() const { return install_; }
  const QString& routinesDir() const { return routinesDir_; }
  const QString& folder() const { return folder_; }

  // The environment of an M process: this process's own, without any GT.M
  // settings of its own, plus the workspace's.
  const QStringList& environment() const { return environment_; }

  // Names of the engine's own routines; test routines may not use them.
  static bool IsOwnRoutine(const QString& routine);

  ~GtmWorkspace();
  GtmWorkspace(const GtmWorkspace&) = delete;
  GtmWorkspace& operator=(const GtmWorkspace&) = delete;

 private:
  GtmWorkspace() = default;

  GtmInstall install_;
  QString routinesDir_;
  QString folder_;
  QStringList environment_;
  std::unique_ptr<QTemporaryDir> temp_;
  int lockFd_ = -1;  // holds the folder's lock file while the workspace lives
};

}  // namespace quillet::devserver
