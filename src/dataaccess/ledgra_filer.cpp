/*
 * Gathers pending edits from bound controls and values added by code, then sends them to the
 * server in one call when Update runs. Controls register through AddCtrl and report an edit
 * through AddChgdControl, while AddFDA and AddIEN queue data that has no control. Update lets the
 * focused control finish, writes both queues as numbered lines, sends them, reads the new record
 * numbers and then empties the queues, even if the server reported errors. DataProblemCheck is a
 * separate step that Update does not run, so callers who need required fields checked must call it
 * first.
 */
#include "dataaccess/ledgra_filer.h"

#include <algorithm>

#include "broker/rpc_broker.h"
#include "dataaccess/internal/ledgra_reply_reading.h"
#include "dataaccess/ledgra_bound_control.h"
#include "dataaccess/ledgra_windows.h"
#include "wire/params.h"

namespace quillet {

using namespace ledgra_reading;

namespace {

template <class T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <class T>
void Erase(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The wait cursor for as long as it lives.
class WaitCursor {
 public:
  // Tying the cursor to a scope ends the wait on a normal return and also when the server call
  // throws.
  WaitCursor() { CurrentLedgraWindows().BeginWait(); }
  ~WaitCursor() { CurrentLedgraWindows().EndWait(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

TLedgraFiler::TLedgraFiler(QObject* owner) : TLedgraAccess(owner) {}

TLedgraFiler::~TLedgraFiler() {
  // Done in the destructor body, while the members the windows may read through *this still exist.
  if (problem_window_) CurrentLedgraWindows().CloseDataProblems(*this);
}

// One placeholder makes the whole filing an addition: "5,", "+1,", "6," in that order ends as
// AddEntry, since the early return ignores the last one.
void TLedgraFiler::SetMode(const QString& iens) {
  if (mode_ == QLatin1String("AddEntry")) return;
  mode_ = iens.contains(QLatin1Char('?')) || iens.contains(QLatin1Char('+')) ? QStringLiteral("AddEntry")
                                                                             : QStringLiteral("EditEntry");
}

void TLedgraFiler::AddProblem(LedgraBoundControl* control) {
  const QString name = control->LedgraDisplayName();
  problems_.push_back(
      {name.isEmpty() ? QStringLiteral("<<<none defined>>") : name, control, control->BoundObject()});
}

void TLedgraFiler::Clear() {
  changed_.clear();
  problems_.clear();
  fda_.clear();
  status_ = Status::Not_Edited;
  ien_requests_.clear();
  mode_.clear();
}

void TLedgraFiler::AddFDA(const QString& fileNumber, const QString& iens, const QString& fieldNumber,
                          const QString& value) {
  auto fda = std::make_unique<TLedgraFDAObj>();
  fda->SetLedgraFileNumber(fileNumber);
  fda->SetIENS(iens);
  fda->SetLedgraFieldNumber(fieldNumber);
  fda->SetLedgraInternal(value);
  fda_.push_back(std::move(fda));
}

// Only the pointer is kept; the value is read from the control when Update builds its lines. A
// second report keeps the control's first position, so it is sent once.
void TLedgraFiler::AddChgdControl(LedgraBoundControl* sender) {
  if (Contains(changed_, sender)) return;
  changed_.push_back(sender);
  status_ = Status::Edited;
}

void TLedgraFiler::RemoveChgdControl(LedgraBoundControl* sender) { Erase(changed_, sender); }

void TLedgraFiler::RemoveCtrl(LedgraBoundControl* sender) {
  Erase(controls_, sender);
  // A control that goes takes its changes and problem lines with it.
  Erase(changed_, sender);
  problems_.erase(std::remove_if(problems_.begin(), problems_.end(),
                                 [sender](const Problem& p) { return p.control == sender; }),
                  problems_.end());
}

void TLedgraFiler::AddCtrl(LedgraBoundControl* sender) {
  if (!Contains(controls_, sender)) controls_.push_back(sender);
}

bool TLedgraFiler::DataProblemCheck() {
  problems_.clear();
  // Changed controls are checked first, then the remaining registered ones, each once: changed {B}
  // with registered {A, B, C} gives B, A, C.
  std::vector<LedgraBoundControl*> order = changed_;
  for (LedgraBoundControl* c : controls_)
    if (!Contains(order, c)) order.push_back(c);
  for (LedgraBoundControl* c : order)
    if (!c->FieldCheck()) AddProblem(c);
  if (!problems_.empty()) {
    if (options_ & foProcessProblemList) ProcessDataProblemList();
    return true;
  }
  if (problem_window_) CurrentLedgraWindows().CloseDataProblems(*this);
  return false;
}

void TLedgraFiler::ProcessDataProblemList() {
  if (!problems_.empty()) CurrentLedgraWindows().ShowDataProblems(*this);
}

// Validation can add the focused control to changed_, so this has to run before the queues are
// tested for emptiness. Focus on an object not bound to this filer is ignored.
void TLedgraFiler::FinishFocusedEdit() {
  QObject* focused = CurrentLedgraWindows().FocusedObject();
  if (!focused) return;
  for (LedgraBoundControl* c : std::vector<LedgraBoundControl*>(controls_))
    if (c->BoundObject() == focused) {
      c->AutoValidate();
      return;
    }
}

bool TLedgraFiler::AnythingToFile() {
  FinishFocusedEdit();
  return !fda_.empty() || !changed_.empty();
}

void TLedgraFiler::AddIEN(const QString& placeHolder, const QString& ien) {
  const int plus = int(placeHolder.indexOf(QLatin1Char('+')));
  // "?+4" has its plus at index 1, so the text from index 2 on, "4", is kept.
  const QString number = plus >= 0 ? placeHolder.mid(plus + 1, 255) : placeHolder;
  ien_requests_ << number + QLatin1Char('^') + ien;
}

QString TLedgraFiler::FindIen(const QString& placeHolder) const {
  for (const QString& line : new_iens_) {
    const QStringList f = line.split(QLatin1Char('^'));
    if (Field(f, 1) == placeHolder) return Field(f, 2);
  }
  return QString();
}

bool TLedgraFiler::Update() {
  // AnythingToFile lets the focused control finish its edit first.
  if (!AnythingToFile() || (options_ & foNotEditable)) return true;

  ForgetErrors();
  TRPCBroker& broker = LinkedBroker();
  const WaitCursor wait;
  new_iens_.clear();
  placeholders_.clear();

  // The guard reads null if the broker is destroyed during the call; CheckBrokerLink then runs
  // before the reference is used again.
  QPointer<TRPCBroker> guard(&broker);
  broker.SetRemoteProcedure(QStringLiteral("QPL FILER"));
  broker.SetRpcVersion(QStringLiteral("1"));
  TParamRecord* lines = broker.Param()[1];
  lines->SetPType(TParamType::list);
  TMult& m = *lines->Mult();
  // The broker's parameters outlive a call, so entries from an earlier request must go first.
  m.Clear();
  int n = 0;
  // Keys count from "1". Each line also feeds SetMode, so the mode is known only after both loops,
  // which is why parameter 0 is filled after parameter 1.
  const auto addLine = [&](const QString& file, const QString& field, const QString& iens,
                           const QString& value) {
    m.SetMultArray(QString::number(++n),
                   file + QLatin1Char('^') + field + QLatin1Char('^') + iens + QLatin1Char('^') + value);
    SetMode(iens);
  };
  for (LedgraBoundControl* c : changed_)
    addLine(c->LedgraFile(), c->LedgraField(), c->IENS(), c->LedgraCtrlInternal());
  for (const auto& fda : fda_)
    if (!fda->LedgraFileNumber().isEmpty())
      addLine(fda->LedgraFileNumber(), fda->LedgraFieldNumber(), fda->IENS(), fda->LedgraInternal());

  const bool add = mode_ == QLatin1String("AddEntry");
  TParamRecord* mode = broker.Param()[0];
  mode->SetPType(TParamType::literal);
  mode->SetValue(add ? QStringLiteral("ADD") : QStringLiteral("EDIT"));
  TParamRecord* lock = broker.Param()[2];
  lock->SetPType(TParamType::literal);
  lock->SetValue(!add && (flags_ & ffLock) ? QStringLiteral("K") : QString());
  for (const QString& request : ien_requests_) {
    const QStringList f = request.split(QLatin1Char('^'));
    m.SetMultArray(Quoted(QStringLiteral("IENs,") + Field(f, 1)), Field(f, 2));
  }

  CallServer(broker);
  if (!guard) CheckBrokerLink();
  const QStringList reply = broker.Results();
  // Only lines between "[Data]" and the first error or help marker count as new record numbers.
  bool data = false;
  for (const QString& line : reply) {
    if (line == QLatin1String(kBeginErrors) || line == QLatin1String(kBeginHelp)) break;
    if (data) {
      new_iens_ << line;
      placeholders_ << Field(line.split(QLatin1Char('^')), 1);
    } else if (line == QLatin1String("[Data]")) {
      data = true;
    }
  }
  ParseHelpErrors(reply);
  // Read before the queues are emptied. Clear leaves new_iens_ alone, so FindIen works afterwards.
  // A call that throws never gets here and keeps its queues.
  const bool failed = !ErrorList().empty();
  Clear();
  return !failed;
}

}  // namespace quillet
