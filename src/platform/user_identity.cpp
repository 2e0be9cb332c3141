#include "platform/user_identity.h"

#include <unistd.h>

namespace quillet {

QString CurrentUserSidText() {
  // The effective id: the user whose rights the program acts with.
  return QStringLiteral("S-1-22-1-") + QString::number(qulonglong(geteuid()));
}

}  // namespace quillet
