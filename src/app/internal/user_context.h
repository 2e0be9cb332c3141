#pragma once
// Taking part in the user's shared context: asked for by the command-line key
// "CCOW" or the user setting "CCOW" = "1" under kUserContextSettingsKey, the
// window joins the context manager and gives its broker the control as
// Contextor, so that signing on in one window signs on every other window of
// the same user on the same server without codes. Without either, nothing of
// the shared context runs.

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace quillet {

class TContextorControl;

// The user setting's key (current-user root) and the label the window joins
// under.
inline constexpr const char* kUserContextSettingsKey = "Software\\Tamsel\\Quillet";
inline constexpr const char* kUserContextLabel = "Quillet";

// True when `arguments` hold the key "CCOW" (any letter case) or the user
// setting asks for it.
bool UserContextWanted(const QStringList& arguments);

// A control joined to the context, or nullptr when that is not wanted or the
// context manager cannot be joined; the latter is told in a message box over
// `parent`, and the window then signs on with codes as usual.
std::unique_ptr<TContextorControl> JoinUserContext(const QStringList& arguments, QWidget* parent);

}  // namespace quillet
