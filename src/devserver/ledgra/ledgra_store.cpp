/*
 * Loads, queries and saves the record data, which sits behind the Impl pointer with its locks and
 * save bookkeeping. FromJson parses the config section first and then lays an existing data file
 * over it. The readers here hold the shared data lock, while Save copies its bytes under that
 * lock, releases it and only then queues on saveMutex, so disk writing does not hold up filings. A
 * generation number taken with the bytes decides whether a queued save still has to write.
 */
#include "devserver/ledgra/ledgra_store.h"

#include "devserver/ledgra/ledgra_config.h"
#include "devserver/ledgra/internal/ledgra_store_impl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace quillet::devserver {

LedgraStore::LedgraStore(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
LedgraStore::LedgraStore(LedgraStore&&) noexcept = default;
LedgraStore& LedgraStore::operator=(LedgraStore&&) noexcept = default;
LedgraStore::~LedgraStore() = default;

std::optional<LedgraStore> LedgraStore::FromJson(const QJsonValue& section, QString* error,
                                                 const QString& configDir) {
  auto impl = std::make_unique<Impl>();
  QString dataFile;
  if (!ParseLedgraSection(section, &impl->data, &dataFile, error)) return std::nullopt;
  if (!dataFile.isEmpty()) {
    const QString base = configDir.isEmpty() ? QDir::currentPath() : configDir;
    // An absolute dataFile is kept as it is; only a relative one is joined to base.
    impl->dataFile = QDir(base).absoluteFilePath(dataFile);
    QFile file(impl->dataFile);
    // A missing file is no error: the store starts with the config's entries.
    if (file.exists()) {
      if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = impl->dataFile + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
      }
      QJsonParseError parseError;
      const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
      // This catches both broken JSON and a valid array; isNull below picks the matching message.
      if (!doc.isObject()) {
        if (error) {
          *error = impl->dataFile + QStringLiteral(": offset %1: %2")
                                        .arg(parseError.offset)
                                        .arg(doc.isNull() ? parseError.errorString()
                                                          : QStringLiteral("must be an object"));
        }
        return std::nullopt;
      }
      if (!ParseLedgraDataFile(doc.object(), impl->dataFile, &impl->data, error)) {
        return std::nullopt;
      }
    }
  }
  return LedgraStore(std::move(impl));
}

QStringList LedgraStore::RoutinesOfGroup(const QString& ien) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  const std::optional<qint64> group = ParseIen(ien);
  const QString file = QStringLiteral("17.9001");
  const LedgraFileDef* def = data.File(file);
  if (!group || !def || !data.Find(file, {*group})) return {};
  const LedgraFieldDef* routines = def->Field(QStringLiteral("1"));
  if (!routines || routines->type != LedgraFieldType::Multiple) return {};
  const LedgraFileDef* sub = data.File(routines->subfile);
  // The routines of a group form their own table, found by the subfile's number and the group's
  // record number.
  const LedgraTable* table = data.Table(routines->subfile, {*group});
  if (!sub || !table) return {};
  const LedgraFieldDef* name = sub->Field(QStringLiteral(".01"));
  QStringList out;
  for (const auto& [subIen, entry] : *table) {
    const QString routine = data.External(*name, entry.values.value(name->number));
    if (!routine.isEmpty()) out << routine;
  }
  return out;
}

QString LedgraStore::DataFile() const { return d_->dataFile; }

LedgraData LedgraStore::Snapshot() const {
  std::shared_lock lock(d_->mutex);
  // The copy is made before the lock is released, so it never mixes two filings.
  return d_->data;
}

bool LedgraStore::Save(QString* error) const {
  if (d_->dataFile.isEmpty()) {
    if (error) *error = QStringLiteral("no data file is configured");
    return false;
  }
  QByteArray bytes;
  quint64 generation = 0;
  {
    std::shared_lock lock(d_->mutex);
    bytes = QJsonDocument(LedgraDataToJson(d_->data)).toJson(QJsonDocument::Indented);
    // Read under the same lock as the bytes, so the number belongs to exactly this state.
    generation = d_->generation;
  }
  // Writers queue here; a snapshot older than one already written is
  // dropped, so the file never goes back in time.
  std::lock_guard saveLock(d_->saveMutex);
  // If generation 7 is already on disk, a waiting save of 6 reports success without writing.
  if (d_->savedGeneration && generation < *d_->savedGeneration) return true;
  QSaveFile file(d_->dataFile);
  // QSaveFile replaces the target only on commit, so a failed write leaves the earlier file in
  // place.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = d_->dataFile + QStringLiteral(": ") + file.errorString();
    return false;
  }
  d_->savedGeneration = generation;
  return true;
}

QString LedgraStore::LastSaveError() const {
  // Shares the lock with Save, so this call waits for a running save to end.
  std::lock_guard saveLock(d_->saveMutex);
  return d_->lastSaveError;
}

}  // namespace quillet::devserver
