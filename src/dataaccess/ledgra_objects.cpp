/*
 * Carries the out-of-line parts of the data objects: error and help texts are shown by whichever
 * LedgraWindows is current at the time of the call, field and filing paths are stored through one
 * comma rule, and a record looks its fields up or creates them on demand.
 */
#include "dataaccess/ledgra_objects.h"

#include "dataaccess/ledgra_windows.h"

namespace quillet {

// "12" becomes "12,", while "12," and "" come back as they are, so normalizing a path twice does
// no harm.
QString NormalizeIENS(const QString& iens) {
  if (iens.isEmpty() || iens.endsWith(QLatin1Char(','))) return iens;
  return iens + QLatin1Char(',');
}

TLedgraErrorObj::TLedgraErrorObj(QString errorNumber, QString ledgraFile, QString iens,
                                 QString ledgraField)
    : error_number_(std::move(errorNumber)),
      ledgra_file_(std::move(ledgraFile)),
      ledgra_field_(std::move(ledgraField)),
      iens_(std::move(iens)) {}

TLedgraErrorObj::~TLedgraErrorObj() = default;

void TLedgraErrorObj::DisplayError(
    bool hlpBtn, const std::vector<std::unique_ptr<TLedgraHelpObj>>& hlpLst) const {
  CurrentLedgraWindows().ShowError(*this, hlpBtn, hlpLst);
}

TLedgraHelpObj::TLedgraHelpObj(QString ledgraFile, QString ledgraField)
    : ledgra_file_(std::move(ledgraFile)), ledgra_field_(std::move(ledgraField)) {}

TLedgraHelpObj::~TLedgraHelpObj() = default;

void TLedgraHelpObj::DisplayHelp() const { CurrentLedgraWindows().ShowHelp(*this); }

TLedgraFieldObj::TLedgraFieldObj() = default;
TLedgraFieldObj::~TLedgraFieldObj() = default;
void TLedgraFieldObj::SetIENS(const QString& iens) { iens_ = NormalizeIENS(iens); }

TLedgraRecordObj::TLedgraRecordObj() = default;
TLedgraRecordObj::~TLedgraRecordObj() = default;

// Compares the number as text, so ".01" does not find ".010". The record keeps ownership; the
// pointer survives later additions because the list holds pointers to the field objects.
TLedgraFieldObj* TLedgraRecordObj::GetField(const QString& fld) const {
  for (const auto& [number, field] : fields_)
    if (number == fld) return field.get();
  return nullptr;
}

TLedgraFieldObj& TLedgraRecordObj::FieldFor(const QString& fld) {
  if (TLedgraFieldObj* f = GetField(fld)) return *f;
  // Only the list key is set here; the new object's own field number and IENS stay empty until the
  // caller fills them.
  fields_.emplace_back(fld, std::make_unique<TLedgraFieldObj>());
  return *fields_.back().second;
}

TLedgraTarget::~TLedgraTarget() = default;

TLedgraFDAObj::TLedgraFDAObj() = default;
TLedgraFDAObj::~TLedgraFDAObj() = default;
void TLedgraFDAObj::SetIENS(const QString& iens) { iens_ = NormalizeIENS(iens); }

}  // namespace quillet
