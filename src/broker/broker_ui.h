#pragma once
// BrokerUi: the one way the broker shows anything (sign-on form, division list,
// message boxes, debug window, SSH prompts, the error window). One instance is
// registered for the process with SetBrokerUi; with none registered the broker
// uses this base class, whose quiet defaults need no window system at all.
// Implementations: the Qt one (signon_ui), the terminal one (cli), scripted
// ones in tests. Every method is called on the broker's thread; "modal" means
// the method returns only when the user is done.

#include <QString>
#include <QStringList>

namespace quillet {

class TRPCBroker;
class Exception;

// What a message box is about, so that a user interface may word or route it
// (a terminal may print the debugging instructions but skip "Login.DUZ = ").
enum class BrokerMessageKind {
  // "Login.DUZ = " + DUZ after a quiet sign-on by codes.
  LoginDuz,
  // "A problem was encountered getting Broker information.  " + the message.
  BrokerInfoProblem,
  // The debugging instructions shown when connecting with DebugMode.
  DebugInstructions,
  // "Problem with Contextor.Run" while publishing the user context.
  ContextorProblem,
  // Anything else.
  Other,
};

class BrokerUi {
 public:
  virtual ~BrokerUi() = default;

  // The interactive sign-on. The broker is connecting: its calls go straight to
  // the new socket. Do, in this order: create the sign-on form for `broker`;
  // remember the foreground window and bring the form forward; run the form's
  // preparation ("QKL SIGNON SETUP"; PrepareSignOn in signon.h is its protocol
  // side); when it needs the form and the server label is not empty, show the
  // form modally (it sends "QKL INTRO MSG" when shown and "QKL AV CODE" on OK,
  // SendAccessVerifyCodes in signon.h); give the foreground back; release the
  // form. Return true when signed on: the form closed with Tag 1, or the
  // preparation said that no form is needed. Return false otherwise; the form
  // puts the reason in broker.LogIn().ErrorText() ("User Cancelled Login
  // Process" on Cancel). An exception of the preparation call propagates (after
  // the form is released).
  // Default (no window): the preparation alone; true only when the server says
  // the user is already signed on, otherwise false with the error text
  // "No sign-on window is available.".
  virtual bool SignOnInteractively(TRPCBroker& broker);

  // The division list window, modal. `divisionLines` is the "QKL DIVISION GET"
  // reply (line 0 the count, lines 1..count "^" fields: 2 name, 3 identifier,
  // 4 "1" = default), `divisionCount` the count. Returns the chosen entry's
  // display text, "(" + identifier + ") " + name, or empty when cancelled.
  // Default: empty (nothing chosen).
  virtual QString SelectDivision(const QStringList& divisionLines, int divisionCount);

  // A modal message box with one OK button. Default: nothing.
  virtual void ShowMessage(BrokerMessageKind kind, const QString& text);

  // The transport's debug window (a callback-style connection in debug mode):
  // tells the developer which server job to start; returns when dismissed.
  // Default: nothing.
  virtual void ShowDebugInfo(const QString& text);

  // The two SSH prompts; the text typed is the answer, also when empty.
  // Default: empty.
  virtual QString AskSSHUser();
  virtual QString AskSSHPassword();

  // Restore a minimised application, or show its hidden main window, before a
  // broker window is shown modally. Default: nothing.
  virtual void BringApplicationToFront();

  // Around an interactive sign-on the broker error window ("Error Encountered")
  // becomes the application's handler of exceptions that escape an event
  // handler. Install returns true when the application had a handler of its
  // own, which Restore puts back afterwards; with false, Restore is not called
  // and the error window's handler stays. Default: false / nothing.
  virtual bool InstallErrorWindowHandler();
  virtual void RestoreApplicationErrorHandler();

  // An exception that escaped a broker timer event (a keep-alive failure with
  // no OnPulseError): the application's error display. Default: nothing.
  virtual void ShowException(const Exception& error);
};

// Registers the process-wide user interface (not owned; nullptr for the quiet
// defaults). Returns the previous one.
BrokerUi* SetBrokerUi(BrokerUi* ui);
// The registered user interface, or the quiet default.
BrokerUi& CurrentBrokerUi();

// Restores or shows the application before a broker window (through BrokerUi).
void BringApplicationToFront();

}  // namespace quillet
