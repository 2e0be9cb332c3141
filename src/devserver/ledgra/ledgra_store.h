#pragma once
// The devserver's Ledgra record store: files, fields, cross-references and
// entries from the config's "ledgra" section (format in LEDGRA.md), kept in
// memory and answering the database manager's procedures. Safe to use from
// several connection workers at once: readers share a lock, filing takes it
// alone and replaces the data as a whole, so a filing is all or nothing.

#include "devserver/ledgra/ledgra_model.h"
#include "devserver/ledgra/ledgra_reply.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillet::devserver {

class LedgraStore {
 public:
  // The section as it stands in the config. `configDir` is where a relative
  // "dataFile" starts (the working folder when empty). When the data file
  // exists its entries replace the config's seed entries of the files it
  // names. The data file is locked (a lock file beside it) for as long as the
  // store lives: a second store on it is refused, as is a data file that is
  // not a regular file. A wrong section gives nothing and `error` tells
  // where and why.
  static std::optional<LedgraStore> FromJson(const QJsonValue& section, QString* error,
                                             const QString& configDir = {});

  LedgraStore(LedgraStore&&) noexcept;
  LedgraStore& operator=(LedgraStore&&) noexcept;
  ~LedgraStore();

  // The routines of test group `ien` of file 17.9001 (field 1, a multiple
  // whose .01 is the routine name), in entry order; empty for an unknown group.
  QStringList RoutinesOfGroup(const QString& ien) const;

  // The procedures, each taking its parameters as decoded from the request
  // and giving the reply lines.
  QStringList Lister(const LedgraKeys& keys) const;    // "QPL LISTER"
  QStringList Finder(const LedgraKeys& keys) const;    // "QPL FINDER"
  QStringList Gets(const LedgraKeys& keys) const;      // "QPL GETS ENTRY DATA"
  QStringList Validator(const LedgraKeys& keys) const;  // "QPL VALIDATOR"
  QStringList DdHelp(const LedgraKeys& keys) const;    // "QPL GET DD HELP"
  // "QPL FILER": "ADD" or "EDIT", the numbered lines file^field^IENS^value
  // (with "IENs",N for requested record numbers), and "K" or empty.
  QStringList Filer(const QString& mode, const LedgraKeys& lines, const QString& lockFlag);

  // The configured data file ("" when none). With one, a filing is answered
  // as done only once the data file holds it (written, flushed and renamed
  // into place); a filing that cannot be stored is an error reply and leaves
  // the entries as they were.
  QString DataFile() const;

  // A copy of the present data, for tests and tools.
  LedgraData Snapshot() const;

 private:
  struct Impl;
  explicit LedgraStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace quillet::devserver
