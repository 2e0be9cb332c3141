#include "broker/rpc_broker.h"

#include <QProcess>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <optional>

#include "broker/broker_settings.h"
#include "broker/broker_ui.h"
#include "broker/secret_text.h"
#include "broker/signon.h"
#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/scramble.h"

namespace quillet {

namespace {

constexpr int kMinTimeLimit = 30;
constexpr int kInitialPulseMs = 81000;
const char kCaptionMark[] = "(SSH Secure connection)";
const char kCaptionSuffix[] = " (SSH Secure connection)";

// Process-wide list of connections by socket: (socket as decimal text,
// broker), kept sorted by the text, duplicates allowed. Null when empty.
using ConnectionList = QList<QPair<QString, TRPCBroker*>>;
ConnectionList*& Connections() {
  static ConnectionList* list = nullptr;
  return list;
}

void RemoveAllEntriesOf(const TRPCBroker* broker) {
  ConnectionList*& list = Connections();
  if (!list) return;
  list->removeIf([broker](const auto& e) { return e.second == broker; });
  if (list->isEmpty()) {
    delete list;
    list = nullptr;
  }
}

}  // namespace

// Rests the keep-alive during a call and restarts it when the call ends,
// however it ends, unless the call lost the connection.
class TRPCBroker::PulsePause {
 public:
  explicit PulsePause(TRPCBroker& broker) : broker_(broker), was_active_(broker.PulseActive()) {
    if (was_active_) broker_.pulse_resting_ = true;
  }
  ~PulsePause() {
    if (!was_active_ || cancelled_) return;
    broker_.pulse_resting_ = false;
    broker_.pulse_from_ = std::chrono::steady_clock::now();
    if (!broker_.pulse_->isActive()) broker_.pulse_->start(broker_.pulse_interval_);
  }
  void Cancel() {
    if (cancelled_ || !was_active_) return;
    cancelled_ = true;
    broker_.pulse_resting_ = false;
    broker_.pulse_->stop();
  }

 private:
  TRPCBroker& broker_;
  bool was_active_;
  bool cancelled_ = false;
};

// ---------------------------------------------------------------- TTamselLogin

TTamselLogin::TTamselLogin() = default;

TTamselLogin::~TTamselLogin() {
  WipeText(access_code_);
  WipeText(verify_code_);
  WipeText(login_handle_);
}

void TTamselLogin::SetAccessCode(const QString& v) {
  WipeText(access_code_);
  access_code_ = v;
}

void TTamselLogin::SetVerifyCode(const QString& v) {
  WipeText(verify_code_);
  verify_code_ = v;
}

void TTamselLogin::SetLogInHandle(const QString& v) {
  WipeText(login_handle_);
  login_handle_ = v;
}

// ------------------------------------------------------------------ TRPCBroker

TRPCBroker::TRPCBroker(QObject* owner) : QObject(owner) {
  clear_parameters_ = BrokerDefaultAsInt("ClearParameters", QStringLiteral("1")) != 0;
  clear_results_ = BrokerDefaultAsInt("ClearResults", QStringLiteral("1")) != 0;
  debug_mode_ = false;
  param_ = new TParams(this);
  server_ = BrokerDefault("Server", DefaultServerHostName()).left(255);
  listener_port_ = BrokerDefaultAsInt("ListenerPort", QStringLiteral("9200"));

  pulse_ = new QTimer(this);
  pulse_interval_ = kInitialPulseMs;
  pulse_->setInterval(kInitialPulseMs);
  connect(pulse_, &QTimer::timeout, this, &TRPCBroker::OnPulseTimeout);

  rpc_version_ = QStringLiteral("0");
  rpc_time_limit_ = kMinTimeLimit;
  login_ = std::make_unique<TTamselLogin>();
  kernel_login_ = true;
  show_error_msgs_ = semRaise;
  winsock_ = std::make_unique<TQNJWinsock>();
  winsock_->OnDebugInfo = [](const QString& text) {
    BringApplicationToFront();
    CurrentBrokerUi().ShowDebugInfo(text);
  };
  is_backward_compatible_ = true;
}

TRPCBroker::~TRPCBroker() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor reports nothing; the connection is released below anyway.
  }
  RemoveAllEntriesOf(this);
  WipeText(access_verify_codes_);
  WipeText(ssh_pw_);
}

