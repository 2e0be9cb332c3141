#pragma once
// The names under which quillet-contextd, the user's context manager, is
// reached on the D-Bus session bus, and the names of the errors it answers
// with. The manager and the client library (contextor.h) both take them from
// here; nothing else needs them.
//
// Manager (service kContextService, object kContextPath, interface
// kContextInterface):
//   JoinCommonContext(s label, s passcode, b survey, s filter, o participant) -> i coupon
//   LeaveCommonContext(i coupon)
//   GetContext(i coupon) -> a{ss} items
//   StartContextChange(i coupon) -> i changeCoupon
//   EndContextChange(i coupon, i changeCoupon, b commit, a{ss} items)
//       -> (s outcome "committed" | "canceled", as answers "label: answer")
//   OfferSignOnTokens(i coupon, s server)
//       a participant signed on to `server` issues fresh sign-on tokens for it
//   RequestSignOnToken(i coupon, s server) -> (s token, s logonId)
//       a fresh token from a participant that offers them for `server`;
//       both empty when none does
// Participant (the object a joining program names, interface
// kParticipantInterface; the manager calls it):
//   ContextChangesPending(i changeCoupon, a{ss} proposed) -> s answer ("" accepts)
//   ContextChangesAccepted(i changeCoupon)
//   ContextChangesCanceled(i changeCoupon)
//   IssueSignOnToken(s server) -> (s token, s logonId)
//
// The sign-on: only a participant that joined under kSignOnLabel and gave its
// passcode may set items of the user subject, read kTokenItem, or offer
// tokens; everyone else sees the context without kTokenItem. Labels are the
// same label when they are equal once blanks at either end are dropped and
// letter case is folded.

namespace quillet::contextbus {

inline constexpr const char* kContextService = "org.quillet.ContextManager";
inline constexpr const char* kContextPath = "/org/quillet/ContextManager";
inline constexpr const char* kContextInterface = "org.quillet.ContextManager1";
inline constexpr const char* kParticipantInterface = "org.quillet.ContextParticipant1";

// Error names of the manager's answers; the message always says what was wrong.
inline constexpr const char* kErrorMalformed = "org.quillet.ContextManager1.Error.Malformed";
inline constexpr const char* kErrorWrongPasscode = "org.quillet.ContextManager1.Error.WrongPasscode";
inline constexpr const char* kErrorNotParticipant = "org.quillet.ContextManager1.Error.NotParticipant";
inline constexpr const char* kErrorChangeInProgress =
    "org.quillet.ContextManager1.Error.ChangeInProgress";
inline constexpr const char* kErrorNoSuchChange = "org.quillet.ContextManager1.Error.NoSuchChange";
inline constexpr const char* kErrorAccessDenied = "org.quillet.ContextManager1.Error.AccessDenied";
inline constexpr const char* kErrorTooMany = "org.quillet.ContextManager1.Error.TooMany";

// The label of the broker's sign-on publisher, and the item that holds the
// sign-on token and the one that names the server it came from ("host:port").
inline constexpr const char* kSignOnLabel = "BrokerLoginModule#";
inline constexpr const char* kTokenItem = "user.id.logon.tamseltoken";
inline constexpr const char* kServerItem = "user.id.logon.tamselserver";
inline constexpr const char* kUserSubject = "user";

inline constexpr const char* kOutcomeCommitted = "committed";
inline constexpr const char* kOutcomeCanceled = "canceled";

// How long a client waits for the manager: an ordinary request, and the end
// of a change, which waits for the survey (the manager caps its survey time
// limit well below this).
inline constexpr int kCallTimeoutMs = 5000;
inline constexpr int kEndChangeTimeoutMs = 25000;
inline constexpr int kMaxSurveyTimeoutMs = 20000;

}  // namespace quillet::contextbus
