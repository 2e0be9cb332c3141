/*
 * Builds the request for one field's help, reads the entries from the reply and shows the result.
 * GetAndDisplayHelp runs the whole path: GetHelp exchanges and parses, the result is kept in
 * help_obj_, and DisplayHelp reads it from there.
 */
#include "dataaccess/ledgra_help.h"

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

LedgraHelpPanel::~LedgraHelpPanel() = default;

TLedgraHelp::TLedgraHelp(QObject* owner) : TLedgraAccess(owner) {}
TLedgraHelp::~TLedgraHelp() = default;

bool TLedgraHelp::CheckMissingProps() {
  RequireProps({{file_number_, " File Number"}, {field_number_, " Field Number"}});
  return true;
}

void TLedgraHelp::SetupParams() {
  TMult& m = StartListRequest(QStringLiteral("QPL GET DD HELP"));
  if (help_flags_.isEmpty()) help_flags_ = QStringLiteral("?");
  SetKey(m, QStringLiteral("FILE"), file_number_);
  SetKey(m, QStringLiteral("FIELD"), field_number_);
  SetKey(m, QStringLiteral("FLAGS"), help_flags_);
}

std::shared_ptr<TLedgraHelpObj> TLedgraHelp::GetHelp() {
  const QStringList lines = Exchange([this] { SetupParams(); });
  std::shared_ptr<TLedgraHelpObj> last;
  // Starts at the second line, so an empty or one-line reply gives null. Each entry read replaces
  // the one before.
  for (int k = 1; k < lines.size() && lines.at(k) != QLatin1String(kEndHelp); ++k)
    last = LoadOneHelp(lines, k, lines.at(k));
  return last;
}

void TLedgraHelp::GetAndDisplayHelp() {
  // Assigned before the test, so a reply without help also drops the object kept from an earlier
  // request.
  help_obj_ = GetHelp();
  if (help_obj_) DisplayHelp();
}

void TLedgraHelp::DisplayHelp() {
  if (!help_obj_) return;
  if (panel_) {
    if (!help_obj_->HelpText().isEmpty()) panel_->SetCaption(help_obj_->HelpText().first());
  } else {
    help_obj_->DisplayHelp();
  }
}

void TLedgraHelp::DisplyHlp(const TLedgraHelpObj* help) {
  if (panel_ && help && !help->HelpText().isEmpty()) panel_->SetCaption(help->HelpText().first());
}

}  // namespace quillet
