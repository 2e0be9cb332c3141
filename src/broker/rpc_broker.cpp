/*
 * Funnels remote procedure calls through pchCall: it connects when needed, exchanges one request
 * for one reply, lets OnRPCCall see the result, clears Param and then reports a failure. Call and
 * lstCall split that reply into lines, and strCall returns it whole. SetConnected, StoreConnection
 * and ReleaseConnection hand their work to a temporary ConnectionSequence, so connection state
 * lives in the broker. CreateContext takes the same call path through a second broker on the same
 * socket and copies the outcome back. A failure meets the OnRPCBFailure handler first and
 * ShowErrorMsgs second.
 */
#include "broker/rpc_broker.h"

#include <algorithm>
#include <optional>

#include "broker/broker_settings.h"
#include "broker/broker_ui.h"
#include "broker/contextor.h"
#include "broker/internal/connection_sequence.h"
#include "broker/internal/keep_alive.h"
#include "broker/internal/shared_context.h"
#include "broker/internal/tunnel.h"
#include "wire/reply_reader.h"
#include "broker/internal/secret_text.h"
#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/scramble.h"

namespace quillet {

namespace {
// Seconds; both the starting time limit and the floor that SetRPCTimeLimit applies.
constexpr int kMinTimeLimit = 30;
}  // namespace

// ---------------------------------------------------------------- TTamselLogin

TTamselLogin::TTamselLogin() = default;

TTamselLogin::~TTamselLogin() {
  WipeText(access_code_);
  WipeText(verify_code_);
  WipeText(login_handle_);
}

// The old code is wiped before the assignment, because assigning would let go of its text without
// overwriting it. The two setters below follow the same order.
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
  // Owned through the QObject parent, so the destructor has no delete for it.
  param_ = new TParams(this);
  server_ = BrokerDefault("Server", DefaultServerHostName()).left(255);
  listener_port_ = int(BrokerDefaultInRange("ListenerPort", 9200, 0, 65535));
  // Accepted range is 1 KiB to 1 TiB. The shift is done on a qint64 because 1 << 40 does not fit
  // an int.
  max_reply_bytes_ = BrokerSettingInRange("MaxReplyBytes", ReplyReader::kDefaultLimit, 1024, qint64(1) << 40);

  keep_alive_ = std::make_unique<KeepAlive>(*this);
  tunnel_ = std::make_unique<Tunnel>(*this);
  context_ = std::make_unique<SharedContext>(*this);
  contextor_factory_ = NewContextorControl;

  rpc_version_ = QStringLiteral("0");
  rpc_time_limit_ = kMinTimeLimit;
  login_ = std::make_unique<TTamselLogin>();
  kernel_login_ = true;
  show_error_msgs_ = semRaise;
  winsock_ = std::make_unique<TQNJWinsock>();
  // Captures nothing and looks up the BrokerUi when text arrives, so a BrokerUi registered after
  // this broker was built is still the one used.
  winsock_->OnDebugInfo = [](const QString& text) {
    BringApplicationToFront();
    CurrentBrokerUi().ShowDebugInfo(text);
  };
  is_backward_compatible_ = true;
}

TRPCBroker::~TRPCBroker() {
  try {
    // Must run in the destructor body, while the parts and the transport that disconnecting may
    // use still exist.
    SetConnected(false);
  } catch (...) {
    // A destructor reports nothing; the connection is released below anyway.
  }
  // The process-wide list holds plain broker pointers, so an entry left behind would dangle, also
  // when the disconnect above threw.
  ConnectionSequence::Forget(this);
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
  // Compares the cut value: two names that differ only after character 255 count as the same
  // server. The disconnect comes before the assignment, so it still sees the old name.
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
  // For example 10 is stored as 30, and 45 as 45.
  if (seconds != rpc_time_limit_) rpc_time_limit_ = std::max(seconds, kMinTimeLimit);
}

// ------------------------------------------------------------------- the call

QString TRPCBroker::pchCall() {
  rpcb_error_.clear();
  // On an open connection this just empties the error texts. An exception from connecting leaves
  // here at once, so OnRPCCall does not fire and Param keeps its values.
  SetConnected(true);

  // Lives until the function returns or throws, so it spans the handlers below as well as the
  // exchange.
  KeepAlive::Pause pulse(*keep_alive_);
  QString reply;
  // Failures are held here instead of thrown, so that OnRPCCall fires and Param is cleared before
  // the caller hears of them.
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
      // A security text from the server becomes an error with code 0. It does not pass through the
      // catch below, so the connection stays open.
      if (!sec.isEmpty()) prepared = EBrokerError(sec, QStringLiteral("Error Returned"), 0);
    } catch (const EBrokerError& e) {
      prepared = e;
      reply.clear();
      // These errors mean the connection is gone: 10054 closes it, while 10060 leaves it open
      // unless the action is "connection lost". Disconnecting empties RPCBError, which is harmless
      // because the held copy fills it again in ReportError.
      if ((e.Code >= 10050 && e.Code <= 10058) || e.Action == QLatin1String("connection lost")) {
        pulse.Cancel();
        SetConnected(false);
      }
    } catch (...) {
      other = std::current_exception();
    }
  }

  if (on_rpc_call_) {
    // The handler sees an empty result after a caught exception, and the error caught above is not
    // yet in RPCBError at this point.
    on_call_result_str_ = reply;
    on_rpc_call_(*this);
  }
  if (clear_parameters_) param_->Clear();

  // Anything other than an EBrokerError goes to the caller unchanged, even with semQuiet or a
  // failure handler.
  if (other) std::rethrow_exception(other);
  if (prepared) {
    ReportError(*prepared);  // raises with semRaise and no handler
    if (on_rpcb_failure_) return QString();
  }
  return reply;
}

