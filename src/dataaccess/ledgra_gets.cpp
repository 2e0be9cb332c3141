/*
 * Reads chosen fields of one record from the server and passes them on to bound controls. GetData
 * builds the request, stores the reply's fields in Results and then collects errors and, if asked
 * for, field help; FillData afterwards matches Results to the controls by field number. Binding a
 * control also adds its field number to the request, so controls must be bound before GetData for
 * their fields to be read.
 */
#include "dataaccess/ledgra_gets.h"

#include <algorithm>

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "dataaccess/ledgra_bound_control.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

TLedgraGets::TLedgraGets(QObject* owner) : TLedgraAccess(owner) {}

TLedgraGets::~TLedgraGets() {
  // The controls stay; they only forget this getter (their pointer reads null).
  controls_.clear();
}

bool TLedgraGets::CheckMissingProps() {
  RequireProps({{file_number_, " File Number"}, {iens_, " Record Number (IENS)"}});
  return true;
}

void TLedgraGets::GetData() {
  const QStringList lines = Exchange([this] { SetupParams(); });
  // Must come before ParseHelpErrors: LoadResults empties the error list, and the opposite order
  // would lose the errors of this reply.
  LoadResults(lines);
  ParseHelpErrors(lines);
  if (options_ & goDDHelp) LoadCtrlHelp(lines);
}

void TLedgraGets::SetupParams() {
  TMult& m = StartListRequest(QStringLiteral("QPL GETS ENTRY DATA"));
  flags_text_.clear();
  // Bound controls get both the internal and the external form, whatever GetsFlags says.
  if (controls_.empty()) {
    if (flags_ & gfInternal) flags_text_ += QLatin1Char('I');
    if (flags_ & gfExternal) flags_text_ += QLatin1Char('E');
  } else {
    flags_text_ = QStringLiteral("IE");
  }
  options_text_ = QStringLiteral("U");
  if (options_ & goDDHelp) options_text_ += QLatin1Char('?');

  SetKey(m, QStringLiteral("FILE"), file_number_);
  SetKey(m, QStringLiteral("FIELDS"), FieldsText(field_numbers_));
  SetKey(m, QStringLiteral("IENS"), iens_);
  if (!flags_text_.isEmpty()) SetKey(m, QStringLiteral("FLAGS"), flags_text_);
  SetKey(m, QStringLiteral("OPTIONS"), options_text_);
}

void TLedgraGets::LoadResults(const QStringList& lines) {
  results_.Clear();
  ForgetErrors();
  ParseData(lines);
}

void TLedgraGets::ParseData(const QStringList& lines) {
  const auto ends = [](const QString& line) {
    return line == QLatin1String("[END_lqDATA]") || line == QLatin1String(kBeginErrors) ||
           line == QLatin1String(kBeginHelp);
  };
  for (int k = 1; k < lines.size() && !ends(lines.at(k)); ++k) {
    const QStringList f = lines.at(k).split(QLatin1Char('^'));
    const QString flags = Field(f, 4);
    auto field = std::make_shared<TLedgraFieldObj>();
    field->SetIENS(Field(f, 2));
    field->SetLedgraField(Field(f, 3));
    if (flags.contains(QLatin1Char('B'))) {
      // A header at index 1 takes its external value from index 2 and its internal value from
      // index 3. If the reply ends early, the values that are absent are not set.
      if (k + 1 < lines.size()) field->SetLedgraDBExternal(lines.at(++k));
      if (k + 1 < lines.size()) field->SetLedgraDBInternal(lines.at(++k));
    } else if (flags.contains(QLatin1Char('W'))) {
      field->SetLedgraWordProc(true);
      const int count = ReplyCount(Field(f, 5));
      // Text lines are taken by count and not compared with the end markers, so text that equals a
      // marker does not stop the reading. A count beyond the reply stops at its last line.
      for (int i = 0; i < count && k + 1 < lines.size(); ++i) field->LedgraWPTextLines() << lines.at(++k);
    }
    results_.AddLine(field->LedgraField(), field);
  }
}

void TLedgraGets::LoadCtrlHelp(const QStringList& lines) {
  const int begin = int(lines.indexOf(QLatin1String(kBeginHelp)));
  if (begin <= 0) return;
  // Each control searches the help section from its start and takes the first entry with its file,
  // its field and a type beginning with "?".
  for (LedgraBoundControl* c : std::vector<LedgraBoundControl*>(controls_)) {
    for (int k = begin + 1; k < lines.size() && lines.at(k) != QLatin1String(kEndHelp); ++k) {
      const QStringList f = lines.at(k).split(QLatin1Char('^'));
      if (Field(f, 1) != c->LedgraFile() || Field(f, 2) != c->LedgraField() ||
          !Field(f, 3).startsWith(QLatin1Char('?')))
        continue;
      // LoadOneHelp gets a copy of the position, so k stays under this loop's control.
      int index = k;
      c->SetLedgraHelpObj(std::shared_ptr<TLedgraHelpObj>(LoadOneHelp(lines, index, lines.at(k))));
      break;
    }
  }
}

void TLedgraGets::FillCtrls(const TLedgraFieldObj& field) {
  for (LedgraBoundControl* c : std::vector<LedgraBoundControl*>(controls_)) c->FillFrom(field);
}

// Controls whose field is not in Results keep what they show; ClearCtrlData, by contrast, passes
// an empty field to every control without matching numbers.
void TLedgraGets::FillData() {
  for (LedgraBoundControl* c : std::vector<LedgraBoundControl*>(controls_))
    if (const TLedgraFieldPtr f = GetField(c->LedgraField())) c->FillFrom(*f);
}

void TLedgraGets::GetAndFill() {
  GetData();
  FillData();
}

void TLedgraGets::ClearCtrlData() { FillCtrls(TLedgraFieldObj()); }

void TLedgraGets::SetUpNewEntry(const QString& placeHolder) {
  ClearCtrlData();
  StuffIENS(placeHolder);
}

// Changes the controls only; the record this getter reads is still the one given to SetIENS.
void TLedgraGets::StuffIENS(const QString& entry) {
  for (LedgraBoundControl* c : controls_) c->SetIENS(entry);
}

void TLedgraGets::AddCtrl(LedgraBoundControl* sender, const QString& ledgraField) {
  if (std::find(controls_.begin(), controls_.end(), sender) == controls_.end()) controls_.push_back(sender);
  AddField(ledgraField);
}

// Two controls on the same field lead to one entry in the request.
void TLedgraGets::AddField(const QString& ledgraField) {
  if (!field_numbers_.contains(ledgraField)) field_numbers_ << ledgraField;
}

void TLedgraGets::RemoveCtrl(LedgraBoundControl* sender, const QString& ledgraField) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), sender), controls_.end());
  RemoveField(ledgraField);
}

void TLedgraGets::RemoveField(const QString& ledgraField) { field_numbers_.removeAll(ledgraField); }

TLedgraFieldPtr TLedgraGets::GetField(const QString& ledgraField) const {
  return results_.Objects(results_.IndexOf(ledgraField));
}

}  // namespace quillet
