#pragma once
// What the program's windows share with the rest of a Qt program: the
// application's help file, its handler for exceptions that escape an event
// handler, plain message boxes, and bringing the application to the front
// before a modal window.

#include <QString>
#include <exception>
#include <functional>

class QObject;
class QWidget;

namespace quillet {

// The application's help file: a property that windows with a Help button
// point elsewhere while they are open and put back when they close.
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString& file);

// The help file of the broker client agent: the machine setting "BrokerDr" of
// "Software\Tamsel\Broker" followed by "/drevon.hlp".
QString BrokerHelpFile();

// Opens the application's help file with the desktop's viewer when the file
// exists; does nothing otherwise.
void ShowApplicationHelp();

// The application's title: the caption of message boxes. Window captions
// stay as each window sets them (Qt's display name would be appended to
// every one of them, so the title is kept here instead). Empty: the
// application's name.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The handler for exceptions that escape an event handler. With none set,
// the message is shown in a message box and the program goes on.
using ApplicationExceptionHandler = std::function<void(QObject* sender, const std::exception& e)>;
ApplicationExceptionHandler CurrentApplicationExceptionHandler();
void SetApplicationExceptionHandler(ApplicationExceptionHandler handler);
// Hands `e` to the current handler (or the default message box).
void HandleApplicationException(QObject* sender, const std::exception& e);
// Runs `body`, handing any exception to HandleApplicationException.
void RunGuarded(QObject* sender, const std::function<void()>& body);

// The text an exception carries, as a user reads it.
QString ExceptionText(const std::exception& e);

// Restores a minimised application or shows its hidden main window.
void BringQtApplicationToFront();

// A plain modal message box with an OK button and no icon. Carriage returns
// in `text` break lines; the box keeps the text as given in the property
// kMessageTextProperty.
void ShowPlainMessage(const QString& text, QWidget* parent = nullptr);
inline constexpr const char* kMessageTextProperty = "quilletMessageText";
// `text` for display: CR LF and lone CR turned into line feeds, every other
// control character shown escaped (SafeLines).
QString DisplayText(const QString& text);

}  // namespace quillet
