/*
 * Turns a command-line key or a registry value into a joined context control, and reports a failed
 * join itself, so its caller gets a null pointer instead of that exception.
 */
#include "app/internal/user_context.h"

#include <QMessageBox>

#include "broker/contextor.h"
#include "platform/registry.h"

namespace quillet {

bool UserContextWanted(const QStringList& arguments) {
  for (const QString& argument : arguments)
    if (argument.compare(QLatin1String("CCOW"), Qt::CaseInsensitive) == 0) return true;
  // Reached when no argument matched; the value must be exactly the text 1, so "01" or "true" does
  // not ask for the context.
  return ReadRegistryText(RegistryRoot::CurrentUser, QString::fromLatin1(kUserContextSettingsKey),
                          QStringLiteral("CCOW")) == u"1";
}

std::unique_ptr<TContextorControl> JoinUserContext(const QStringList& arguments, QWidget* parent) {
  if (!UserContextWanted(arguments)) return nullptr;
  auto control = std::make_unique<TContextorControl>();
  try {
    // Surveyed, and told of changes to the user subject only.
    control->Run(QString::fromLatin1(kUserContextLabel), QString(), true, QStringLiteral("user"));
  } catch (const EContextorError& e) {
    QMessageBox::warning(parent, QString(),
                         QStringLiteral("Quillet cannot take part in the shared user context; "
                                        "signing on will ask for codes.\n\n") +
                             e.message());
    // Leaving here destroys the control that failed to join.
    return nullptr;
  }
  return control;
}

}  // namespace quillet
