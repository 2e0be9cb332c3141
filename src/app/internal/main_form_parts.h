#pragma once
// What the main window's source files share: captions without their
// mnemonic, the window's two signal colours, and socket failures in words.

#include <QColor>
#include <QString>

namespace quillet {

class EBrokerError;

namespace form {

const QColor kClGreen(0, 128, 0);
const QColor kClRed(255, 0, 0);

// A caption as it reads: without the mnemonic's "&".
QString Plain(const QString& caption);

// What a socket failure means, in words.
QString ConnectionWords(const EBrokerError& e);

}  // namespace form
}  // namespace quillet