void TRPCBroker::SetClearParameters(bool v) {
  if (v) param_->Clear();
  clear_parameters_ = v;
}

void TRPCBroker::SetClearResults(bool v) {
  if (v) results_.clear();
  clear_results_ = v;
}

void TRPCBroker::SetRemoteProcedure(const QString& v) { remote_procedure_ = v.left(100); }

void TRPCBroker::SetRpcVersion(const QString& v) { rpc_version_ = v.left(255); }

void TRPCBroker::SetServer(const QString& v) {
  const QString value = v.left(255);
  if (value != server_ && connected_) SetConnected(false);
  server_ = value;
}

void TRPCBroker::SetAccessVerifyCodes(const QString& v) {
  WipeText(access_verify_codes_);
  access_verify_codes_ = v.left(255);
}

void TRPCBroker::SetParam(const TParams& source) {
  if (&source == param_) return;
  param_->Assign(const_cast<TParams*>(&source));
}

void TRPCBroker::SetRPCTimeLimit(int seconds) {
  if (seconds != rpc_time_limit_) rpc_time_limit_ = std::max(seconds, kMinTimeLimit);
}

// ------------------------------------------------------------------- the call

QString TRPCBroker::pchCall() {
  rpcb_error_.clear();
  SetConnected(true);

  PulsePause pulse(*this);
  QString reply;
  std::optional<EBrokerError> prepared;
  std::exception_ptr other;

  if (socket_ == 0) {
    // No open socket: either connecting failed quietly (RPCBError already says
    // why) or a window shown while connecting let a call through before the
    // socket was open. Never hand socket 0 to the transport: it is a real
    // descriptor here.
    if (connecting_) prepared = MakeBrokerError(QStringLiteral("send"), 10057);
  } else {
    try {
      QString sec;
      QString app;
      reply = winsock_->tCall(socket_, remote_procedure_, rpc_version_, *param_, sec, app,
                              rpc_time_limit_);
      if (!sec.isEmpty()) prepared = EBrokerError(sec, QStringLiteral("Error Returned"), 0);
    } catch (const EBrokerError& e) {
      prepared = e;
      reply.clear();
      if ((e.Code >= 10050 && e.Code <= 10058) || e.Action == QLatin1String("connection lost")) {
        pulse.Cancel();
        SetConnected(false);
      }
    } catch (...) {
      other = std::current_exception();
    }
  }

  if (on_rpc_call_) {
    on_call_result_str_ = reply;
    on_rpc_call_(*this);
  }
  if (clear_parameters_) param_->Clear();

  if (other) std::rethrow_exception(other);
  if (prepared) {
    ReportError(*prepared);  // raises with semRaise and no handler
    if (on_rpcb_failure_) return QString();
  }
  return reply;
}

void TRPCBroker::ReportError(const EBrokerError& error) {
  rpcb_error_ = error.message();
  if (!login_->ErrorText().isEmpty()) rpcb_error_ += QLatin1Char('\n') + login_->ErrorText();
  if (on_rpcb_failure_) {
    on_rpcb_failure_(*this);
    return;
  }
  if (show_error_msgs_ == semRaise) throw error;
}

void TRPCBroker::Call() {
  if (clear_results_) results_.clear();
  QStringList lines;
  lstCall(lines);
  if (results_.isEmpty())
    results_ = std::move(lines);  // the same as appending, without copying the list
  else
    results_ += lines;
}

void TRPCBroker::lstCall(QStringList& outputBuffer) {
  QString reply = pchCall();
  outputBuffer = SplitReplyLines(reply);
  // The lines are copies: the next reply is read into this one's memory.
  winsock_->RecycleReply(std::move(reply));
}

QString TRPCBroker::strCall() { return pchCall(); }

