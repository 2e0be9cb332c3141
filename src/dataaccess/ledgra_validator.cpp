/*
 * Sends the four stored values as one keyed request through the inherited Exchange and reads the
 * same reply twice: LoadResults keeps the data lines, then ParseHelpErrors takes the help and
 * error sections. The verdict rests on the first kept line alone, so errors reported beside an
 * ordinary first line do not make the value invalid. ErrorList has to be read separately for
 * those.
 */
#include "dataaccess/ledgra_validator.h"

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraValidator::TLedgraValidator(QObject* owner) : TLedgraAccess(owner) {}
TLedgraValidator::~TLedgraValidator() = default;

bool TLedgraValidator::CheckMissingProps() {
  RequireProps({{file_number_, " File Number"},
                {field_number_, " Field Number"},
                {iens_, " Record Number (IENS)"}});
  return true;
}

void TLedgraValidator::Clear() {
  file_number_.clear();
  iens_.clear();
  field_number_.clear();
  value_.clear();
  results_.clear();
}

void TLedgraValidator::SetUp(const QString& fileNumber, const QString& iens, const QString& fieldNumber,
                             const QString& value) {
  Clear();
  file_number_ = fileNumber;
  iens_ = iens;
  field_number_ = fieldNumber;
  value_ = value;
}

bool TLedgraValidator::Validate() {
  const QStringList lines = Exchange([this] {
    TMult& m = StartListRequest(QStringLiteral("QPL VALIDATOR"), QStringLiteral(".QPL"));
    SetKey(m, QStringLiteral("FILE"), file_number_);
    SetKey(m, QStringLiteral("IENS"), iens_);
    SetKey(m, QStringLiteral("FIELD"), field_number_);
    SetKey(m, QStringLiteral("VALUE"), value_);
  });
  LoadResults(lines);
  ParseHelpErrors(lines);
  return !results_.isEmpty() && results_.first() != QLatin1String("^");
}

// Lines before "[Data]" and that marker itself are dropped: "[Data]", "7", "SEVEN" gives "7" and
// "SEVEN". The errors marker is tested first, so it ends the reading even when no data line has
// come yet, and nothing after the errors section can be taken for a result.
void TLedgraValidator::LoadResults(const QStringList& lines) {
  results_.clear();
  bool data = false;
  for (const QString& line : lines) {
    if (line == QLatin1String(kBeginErrors)) break;
    if (data)
      results_ << line;
    else if (line == QLatin1String("[Data]"))
      data = true;
  }
}

}  // namespace quillet
