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
// Participant (the object a joining program names, interface
// kParticipantInterface; the manager calls it):
//   ContextChangesPending(i changeCoupon, a{ss} proposed) -> s answer ("" accepts)
//   ContextChangesAccepted(i changeCoupon)
//   ContextChangesCanceled(i changeCoupon)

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

inline constexpr const char* kOutcomeCommitted = "committed";
inline constexpr const char* kOutcomeCanceled = "canceled";

// How long a client waits for the manager: an ordinary request, and the end
// of a change, which waits for the survey (the manager caps its survey time
// limit well below this).
inline constexpr int kCallTimeoutMs = 5000;
inline constexpr int kEndChangeTimeoutMs = 25000;
inline constexpr int kMaxSurveyTimeoutMs = 20000;

}  // namespace quillet::contextbus
