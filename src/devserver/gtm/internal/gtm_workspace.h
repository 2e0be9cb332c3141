#pragma once
// The GT.M side of one server: a folder holding the engine's own M routines,
// the object files of the test routines and a database for their globals
// (the engine's private one, or a site's global directory with fresh copies
// of its template database), made once at start-up and shared (read-only) by
// every connection's M process. A temporary folder goes away with the workspace, after the shared
// memory GT.M keeps for its database is run down. A folder serves one
// workspace at a time: a second server naming it is refused while the first
// holds it.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "devserver/gtm/gtm_config.h"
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
  // The same with a site's environment: `settings` names the routines and
  // work folders, the application's routine path, its global directory and
  // the variables its M processes get.
  static std::unique_ptr<GtmWorkspace> Create(const GtmInstall& install,
                                              const GtmEngineSettings& settings, QString* error);

  const GtmInstall& install() const { return install_; }
  const QString& routinesDir() const { return routinesDir_; }
  const QString& folder() const { return folder_; }

  // The environment of an M process: this process's own, without any GT.M
  // settings of its own, plus the workspace's.
  const QStringList& environment() const { return environment_; }

  // The routine search path of the M processes, in $ZROUTINES syntax.
  const QString& routinePath() const { return routinePath_; }
  // The folders whose routines are the tests' and the application's (what
  // coverage counts), in search order: the tests' first.
  const QStringList& sourceFolders() const { return sourceFolders_; }

  // With a copy of the template database per connection: makes one in a
  // folder of its own and returns the "NAME=value" entry that points an M
  // process at it; empty when connections share the database. Fails with a
  // message.
  bool MakeConnectionCopy(QString* folder, QString* error) const;
  // Runs down and removes a connection's copy once its M process is gone.
  void DropConnectionCopy(const QString& folder) const;
  bool copiesPerConnection() const { return perConnection_; }
  // The entry of environment() that names a connection's copy.
  static QString CopyVariable(const QString& folder);

  // Names of the engine's own routines; test routines may not use them.
  static bool IsOwnRoutine(const QString& routine);

  ~GtmWorkspace();
  GtmWorkspace(const GtmWorkspace&) = delete;
  GtmWorkspace& operator=(const GtmWorkspace&) = delete;

 private:
  GtmWorkspace() = default;
  // Points the M processes at a site's global directory: checks the
  // writable regions, and with copies, makes the work folder's global
  // directory that names them and the prepared copy of the template.
  bool UseSiteDatabase(const GtmEngineSettings& settings, QString* error);
  bool CopyRegions(const QString& from, const QString& to, QString* error) const;

  GtmInstall install_;
  QString routinesDir_;
  QString folder_;
  QStringList environment_;
  QString routinePath_;
  QStringList sourceFolders_;
  QString templateCopy_;        // the prepared copy connections start from
  QStringList copiedRegions_;   // the regions that are copied
  bool perConnection_ = false;
  std::unique_ptr<QTemporaryDir> temp_;
  int lockFd_ = -1;  // holds the folder's lock file while the workspace lives
};

}  // namespace quillet::devserver
