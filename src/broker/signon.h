#pragma once
// The server sign-on dialogue: quiet sign-on by codes or handle, divisions, the
// user record, the sign-on token, launching a program signed on by token, and
// the protocol side of the sign-on form (its windows live in signon_ui). All
// calls go through the broker given; the state below is process-wide
// (broker/process_state.h), as one sign-on runs at a time on the one window
// thread.

#include <QString>
#include <QStringList>

namespace quillet {

class TRPCBroker;

// ---- process-wide sign-on state ----
// Display text of the division picked in the division list, empty when none.
QString SelectedDivision();
// The last division reply and its count (line 0 as an integer; not a whole
// number counts as 0).
int DivisionCount();
const QStringList& DivisionLines();
// Set once a program whose command line names an SSH client was launched;
// the sign-on form then sends the codes unscrambled inside the tunnel.
bool TunnelProcessStarted();
void SetTunnelProcessStarted(bool v);
// Whether a launched tunnel process is remembered, and ending it (SIGTERM,
// then SIGKILL if it lingers); clears TunnelProcessStarted too.
bool TunnelProcessRunning();
void TerminateTunnelProcess();
// The single sign-on token of this program run (a secret).
QString CCOWToken();
void SetCCOWToken(const QString& token);

// ---- quiet sign-on ----
// `failure`, when given, gets why a call of it failed (the transport's
// message), empty when none did: the sign-on's own error then names it.
bool QuietSignOn(TRPCBroker& broker, QString* failure = nullptr);
bool CheckAVCodes(TRPCBroker& broker);
bool CheckLogInHandle(TRPCBroker& broker);
bool CheckNTToken(TRPCBroker& broker);

// ---- divisions ----
bool LoadDivisionList(TRPCBroker& broker);
bool ChooseDivision(const QString& parameter, TRPCBroker& broker);
bool ChooseDivisionFromList(QStringList& list, TRPCBroker& broker);
bool SetServerDivision(const QString& division, TRPCBroker& broker);

// ---- user and token ----
// Copies "QKL GET USER INFO" into broker.User(); every exception is dropped.
void FetchUserInfo(TRPCBroker& broker);
QString FetchSignOnToken(TRPCBroker& broker);

// Window show state of a launched program (hidden and minimised are hints a
// desktop may ignore).
enum class TShowState { Normal, Hidden, Minimized, ShowNoActivate };
// Starts commandLine (program and arguments split as a shell would split
// words, but no shell runs). With a broker, the sign-on arguments "s=" Server,
// "p=" ListenerPort, "h=" a fresh token and "d=" User.Division are appended as
// arguments of their own. Does not wait for the program. A command line that
// names an SSH client ("SSH" or "PLINK", any case) is the tunnel: it is
// remembered (TunnelProcessRunning) and ended with the connection; any other
// program is left to live on its own. The token is never logged. Raises
// EBrokerError "Process Creation Failed" when the program cannot start.
void LaunchProgram(const QString& commandLine, TRPCBroker* broker, TShowState showState);

// ---- the sign-on form's protocol side ----
struct SignOnSetup {
  // Reply lines 0..3 of "QKL SIGNON SETUP"; all empty when the call failed
  // quietly (RPCBError set).
  QString server;
  QString volume;
  QString uci;
  QString port;
  // False when the server says the user is already signed on (line 5 "1").
  bool needsForm = true;
};
// The form's preparation: parameter 0 is "-35^" + Encrypt(SecurityPhrase) when
// that is set, else Encrypt(UserSidText()); calls "QKL SIGNON SETUP", sets
// LogIn DomainName / IsProductionAccount. A reply of fewer than four lines
// raises EIndexError; a failed call raises unless reporting is quiet.
SignOnSetup PrepareSignOn(TRPCBroker& broker);

// What "QKL AV CODE" answered to the codes typed on the form.
struct AccessVerifyReply {
  enum Outcome {
    Refused,                // line 1 "1": show `reason`, close without success
    MustChangeVerifyCode,   // line 2 "1": "You must change your VERIFY CODE at this time."
    NotAccepted,            // line 0 "0": show `reason`, let the user try again
    Accepted,               // signed on; show `greeting` when not empty
  };
  Outcome outcome = NotAccepted;
  QString reason;          // line 3
  QStringList greeting;    // lines 6 .. 5+n (those present) when line 5 holds n > 0
  // Line 5 is a whole number other than "0": the greeting window is shown,
  // empty when n is not positive.
  bool showGreeting = false;
  // Accepted, but line 5 is not a whole number: the form goes the way of a
  // failed OK (the Cancel action), the user having been signed on.
  bool greetingCountInvalid = false;
  QString greetingCount;  // line 5 as sent
};
// Sends the codes exactly as typed: "~4^" + codes when TunnelProcessStarted,
// else Encrypt(access ";" verify). Raises EIndexError when the reply has
// fewer than three lines, or fewer than four for a refusal or wrong codes
// (whose text is line 3).
AccessVerifyReply SendAccessVerifyCodes(TRPCBroker& broker, const QString& accessCode,
                                        const QString& verifyCode);

// "QKL CVC" with each code upper-cased and scrambled separately. Returns true
// when changed (line 0 "0"); otherwise false with `reason` = line 1 (or empty).
bool SendVerifyCodeChange(TRPCBroker& broker, const QString& oldCode, const QString& newCode,
                          const QString& confirmCode, QString* reason);

// The security identifier text of the user this process runs as.
QString UserSidText();

}  // namespace quillet
