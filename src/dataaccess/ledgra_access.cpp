/*
 * Prepares the linked broker, sends a request and turns the help and errors sections of a reply
 * into objects this class owns. Exchange runs one request and returns its lines; parsing them is a
 * separate step through ParseHelpErrors. The loaders share one line index with the helpers they
 * call, and the counts in each header decide how many lines belong to an entry. Errors are emptied
 * by each Exchange, while help gathers until it is cleared.
 */
#include "dataaccess/ledgra_access.h"

#include "broker/rpc_broker.h"
#include "wire/params.h"

namespace quillet {

namespace {

// Lines after `index`, up to `count` of them, stopping before the section's
// end marker and at the end of the reply; `index` ends on the last one taken.
QStringList TakeLines(const QStringList& lines, int& index, int count, const QString& endMarker) {
  QStringList taken;
  for (int i = 0; i < count; ++i) {
    // Looks ahead without stepping onto the marker, so the caller's loop meets it next and ends
    // the section. A zero or negative count takes nothing.
    if (index + 1 >= lines.size() || lines.at(index + 1) == endMarker) break;
    ++index;
    taken << lines.at(index);
  }
  return taken;
}

QString Field(const QStringList& fields, int n) { return n <= fields.size() ? fields.at(n - 1) : QString(); }

}  // namespace

int ReplyCount(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok)
    throw EConvertError(QLatin1Char('\'') + text + QStringLiteral("' is not a valid integer value"));
  return n;
}

int ReplyCountOrZero(const QString& text) { return text.isEmpty() ? 0 : ReplyCount(text); }

TLedgraAccess::TLedgraAccess(QObject* owner) : QObject(owner) {}
TLedgraAccess::~TLedgraAccess() = default;

// Returns true or throws; there is no false result to test for.
bool TLedgraAccess::CheckBrokerLink() {
  TRPCBroker* b = broker_.data();
  if (!b)
    throw ENoBrokerLink(QLatin1Char('"') + Name() +
                        QStringLiteral("\" is not associated with a Broker link.\r\n"
                                       "Please contact developer for assistance"));
  b->SetClearResults(true);
  b->SetClearParameters(true);
  b->SetRpcVersion(QStringLiteral("1"));
  return true;
}

TRPCBroker& TLedgraAccess::LinkedBroker() {
  CheckBrokerLink();
  return *broker_;
}

TMult& TLedgraAccess::StartListRequest(const QString& procedure, const QString& value) {
  // Runs before the broker is touched, so with both a property and the broker missing, the
  // property is what gets reported.
  CheckMissingProps();
  TRPCBroker& broker = LinkedBroker();
  broker.SetRemoteProcedure(procedure);
  broker.SetRpcVersion(QStringLiteral("1"));
  TParamRecord* p = broker.Param()[0];
  p->SetPType(TParamType::list);
  p->SetValue(value);
  TMult& m = *p->Mult();
  // Removes the subscripts of an earlier request, which would otherwise be sent along with the new
  // ones.
  m.Clear();
  return m;
}

QStringList TLedgraAccess::Exchange(const std::function<void()>& setup) {
  // Comes before the checks, so a request that is refused also leaves ErrorList empty instead of
  // showing the previous request's errors.
  ForgetErrors();
  TRPCBroker& broker = LinkedBroker();
  QPointer<TRPCBroker> guard(&broker);
  setup();
  CallServer(broker);
  if (!guard) CheckBrokerLink();
  return broker.Results();
}

bool TLedgraAccess::CheckMissingProps() { return true; }

void TLedgraAccess::RequireProps(
    std::initializer_list<std::pair<QString, const char*>> required) const {
  const char* missing = nullptr;
  // There is no break, so a later empty value replaces an earlier one and the order of the pairs
  // decides which name is reported.
  for (const auto& [value, words] : required)
    if (value.isEmpty()) missing = words;
  if (missing)
    throw EMissingProp(Name() + QString::fromLatin1(missing) + QStringLiteral(" is not initialized"));
}

void TLedgraAccess::CallServer(TRPCBroker& broker) { broker.Call(); }

void TLedgraAccess::AddError(std::unique_ptr<TLedgraErrorObj> error) {
  errors_.push_back(std::move(error));
}

void TLedgraAccess::AddHelp(std::unique_ptr<TLedgraHelpObj> help) { help_.push_back(std::move(help)); }

// Leaves help_btn_ as it is; LoadHelp sets it again when a reply has a help section.
void TLedgraAccess::ClearHelp() { help_.clear(); }

void TLedgraAccess::ClearErrors() {
  errors_.clear();
  ClearHelp();
}

void TLedgraAccess::DisplayErrors() {
  // By position: a window's event loop may run code that empties the list.
  for (size_t i = 0; i < errors_.size(); ++i) errors_[i]->DisplayError(help_btn_, help_);
}

void TLedgraAccess::ParseHelpErrors(const QStringList& lines) {
  int index = int(lines.indexOf(QLatin1String(kBeginHelp)));
  if (index >= 0) LoadHelp(lines, index);
  index = int(lines.indexOf(QLatin1String(kBeginErrors)));
  if (index >= 0) LoadErrors(lines, index);
}

void TLedgraAccess::LoadErrors(const QStringList& lines, int& index) {
  const QString end = QLatin1String(kEndErrors);
  while (index + 1 < lines.size()) {
    ++index;
    if (lines.at(index) == end) break;
    const QStringList f = lines.at(index).split(QLatin1Char('^'));
    // In "120^2^17.9001^1,^.01^1" field 2 announces two text lines and field 6 one parameter line.
    // A count that is not a number throws here, with the errors of earlier headers already in the
    // list.
    const int textLines = ReplyCountOrZero(Field(f, 2));
    const int paramLines = ReplyCountOrZero(Field(f, 6));
    auto error = std::make_unique<TLedgraErrorObj>(Field(f, 1), Field(f, 3), Field(f, 4), Field(f, 5));
    // The parameter lines stand before the text lines in the reply. Swapping these two calls would
    // put parameters into the text.
    error->Params() = TakeLines(lines, index, paramLines, end);
    error->ErrorText() = TakeLines(lines, index, textLines, end);
    AddError(std::move(error));
  }
}

void TLedgraAccess::LoadHelp(const QStringList& lines, int& index) {
  const QString end = QLatin1String(kEndHelp);
  while (index + 1 < lines.size()) {
    ++index;
    if (lines.at(index) == end) break;
    const QString header = lines.at(index);
    AddHelp(LoadOneHelp(lines, index, header));
  }
  // Looks at all the help kept, so an empty section after an earlier one with entries still gives
  // true.
  help_btn_ = !help_.empty();
}

// On entry `index` is at the header line, and on return at the last text line, so the next step in
// LoadHelp lands on the following header. The count is field 4; field 3 is not read.
std::unique_ptr<TLedgraHelpObj> TLedgraAccess::LoadOneHelp(const QStringList& source, int& index,
                                                           const QString& header) {
  const QStringList f = header.split(QLatin1Char('^'));
  const int count = ReplyCountOrZero(Field(f, 4));
  auto help = std::make_unique<TLedgraHelpObj>(Field(f, 1), Field(f, 2));
  help->HelpText() = TakeLines(source, index, count, QLatin1String(kEndHelp));
  return help;
}

}  // namespace quillet