// RPCBError is filled before the handler runs, so the handler can read it. A sign-on reason is
// added on a second line there, but a raised error carries just its own message. An assigned
// handler replaces raising, even with semRaise.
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
  // Cleared before the call, so a call that raises leaves Results empty rather than holding the
  // previous reply.
  if (clear_results_) results_.clear();
  QStringList lines;
  lstCall(lines);
  if (results_.isEmpty())
    results_ = std::move(lines);  // the same as appending, without copying the list
  else
    results_ += lines;
}

void TRPCBroker::lstCall(QStringList& outputBuffer) {
  // If this raises, outputBuffer keeps its former content.
  QString reply = pchCall();
  outputBuffer = SplitReplyLines(reply);
  // The lines are copies: the next reply is read into this one's memory.
  winsock_->RecycleReply(std::move(reply));
}

QString TRPCBroker::strCall() { return pchCall(); }

// "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", an empty line and "b". A one-line reply of
// 1000 characters is shared when its capacity is at most 1125, since 1000 / 8 = 125 exceeds 64;
// with more spare room it is copied, so the line does not pin a large buffer.
QStringList SplitReplyLines(const QString& reply) {
  QStringList lines;
  const qsizetype nul = reply.indexOf(QChar(u'\0'));
  const QStringView text = QStringView(reply).left(nul < 0 ? reply.size() : nul);
  qsizetype start = 0;
  const qsizetype n = text.size();
  const char16_t* const chars = text.utf16();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = chars[i];
    // The first comparison dismisses ordinary text in one step, since both break characters are at
    // or below CR.
    if (c > u'\r' || (c != u'\r' && c != u'\n')) continue;
    lines.append(text.mid(start, i - start).toString());
    // Skips the LF of a CR LF pair, which would otherwise add an empty line.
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
  // Connects first, so that there is a socket to share.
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
    // The order matters: disconnecting empties RPCBError, so the temporary broker's text is copied
    // afterwards.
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
    // A denied option is an ordinary false result. Its text still reaches RPCBError through the
    // call after this block; other errors are passed on.
    if (!e.message().contains(QLatin1String("does not have access to option"))) {
      follow_lost_connection();
      throw;
    }
  }
  follow_lost_connection();
  return result;
}

// Handlers are not taken over, so failures of a sharing broker follow ShowErrorMsgs alone unless
// it gets its own. The broker is not yet marked connected; its next call or SetConnected(true)
// does that.
void TRPCBroker::ShareConnectionOf(const TRPCBroker& other) {
  winsock_->ShareConnectionOf(*other.winsock_);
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

// ------------------------------------------------------------ lifecycle

void TRPCBroker::SetConnected(bool value) {
  // Both texts are emptied even when the state does not change, so read them before writing
  // Connected.
  rpcb_error_.clear();
  login_->SetErrorText(QString());
  if (value == connected_) return;
  if (value) {
    // A call made while connecting (during the sign-on) goes straight to the
    // socket that is being set up.
    if (!connecting_) ConnectionSequence(*this).Connect();
  } else {
    ConnectionSequence(*this).Disconnect();
  }
}

void TRPCBroker::StoreConnection() { ConnectionSequence(*this).StoreConnection(); }

bool TRPCBroker::ReleaseConnection() { return ConnectionSequence(*this).ReleaseConnection(); }

QList<QPair<QString, TRPCBroker*>> ConnectionsBySocket() { return ConnectionSequence::Snapshot(); }

// --------------------------------------------------------------- keep-alive

void TRPCBroker::PulseTimerTick() { keep_alive_->Tick(); }

int TRPCBroker::PulseInterval() const { return keep_alive_->Interval(); }

bool TRPCBroker::PulseActive() const { return keep_alive_->Active(); }

// The factor of 450 ms per second keeps the interval under half the time-out: 180 seconds gives
// 81000 ms.
void TRPCBroker::ApplyServerIdleTimeout(int seconds) { keep_alive_->ApplyServerIdleTimeout(seconds); }

// -------------------------------------------------------- clinical context

QString TRPCBroker::GetCCOWtoken(TContextorControl* contextor) {
  return context_->GetCCOWtoken(contextor);
}

bool TRPCBroker::IsUserCleared() { return context_->IsUserCleared(); }

bool TRPCBroker::WasUserDefined() const { return context_->WasUserDefined(); }

bool TRPCBroker::IsUserContextPending(const CoContextItemCollection& aContextItemCollection) {
  return context_->IsUserContextPending(aContextItemCollection);
}

// These getters read the shared context part directly, so their values change when GetCCOWtoken
// records new logon items.
QString TRPCBroker::CCOWLogonIDName() const { return context_->logonIdName; }
QString TRPCBroker::CCOWLogonIDValue() const { return context_->logonIdValue; }
QString TRPCBroker::CCOWLogonName() const { return context_->logonName; }
QString TRPCBroker::CCOWLogonNameValue() const { return context_->logonNameValue; }
QString TRPCBroker::CCOWLogonKzid() const { return context_->logonKzid; }
QString TRPCBroker::CCOWLogonKzidValue() const { return context_->logonKzidValue; }

}  // namespace quillet
