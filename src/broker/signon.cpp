#include "broker/signon.h"

#include <QProcess>

#include <unistd.h>

#include <memory>
#include <vector>

#include "broker/broker_ui.h"
#include "broker/internal/broker_state.h"
#include "broker/internal/code_call.h"
#include "broker/rpc_broker.h"
#include "broker/internal/secret_text.h"
#include "platform/exception.h"
#include "platform/program_launcher.h"
#include "platform/user_identity.h"
#include "wire/broker_error.h"
#include "wire/m_text.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"
#include "wire/scramble.h"

namespace quillet {

namespace {

BrokerProcessState& State() { return BrokerState(); }

// Line i of a reply, empty when the reply is shorter.
QString Line(const QStringList& lines, int i) { return i < lines.size() ? lines.at(i) : QString(); }

// A reply line read as a whole number; anything else counts as 0.
int LineAsInt(const QStringList& lines, int i) {
  bool ok = false;
  const int v = Line(lines, i).trimmed().toInt(&ok);
  return ok ? v : 0;
}

// One sign-on call with literal parameters (none for most), into a list of
// its own so that the caller's Results are left alone.
QStringList CallLines(TRPCBroker& broker, const QString& procedure,
                      const QStringList& literals = {}) {
  broker.Param().Clear();
  for (int i = 0; i < literals.size(); ++i) {
    TParamRecord* p = broker.Param()[i];
    p->SetPType(TParamType::literal);
    p->SetValue(literals.at(i));
  }
  broker.SetRemoteProcedure(procedure);
  QStringList lines;
  broker.lstCall(lines);
  return lines;
}

// The three refusal texts shared by the code and handle checks.
void SetRefusalText(TTamselLogin& login, const QStringList& lines) {
  if (Line(lines, 2) == QLatin1String("1"))
    login.SetErrorText(QStringLiteral("Expired Verify Code"));
  else if (Line(lines, 0) == QLatin1String("0"))
    login.SetErrorText(QStringLiteral("Invalid Access/Verify Codes"));
  else
    login.SetErrorText(Line(lines, 3));
}

// The identifier between the first "(" and the next ")".
QString DivisionIdentifier(const QString& display) {
  return Piece(Piece(display, QStringLiteral("("), 2, 2), QStringLiteral(")"), 1, 1);
}

// The division list window; its choice becomes SelectedDivision.
void ShowDivisionList() {
  BrokerProcessState& s = State();
  BrokerUi& ui = CurrentBrokerUi();
  ui.BringApplicationToFront();
  s.selectedDivision = ui.SelectDivision(s.divisionLines, s.divisionCount);
}

// A chosen division is sent to the server; a refusal keeps the sign-on going.
void ApplySelectedDivision(TRPCBroker& broker) {
  const QString id = DivisionIdentifier(State().selectedDivision);
  if (SetServerDivision(id, broker)) broker.User().Division = id;
}

// With the division count known: none leaves nothing to choose; otherwise
// the list window comes up and a division chosen there is sent to the
// server. False when none was chosen.
bool OfferDivisions(TRPCBroker& broker, const QStringList& lines) {
  BrokerProcessState& s = State();
  if (s.divisionCount == 0) return true;
  if (s.divisionCount > 0) {
    s.divisionLines = lines;
    ShowDivisionList();
  }
  if (!s.selectedDivision.isEmpty()) {
    ApplySelectedDivision(broker);
    return true;
  }
  return false;
}

}  // namespace

QStringList CallLinesWiping(TRPCBroker& broker, const QString& procedure, QString& parameter) {
  QStringList lines;
  try {
    lines = CallLines(broker, procedure, {parameter});
  } catch (...) {
    broker.Param().Clear();
    WipeText(parameter);
    throw;
  }
  broker.Param().Clear();
  WipeText(parameter);
  return lines;
}

// ---------------------------------------------------------- process-wide state

QString SelectedDivision() { return State().selectedDivision; }
int DivisionCount() { return State().divisionCount; }
const QStringList& DivisionLines() { return State().divisionLines; }
bool TunnelProcessStarted() { return State().tunnelProcessStarted; }
void SetTunnelProcessStarted(bool v) { State().tunnelProcessStarted = v; }
QString CCOWToken() { return State().ccowToken; }

void SetCCOWToken(const QString& token) {
  WipeText(State().ccowToken);
  State().ccowToken = token;
  if (token.isEmpty()) State().ccowDomain.clear();
}

bool TunnelProcessRunning() { return State().tunnelProcess != nullptr; }

void TerminateTunnelProcess() {
  BrokerProcessState& s = State();
  if (s.tunnelProcess) s.tunnelProcess->Terminate(2000);
  s.tunnelProcess.reset();
  s.tunnelProcessStarted = false;
  if (s.tunnelOutputFd >= 0) ::close(s.tunnelOutputFd);
  s.tunnelOutputFd = -1;
}

// ------------------------------------------------------------- quiet sign-on

bool QuietSignOn(TRPCBroker& broker, QString* failure) {
  TTamselLogin& login = broker.LogIn();
  bool success = false;
  if (failure) failure->clear();
  try {
    const QStringList setup = CallLines(broker, QStringLiteral("QKL SIGNON SETUP"));
    login.SetIsProductionAccount(false);
    login.SetDomainName(QString());
    if (setup.size() > 7) {
      login.SetDomainName(setup.at(6));
      login.SetIsProductionAccount(setup.at(7) == QLatin1String("1"));
    }
    if (setup.size() > 5 && setup.at(5) == QLatin1String("1")) {
      FetchUserInfo(broker);
      return true;
    }

    // A shared sign-on's token goes only to a server of the domain it came
    // from; any other server never sees it.
    if (login.Mode() == lmAppHandle && !State().ccowDomain.isEmpty() &&
        login.DomainName().compare(State().ccowDomain, Qt::CaseInsensitive) != 0) {
      if (failure)
        *failure = QStringLiteral("the server's domain is not %1, the domain of the shared sign-on")
                       .arg(State().ccowDomain);
      return false;
    }
    switch (login.Mode()) {
      case lmAVCodes:
        success = CheckAVCodes(broker);
        break;
      case lmAppHandle:
        success = CheckLogInHandle(broker);
        break;
      case lmNTToken:
        success = CheckNTToken(broker);
        break;
    }

    if (success && !broker.Contextor()) {
      login.SetMultiDivision(LoadDivisionList(broker));
      if (!login.MultiDivision()) return true;  // FetchBrokerInfo reads the user
      if (login.PromptDivision()) {
        success = ChooseDivisionFromList(login.DivList(), broker);
      } else if (!login.Division().isEmpty()) {
        success = SetServerDivision(login.Division(), broker);
      } else {
        success = false;
        login.SetErrorText(QStringLiteral("No Division Selected"));
      }
      if (!success) return false;
    }
    if (success) FetchUserInfo(broker);
  } catch (const Exception& e) {
    // A quiet sign-on reports only its outcome; the server's reason is in
    // ErrorText, a failed call's is kept for the sign-on's error.
    if (failure) *failure = e.message();
  } catch (const std::exception& e) {
    if (failure) *failure = QString::fromUtf8(e.what());
  }
  return success;
}

bool CheckAVCodes(TRPCBroker& broker) {
  TTamselLogin& login = broker.LogIn();
  QString codes = login.AccessCode() + QLatin1Char(';') + login.VerifyCode();
  QString scrambled = Encrypt(codes);
  WipeText(codes);
  const QStringList lines = CallLinesWiping(broker, QStringLiteral("QKL AV CODE"), scrambled);
  if (QString::compare(Line(lines, 0), QLatin1String("0"), Qt::CaseSensitive) > 0) {
    login.SetDUZ(lines.at(0));
    CurrentBrokerUi().ShowMessage(BrokerMessageKind::LoginDuz,
                                  QStringLiteral("Login.DUZ = ") + login.DUZ());
    return true;
  }
  SetRefusalText(login, lines);
  return false;
}

bool CheckLogInHandle(TRPCBroker& broker) {
  TTamselLogin& login = broker.LogIn();
  QString handle = login.LogInHandle();
  const QStringList lines = CallLinesWiping(broker, QStringLiteral("QKL AV CODE"), handle);
  const QString first = Line(lines, 0);
  if (!first.isEmpty() && first.at(0) >= u'1' && first.at(0) <= u'9') {
    login.SetDUZ(first);
    return true;
  }
  SetRefusalText(login, lines);
  return false;
}

bool CheckNTToken(TRPCBroker&) { return false; }

// ---------------------------------------------------------------- divisions

bool LoadDivisionList(TRPCBroker& broker) {
  const QStringList lines = CallLines(broker, QStringLiteral("QKL DIVISION GET"));
  State().divisionCount = LineAsInt(lines, 0);
  if (State().divisionCount < 1) return false;
  broker.LogIn().DivList() = lines;
  broker.LogIn().SetMultiDivision(true);
  return true;
}

bool ChooseDivision(const QString& parameter, TRPCBroker& broker) {
  BrokerProcessState& s = State();
  s.selectedDivision.clear();
  const QStringList lines =
      CallLines(broker, QStringLiteral("QKL DIVISION GET"),
                parameter.isEmpty() ? QStringList() : QStringList{parameter});
  s.divisionCount = LineAsInt(lines, 0);
  return OfferDivisions(broker, lines);
}

bool ChooseDivisionFromList(QStringList& list, TRPCBroker& broker) {
  BrokerProcessState& s = State();
  s.selectedDivision.clear();
  if (list.isEmpty()) {
    list = CallLines(broker, QStringLiteral("QKL DIVISION GET"));
    s.divisionCount = LineAsInt(list, 0);
  }
  if (OfferDivisions(broker, list)) return true;
  broker.LogIn().SetErrorText(QStringLiteral("Invalid Division"));
  return false;
}

bool SetServerDivision(const QString& division, TRPCBroker& broker) {
  const QStringList lines = CallLines(broker, QStringLiteral("QKL DIVISION SET"), {division});
  if (Line(lines, 0) == QLatin1String("1")) return true;
  broker.LogIn().SetErrorText(QStringLiteral("Invalid Division"));
  return false;
}

// ----------------------------------------------------------- user and token

void FetchUserInfo(TRPCBroker& broker) {
  try {
    const QStringList lines = CallLines(broker, QStringLiteral("QKL GET USER INFO"));
    if (lines.isEmpty()) return;
    TTamselUser& u = broker.User();
    QString* fields[] = {&u.DUZ,   &u.Name,           &u.StandardName, &u.Division,
                         &u.Title, &u.ServiceSection, &u.Language,     &u.DTime};
    for (int i = 0; i < 8 && i < lines.size(); ++i) *fields[i] = lines.at(i);
    u.Kzid = lines.size() >= 9 ? lines.at(8) : QString();
  } catch (const std::exception&) {
    // The user record is a courtesy; a failure leaves it as it was.
  }
}

QString FetchSignOnToken(TRPCBroker& broker) {
  return Line(CallLines(broker, QStringLiteral("QKL GET TOKEN")), 0);
}

void LaunchProgram(const QString& commandLine, TRPCBroker* broker, TShowState showState) {
  Q_UNUSED(showState);  // a desktop here has no say in how a new program shows
  QStringList args = QProcess::splitCommand(commandLine);
  const QString program = args.isEmpty() ? QString() : args.takeFirst();
  QString token;
  if (broker) {
    token = FetchSignOnToken(*broker);
    // Each sign-on argument is an argument of its own: a server name with a
    // blank in it cannot turn into further arguments.
    args << QStringLiteral("s=") + broker->Server()
         << QStringLiteral("p=") + QString::number(broker->ListenerPort())
         << QStringLiteral("h=") + token << QStringLiteral("d=") + broker->User().Division;
  }
  const QString upper = commandLine.toUpper();
  const bool tunnel = upper.contains(QLatin1String("SSH")) || upper.contains(QLatin1String("PLINK"));

  bool started = false;
  if (program.isEmpty()) {
    started = false;
  } else if (tunnel) {
    // A tunnel client is remembered so that ending the connection ends it.
    StartResult r = StartProgram(program, args);
    if (r) {
      TerminateTunnelProcess();  // one client is remembered: it replaces the last
      State().tunnelProcess = std::move(r.program);
      State().tunnelProcessStarted = true;
      started = true;
    }
  } else {
    // Any other program lives on its own, also after we disconnect or end.
    started = StartDetachedProgram(program, args) == 0;
  }
  for (QString& a : args) WipeText(a);
  WipeText(token);
  if (!started) throw EBrokerError(QStringLiteral("Process Creation Failed"));
}

// ------------------------------------------------ the sign-on form's protocol

SignOnSetup PrepareSignOn(TRPCBroker& broker) {
  const QString phrase = broker.SecurityPhrase();
  const QString parameter = phrase.isEmpty() ? Encrypt(UserSidText())
                                             : QStringLiteral("-35^") + Encrypt(phrase);
  const QStringList lines = CallLines(broker, QStringLiteral("QKL SIGNON SETUP"), {parameter});
  SignOnSetup setup;
  if (!broker.RPCBError().isEmpty()) return setup;
  if (lines.size() < 4)
    throw EIndexError(QStringLiteral("List index out of bounds (%1)").arg(lines.size()));
  setup.server = lines.at(0);
  setup.volume = lines.at(1);
  setup.uci = lines.at(2);
  setup.port = lines.at(3);
  setup.needsForm = !(lines.size() >= 6 && lines.at(5) == QLatin1String("1"));
  TTamselLogin& login = broker.LogIn();
  login.SetIsProductionAccount(false);
  login.SetDomainName(QString());
  if (lines.size() > 7) {
    login.SetDomainName(lines.at(6));
    login.SetIsProductionAccount(lines.at(7) == QLatin1String("1"));
  }
  return setup;
}

AccessVerifyReply SendAccessVerifyCodes(TRPCBroker& broker, const QString& accessCode,
                                        const QString& verifyCode) {
  QString codes = accessCode + QLatin1Char(';') + verifyCode;
  QString parameter = TunnelProcessStarted() ? QStringLiteral("~4^") + codes : Encrypt(codes);
  WipeText(codes);
  const QStringList lines = CallLinesWiping(broker, QStringLiteral("QKL AV CODE"), parameter);

  // Lines 0 to 2 decide; line 3, the server's text, is read only for a
  // refusal and for wrong codes, which show it.
  const auto tooShort = [&lines] {
    return EIndexError(QStringLiteral("List index out of bounds (%1)").arg(lines.size()));
  };
  if (lines.size() < 3) throw tooShort();
  AccessVerifyReply reply;
  reply.reason = Line(lines, 3);
  if (lines.at(1) == QLatin1String("1")) {
    reply.outcome = AccessVerifyReply::Refused;
  } else if (lines.at(2) == QLatin1String("1")) {
    reply.outcome = AccessVerifyReply::MustChangeVerifyCode;
  } else if (lines.at(0) == QLatin1String("0")) {
    reply.outcome = AccessVerifyReply::NotAccepted;
  } else {
    reply.outcome = AccessVerifyReply::Accepted;
    if (lines.size() > 5 && lines.at(5) != QLatin1String("0")) {
      reply.greetingCount = lines.at(5);
      bool ok = false;
      const int n = lines.at(5).trimmed().toInt(&ok);
      if (!ok) {
        reply.greetingCountInvalid = true;
      } else {
        reply.showGreeting = true;
        for (int i = 6; i <= 5 + n && i < lines.size(); ++i) reply.greeting << lines.at(i);
      }
    }
  }
  if ((reply.outcome == AccessVerifyReply::Refused || reply.outcome == AccessVerifyReply::NotAccepted) &&
      lines.size() < 4)
    throw tooShort();
  return reply;
}

bool SendVerifyCodeChange(TRPCBroker& broker, const QString& oldCode, const QString& newCode,
                          const QString& confirmCode, QString* reason) {
  QString parameter = Encrypt(oldCode.toUpper()) + QLatin1Char('^') +
                      Encrypt(newCode.toUpper()) + QLatin1Char('^') +
                      Encrypt(confirmCode.toUpper());
  const QStringList lines = CallLinesWiping(broker, QStringLiteral("QKL CVC"), parameter);
  if (Line(lines, 0) == QLatin1String("0")) return true;
  if (reason) *reason = lines.size() >= 2 ? lines.at(1) : QString();
  return false;
}

QString UserSidText() { return CurrentUserSidText(); }

}  // namespace quillet