QStringList SplitReplyLines(const QString& reply) {
  QStringList lines;
  const qsizetype nul = reply.indexOf(QChar(u'\0'));
  const QStringView text = QStringView(reply).left(nul < 0 ? reply.size() : nul);
  qsizetype start = 0;
  const qsizetype n = text.size();
  const char16_t* const chars = text.utf16();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = chars[i];
    if (c > u'\r' || (c != u'\r' && c != u'\n')) continue;
    lines.append(text.mid(start, i - start).toString());
    if (c == u'\r' && i + 1 < n && chars[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // One line that is the whole reply, held without much spare room: shared,
  // not copied.
  if (start == 0 && n > 0 && n == reply.size() && reply.capacity() - n <= qMax<qsizetype>(64, n / 8))
    lines.append(reply);
  else if (start < n)
    lines.append(text.mid(start).toString());
  return lines;
}

// ------------------------------------------------------------------ context

bool TRPCBroker::CreateContext(const QString& strContext) {
  SetConnected(true);

  // A second broker on the same socket, so that this one's Param, Results,
  // RemoteProcedure, RpcVersion, time limit and handlers stay untouched.
  TRPCBroker temp(this);
  temp.ShareConnectionOf(*this);
  temp.SetRemoteProcedure(QStringLiteral("QNJ CREATE CONTEXT"));
  TParamRecord* p = temp.Param()[0];
  p->SetPType(TParamType::literal);
  p->SetValue(Encrypt(strContext));

  // When the shared connection died under the temporary broker, this broker
  // lets it go too, so that its next call reconnects instead of failing again.
  auto follow_lost_connection = [&] {
    if (!temp.Connected() && connected_) SetConnected(false);
    if (!temp.RPCBError().isEmpty()) rpcb_error_ = temp.RPCBError();
  };
  bool result = false;
  try {
    const QString reply = temp.strCall();
    result = reply == QLatin1String("1");
    current_context_ = result ? strContext : QString();
  } catch (const EBrokerError& e) {
    current_context_.clear();
    if (!e.message().contains(QLatin1String("does not have access to option"))) {
      follow_lost_connection();
      throw;
    }
  }
  follow_lost_connection();
  return result;
}

void TRPCBroker::ShareConnectionOf(const TRPCBroker& other) {
  socket_ = other.socket_;
  prefix_ = other.prefix_;
  winsock_->Prefix = other.prefix_;
  winsock_->IsNewStyle = other.prefix_ != QLatin1String("{QNJ}");
  is_new_style_connection_ = other.is_new_style_connection_;
  show_error_msgs_ = other.show_error_msgs_;
  server_ = other.server_;
  listener_port_ = other.listener_port_;
  debug_mode_ = other.debug_mode_;
}

// --------------------------------------------------------------- keep-alive

void TRPCBroker::PulseTimerTick() {
  const bool saved_clear = clear_parameters_;
  TParams saved_param;
  saved_param.Assign(param_);
  const QString saved_procedure = remote_procedure_;
  const QString saved_version = rpc_version_;

  auto restore = [&] {
    SetClearParameters(saved_clear);
    param_->Assign(&saved_param);
    SetRemoteProcedure(saved_procedure);
    rpc_version_ = saved_version;
  };

  remote_procedure_ = QStringLiteral("QNJ IM HERE");
  SetClearParameters(true);
  rpc_version_ = QStringLiteral("1.106");
  try {
    strCall();
  } catch (const EBrokerError& e) {
    restore();
    if (on_pulse_error_) {
      on_pulse_error_(*this, e.message());
      return;
    }
    throw;
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TRPCBroker::OnPulseTimeout() {
  // A tick inside a call (an event loop run during it) is ignored: the call
  // restarts the keep-alive as it ends.
  if (pulse_resting_) return;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pulse_from_);
  const qint64 left = qint64(pulse_interval_) - since.count();
  if (left > 0) {
    pulse_->start(int(left));  // a call ended since: the interval counts from its end
    return;
  }
  if (pulse_->interval() != pulse_interval_) pulse_->start(pulse_interval_);
  // An exception must not unwind through the event loop: hand it to the
  // application's error display instead.
  try {
    PulseTimerTick();
  } catch (const Exception& e) {
    CurrentBrokerUi().ShowException(e);
  } catch (const std::exception& e) {
    CurrentBrokerUi().ShowException(EGeneralError(QString::fromLocal8Bit(e.what())));
  }
}

int TRPCBroker::PulseInterval() const { return pulse_interval_; }

bool TRPCBroker::PulseActive() const { return pulse_->isActive() && !pulse_resting_; }

void TRPCBroker::EnablePulse(bool on) {
  pulse_resting_ = false;
  if (on) {
    pulse_from_ = std::chrono::steady_clock::now();
    pulse_->start(pulse_interval_);
  } else {
    pulse_->stop();
  }
}

void TRPCBroker::ApplyServerIdleTimeout(int seconds) {
  if (seconds <= 14) return;
  const qint64 ms = qint64(seconds) * 450;
  pulse_interval_ = int(std::min<qint64>(ms, INT_MAX));
  pulse_->setInterval(pulse_interval_);
}

// ------------------------------------------------------- connections by socket

void TRPCBroker::StoreConnection() {
  ConnectionList*& list = Connections();
  try {
    if (!list) list = new ConnectionList;
    const QString key = QString::number(socket_);
    auto at = std::upper_bound(list->begin(), list->end(), key,
                               [](const QString& k, const auto& e) { return k < e.first; });
    list->insert(at, qMakePair(key, this));
  } catch (const std::bad_alloc&) {
    throw MakeBrokerError(QStringLiteral("store connection"), 20005);
  }
}

bool TRPCBroker::ReleaseConnection() {
  ConnectionList*& list = Connections();
  if (!list) return false;
  const QString key = QString::number(socket_);
  for (qsizetype i = 0; i < list->size(); ++i) {
    if (list->at(i).second == this && list->at(i).first == key) {
      list->removeAt(i);
      break;
    }
  }
  const bool shared = std::any_of(list->cbegin(), list->cend(),
                                  [&key](const auto& e) { return e.first == key; });
  if (list->isEmpty()) {
    delete list;
    list = nullptr;
  }
  return shared;
}

QList<QPair<QString, TRPCBroker*>> ConnectionsBySocket() {
  ConnectionList* list = Connections();
  return list ? *list : ConnectionList();
}

// ------------------------------------------------------------------ clinical
// context: nothing here talks to a context manager yet; with no Contextor
// assigned none of it runs.

QString TRPCBroker::GetCCOWtoken(TContextorControl* contextor) {
  Q_UNUSED(contextor);
  return QString();
}

bool TRPCBroker::IsUserCleared() { return false; }

bool TRPCBroker::IsUserContextPending(IContextItemCollection* aContextItemCollection) {
  Q_UNUSED(aContextItemCollection);
  return false;
}

void TRPCBroker::PublishUserContext() {}

// ------------------------------------------------------------------- tunnel

void TRPCBroker::ReadCommandLineOptions() {}

TRPCBroker::TunnelEnd TRPCBroker::StartTunnel() {
  // No SSH client can be started by this build: refuse rather than fall back
  // to a connection in the clear.
  throw EBrokerError(QStringLiteral("Process Creation Failed"));
}

void TRPCBroker::SetCaptionSuffix(bool on) {
  QObject* owner = parent();
  if (!owner) return;
  const QVariant title = owner->property("windowTitle");
  if (!title.isValid()) return;  // the owner is not a window
  QString caption = title.toString();
  if (on) {
    if (caption.contains(QLatin1String(kCaptionMark))) return;
    caption += QLatin1String(kCaptionSuffix);
  } else {
    if (!caption.contains(QLatin1String(kCaptionMark))) return;
    caption.chop(int(sizeof(kCaptionSuffix) - 1));
  }
  owner->setProperty("windowTitle", caption);
}

}  // namespace quillet
