#pragma once
// TRPCBroker: the client end of every remote procedure call to the M server.
// Set Server and ListenerPort, set Connected (or just call), CreateContext, then
// per call fill RemoteProcedure and Param, Call, read Results. Failures become
// EBrokerError (wire/broker_error.h) or, with semQuiet / OnRPCBFailure, a text in
// RPCBError. Everything runs on the thread that owns the broker; the keep-alive
// is a QTimer of that thread. Windows are shown only through BrokerUi.
// The work is done by parts in broker/internal/: the connection sequence,
// the sign-on, the keep-alive, the tunnel and the shared context; what the
// program shares between brokers is listed in broker/process_state.h.

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace quillet {

class TParams;
class TQNJWinsock;
class EBrokerError;
class Exception;
// The context manager control and its item collection (broker/contextor.h).
// A broker never owns the control it is given.
class TContextorControl;
class CoContextItemCollection;
using TContextorFactory = std::function<std::unique_ptr<TContextorControl>()>;
class TRPCBroker;
class ConnectionSequence;
class ServerSignOn;
class KeepAlive;
class Tunnel;
class SharedContext;

// How a failure is reported when no OnRPCBFailure handler is set.
enum TShowErrorMsgs { semRaise, semQuiet };
// The kind of a quiet sign-on.
enum TLoginMode { lmAVCodes, lmAppHandle, lmNTToken };
// Tunnel kind.
enum TSecure { secureNone, secureAttachmate, securePlink };

// Events. A handler is "assigned" when the std::function is non-empty.
using TNotifyEvent = std::function<void(TRPCBroker& sender)>;
using TOnRPCBFailure = std::function<void(TRPCBroker& broker)>;
using TOnPulseError = std::function<void(TRPCBroker& broker, const QString& errorText)>;

// The registry key of the broker's machine-wide defaults (local-machine root).
inline constexpr const char* kBrokerRegistryKey = "Software\\Tamsel\\Broker";
// Used for "Server" when the machine settings hold none (and written back there).
inline constexpr const char* kDefaultServerHostName = "localhost";
inline constexpr const char* kBrokerVersion = "QNJ*1.1*50";

// Sign-on settings and results, owned by the broker as LogIn().
class TTamselLogin {
 public:
  TTamselLogin();
  ~TTamselLogin();
  TTamselLogin(const TTamselLogin&) = delete;
  TTamselLogin& operator=(const TTamselLogin&) = delete;

  // The codes of a quiet sign-on. Never logged or shown; cleared from memory
  // (overwritten) when replaced or destroyed.
  QString AccessCode() const { return access_code_; }
  void SetAccessCode(const QString& v);
  QString VerifyCode() const { return verify_code_; }
  void SetVerifyCode(const QString& v);

  TLoginMode Mode() const { return mode_; }
  void SetMode(TLoginMode v) { mode_ = v; }
  QString Division() const { return division_; }
  void SetDivision(const QString& v) { division_ = v; }
  bool PromptDivision() const { return prompt_division_; }
  void SetPromptDivision(bool v) { prompt_division_ = v; }
  // Application handle or single sign-on token for lmAppHandle. A secret.
  QString LogInHandle() const { return login_handle_; }
  void SetLogInHandle(const QString& v);
  // Accepted for compatibility; writing it has no effect.
  QString NTToken() const { return QString(); }
  void SetNTToken(const QString&) {}
  // Reply lines of the last division query (owned).
  QStringList& DivList() { return div_list_; }
  const QStringList& DivList() const { return div_list_; }
  bool MultiDivision() const { return multi_division_; }
  void SetMultiDivision(bool v) { multi_division_ = v; }
  QString DUZ() const { return duz_; }
  void SetDUZ(const QString& v) { duz_ = v; }
  // Reason of the last sign-on failure; emptied whenever Connected is written.
  QString ErrorText() const { return error_text_; }
  void SetErrorText(const QString& v) { error_text_ = v; }
  bool IsProductionAccount() const { return is_production_account_; }
  void SetIsProductionAccount(bool v) { is_production_account_ = v; }
  QString DomainName() const { return domain_name_; }
  void SetDomainName(const QString& v) { domain_name_ = v; }

 private:
  QString access_code_;
  QString verify_code_;
  TLoginMode mode_ = lmAVCodes;
  QString division_;
  bool prompt_division_ = false;
  QString login_handle_;
  QStringList div_list_;
  bool multi_division_ = false;
  QString duz_;
  QString error_text_;
  bool is_production_account_ = false;
  QString domain_name_;
};

// The signed-on user, filled from "QKL GET USER INFO". Plain, all writable.
struct TTamselUser {
  QString DUZ;
  QString Name;
  QString StandardName;
  QString Division;
  QString Title;
  QString ServiceSection;
  QString Language;
  QString DTime;
  QString Kzid;
  bool VerifyCodeChngd = false;
};

class TRPCBroker : public QObject {
  Q_OBJECT

 public:
  // Reads the machine defaults of kBrokerRegistryKey ("ClearParameters",
  // "ClearResults", "Server", "ListenerPort"), writing each default back when it
  // is missing and the machine root is writable. objectName() is the component
  // name used in error texts (e.g. "RPCBroker1").
  explicit TRPCBroker(QObject* owner = nullptr);
  // Disconnects first.
  ~TRPCBroker() override;

  // ---- saved settings ----
  bool ClearParameters() const { return clear_parameters_; }
  void SetClearParameters(bool v);  // true also empties Param at once
  bool ClearResults() const { return clear_results_; }
  void SetClearResults(bool v);  // true also empties Results at once
  bool Connected() const { return connected_; }
  // True connects and signs on, false disconnects. Always empties RPCBError and
  // LogIn().ErrorText() first. May raise EBrokerError (semRaise, no handler).
  void SetConnected(bool value);
  bool DebugMode() const { return debug_mode_; }
  void SetDebugMode(bool v) { debug_mode_ = v; }
  int ListenerPort() const { return listener_port_; }
  void SetListenerPort(int v) { listener_port_ = v; }
  const QStringList& Results() const { return results_; }
  QStringList& Results() { return results_; }
  void SetResults(const QStringList& lines) { results_ = lines; }
  QString RemoteProcedure() const { return remote_procedure_; }
  void SetRemoteProcedure(const QString& v);  // cut to 100 characters
  QString RpcVersion() const { return rpc_version_; }
  void SetRpcVersion(const QString& v);  // cut to 255 characters
  QString Server() const { return server_; }
  // A different value (exact comparison) while connected disconnects first.
  void SetServer(const QString& v);  // cut to 255 characters
  bool KernelLogIn() const { return kernel_login_; }
  void SetKernelLogIn(bool v) { kernel_login_ = v; }
  TShowErrorMsgs ShowErrorMsgs() const { return show_error_msgs_; }
  void SetShowErrorMsgs(TShowErrorMsgs v) { show_error_msgs_ = v; }
  TTamselLogin& LogIn() { return *login_; }
  const TTamselLogin& LogIn() const { return *login_; }
  bool IsBackwardCompatibleConnection() const { return is_backward_compatible_; }
  void SetIsBackwardCompatibleConnection(bool v) { is_backward_compatible_ = v; }
  bool OldConnectionOnly() const { return old_connection_only_; }
  void SetOldConnectionOnly(bool v) { old_connection_only_ = v; }
  // Fired after every call made through pchCall (so Call, lstCall, strCall),
  // failed calls included, before Param is cleared.
  const TNotifyEvent& OnRPCCall() const { return on_rpc_call_; }
  void SetOnRPCCall(TNotifyEvent handler) { on_rpc_call_ = std::move(handler); }
  TSecure UseSecureConnection() const { return use_secure_connection_; }
  void SetUseSecureConnection(TSecure v) { use_secure_connection_ = v; }
  bool SSHHide() const { return ssh_hide_; }
  void SetSSHHide(bool v) { ssh_hide_ = v; }

  // ---- run-time properties ----
  // Access code ";" verify code for a quiet sign-on. A secret: never logged.
  QString AccessVerifyCodes() const { return access_verify_codes_; }
  void SetAccessVerifyCodes(const QString& v);  // cut to 255 characters
  TParams& Param() { return *param_; }
  const TParams& Param() const { return *param_; }
  void SetParam(const TParams& source);  // deep copy
  // Socket handle of the connection; 0 when none.
  int Socket() const { return socket_; }
  // The most bytes a reply may have; past it the call fails and the
  // connection is closed. From the machine setting "MaxReplyBytes", 256 MiB
  // unless set. Handed to the transport before each connect.
  qint64 MaxReplyBytes() const { return max_reply_bytes_; }
  void SetMaxReplyBytes(qint64 bytes) { max_reply_bytes_ = bytes; }
  int RPCTimeLimit() const { return rpc_time_limit_; }
  // A different value stores max(value, 30).
  void SetRPCTimeLimit(int seconds);
  QString CurrentContext() const { return current_context_; }
  TTamselUser& User() { return user_; }
  const TTamselUser& User() const { return user_; }
  void SetUser(const TTamselUser& u) { user_ = u; }
  const TOnRPCBFailure& OnRPCBFailure() const { return on_rpcb_failure_; }
  void SetOnRPCBFailure(TOnRPCBFailure handler) { on_rpcb_failure_ = std::move(handler); }
  QString RPCBError() const { return rpcb_error_; }
  void SetRPCBError(const QString& v) { rpcb_error_ = v; }
  const TOnPulseError& OnPulseError() const { return on_pulse_error_; }
  void SetOnPulseError(TOnPulseError handler) { on_pulse_error_ = std::move(handler); }
  QString BrokerVersion() const { return QString::fromLatin1(kBrokerVersion); }
  bool IsNewStyleConnection() const { return is_new_style_connection_; }
  QString SecurityPhrase() const { return security_phrase_; }
  void SetSecurityPhrase(const QString& v) { security_phrase_ = v; }
  // Raw reply of the last call; kept only while OnRPCCall is assigned.
  QString OnCallResultStr() const { return on_call_result_str_; }
  // The application's context manager control (not owned); none: the broker
  // takes no part in the shared context.
  TContextorControl* Contextor() const { return contextor_; }
  void SetContextor(TContextorControl* c) { contextor_ = c; }
  // Makes the short-lived control with which the broker publishes the user
  // after a sign-on with codes; NewContextorControl (contextor.h) at first.
  const TContextorFactory& ContextorFactory() const { return contextor_factory_; }
  void SetContextorFactory(TContextorFactory factory) { contextor_factory_ = std::move(factory); }
  QString CCOWLogonIDName() const;
  QString CCOWLogonIDValue() const;
  QString CCOWLogonName() const;
  QString CCOWLogonNameValue() const;
  QString CCOWLogonKzid() const;
  QString CCOWLogonKzidValue() const;
  QString SSHport() const { return ssh_port_; }
  void SetSSHport(const QString& v) { ssh_port_ = v; }
  QString SSHUser() const { return ssh_user_; }
  void SetSSHUser(const QString& v) { ssh_user_ = v; }
  // Plink password: a secret, never logged.
  QString SSHpw() const { return ssh_pw_; }
  void SetSSHpw(const QString& v) { ssh_pw_ = v; }
  // Message prefix of the open connection ("[QNJ]" or "{QNJ}").
  QString Prefix() const { return prefix_; }
  // True from the start of a connection attempt until it ends.
  bool Connecting() const { return connecting_; }
  // The transport object (owned).
  TQNJWinsock& QNJWinsock() { return *winsock_; }

  // ---- calls ----
  // Calls RemoteProcedure with Param; the reply lines go to Results (appended
  // unless ClearResults).
  void Call();
  // The same call; the reply lines replace outputBuffer; Results untouched.
  void lstCall(QStringList& outputBuffer);
  // The same call; the whole reply text, line breaks included.
  QString strCall();
  // The one operation that really calls; the others are built on it. Returns
  // the reply text (empty after a handled failure).
  QString pchCall();
  // Creates the server context (application option) strContext through a
  // temporary broker sharing this broker's socket. True when the server answers
  // "1"; false otherwise and for a denied option (never raised).
  bool CreateContext(const QString& strContext);

  // ---- keep-alive ----
  // The tick handler: sends "QNJ IM HERE" without disturbing Param,
  // RemoteProcedure, RpcVersion or Results. Raises an EBrokerError when no
  // OnPulseError is set (the timer itself hands that to BrokerUi).
  void PulseTimerTick();
  // The keep-alive interval in milliseconds (81000 until the server's idle
  // time-out is known) and whether the timer runs.
  int PulseInterval() const;
  bool PulseActive() const;

  // ---- connections shared by socket ----
  // Takes over another broker's open connection (its Socket and Prefix, and
  // Server, ListenerPort, ShowErrorMsgs and DebugMode). Connecting then does no
  // transport work and no sign-on; disconnecting leaves the socket open while
  // the other broker still holds it.
  void ShareConnectionOf(const TRPCBroker& other);
  // Adds this broker to the process-wide list of connections by socket. Raises
  // code 20005 when the list cannot be made.
  void StoreConnection();
  // Removes this broker's entry; true when another entry with the same socket
  // remains. False when there is no list.
  bool ReleaseConnection();

  // ---- shared user context ----
  // The token in `contextor`'s current context (empty without a contextor or
  // token); records the logon items found there. Context manager failures
  // (EContextorError) reach the caller, as for the two queries.
  QString GetCCOWtoken(TContextorControl* contextor);
  // True when Contextor's current context has no user (no logon identifier,
  // or an empty one); false without a Contextor.
  bool IsUserCleared();
  // True once the broker saw or published a user in the context.
  bool WasUserDefined() const;
  // True when the proposed context would change the recorded user.
  bool IsUserContextPending(const CoContextItemCollection& aContextItemCollection);

  // The keep-alive interval rule of the broker information reply: a server
  // idle time-out T above 14 seconds gives T * 450 ms. Used by the sign-on.
  void ApplyServerIdleTimeout(int seconds);

 private:
  friend class ConnectionSequence;
  friend class ServerSignOn;
  friend class KeepAlive;
  friend class Tunnel;
  friend class SharedContext;

  void ReportError(const EBrokerError& error);

  bool clear_parameters_ = true;
  bool clear_results_ = true;
  bool connected_ = false;
  bool debug_mode_ = false;
  int listener_port_ = 9200;
  QStringList results_;
  QString remote_procedure_;
  QString rpc_version_ = QStringLiteral("0");
  QString server_;
  bool kernel_login_ = true;
  TShowErrorMsgs show_error_msgs_ = semRaise;
  std::unique_ptr<TTamselLogin> login_;
  bool is_backward_compatible_ = true;
  bool old_connection_only_ = false;
  TNotifyEvent on_rpc_call_;
  TSecure use_secure_connection_ = secureNone;
  bool ssh_hide_ = false;
  QString access_verify_codes_;
  TParams* param_ = nullptr;  // child QObject
  int socket_ = 0;
  int rpc_time_limit_ = 30;
  qint64 max_reply_bytes_ = 0;  // read from the settings by the constructor
  QString current_context_;
  TTamselUser user_;
  TOnRPCBFailure on_rpcb_failure_;
  QString rpcb_error_;
  TOnPulseError on_pulse_error_;
  bool is_new_style_connection_ = false;
  QString security_phrase_;
  QString on_call_result_str_;
  TContextorControl* contextor_ = nullptr;
  TContextorFactory contextor_factory_;
  QString ssh_port_;
  QString ssh_user_;
  QString ssh_pw_;
  QString prefix_;
  bool connecting_ = false;
  QString last_server_;
  int last_port_ = 0;
  std::unique_ptr<KeepAlive> keep_alive_;
  std::unique_ptr<Tunnel> tunnel_;
  std::unique_ptr<SharedContext> context_;
  std::unique_ptr<TQNJWinsock> winsock_;
};

// Splits a reply into lines: the text up to its first NUL; a line ends at CR LF,
// a lone CR or a lone LF; a break at the very end adds no empty line; an empty
// reply has no lines.
QStringList SplitReplyLines(const QString& reply);

// The process-wide list of connections by socket, sorted by socket text
// (a snapshot, for inspection).
QList<QPair<QString, TRPCBroker*>> ConnectionsBySocket();

}  // namespace quillet
