/*
 * Holds the title, help file and exception handler for the whole process, and shows messages and
 * errors. RunGuarded passes what it catches to HandleApplicationException, which calls the handler
 * in place or, without one, opens a message box. The values live in function-local statics, made
 * on first use, so they can be used while other statics are being set up.
 */
#include "widgets/application_state.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/safe_text.h"

namespace quillet {
namespace {

QString& HelpFile() {
  static QString file;
  return file;
}

ApplicationExceptionHandler& Handler() {
  static ApplicationExceptionHandler handler;
  return handler;
}

QString& Title() {
  static QString title;
  return title;
}

}  // namespace

QString ApplicationTitle() { return Title().isEmpty() ? QApplication::applicationDisplayName() : Title(); }
void SetApplicationTitle(const QString& title) { Title() = title; }

QString ApplicationHelpFile() { return HelpFile(); }
void SetApplicationHelpFile(const QString& file) { HelpFile() = file; }

QString BrokerHelpFile() {
  return ReadRegistryText(RegistryRoot::LocalMachine, QStringLiteral("Software\\Tamsel\\Broker"),
                          QStringLiteral("BrokerDr")) +
         QStringLiteral("/drevon.hlp");
}

void ShowApplicationHelp() {
  const QString file = ApplicationHelpFile();
  // Without a help file set, or when it is not there, the call does nothing.
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

ApplicationExceptionHandler CurrentApplicationExceptionHandler() { return Handler(); }
// An empty handler brings the message box back.
void SetApplicationExceptionHandler(ApplicationExceptionHandler handler) { Handler() = std::move(handler); }

QString ExceptionText(const std::exception& e) {
  // Takes the message directly as a QString; other exceptions have their what() read as UTF-8.
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->message();
  return QString::fromUtf8(e.what());
}

void HandleApplicationException(QObject* sender, const std::exception& e) {
  if (Handler()) {
    // Copied first: the handler may replace itself while it runs.
    const ApplicationExceptionHandler h = Handler();
    h(sender, e);
    return;
  }
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), DisplayText(ExceptionText(e)), QMessageBox::Ok);
  // Otherwise Qt would guess the format and could render markup found in the message.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Only exceptions derived from std::exception stop here; others pass on to the caller, as does one
// thrown by the handler.
void RunGuarded(QObject* sender, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    HandleApplicationException(sender, e);
  }
}

void BringQtApplicationToFront() {
  // The application's main window: the program marks it, or it is the one
  // QMainWindow among the top-level windows.
  QWidget* main = nullptr;
  // A marked window ends the search. The first QMainWindow is only kept as a fallback, since a
  // marked one may follow it in the list.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->property("quilletMainWindow").toBool()) {
      main = w;
      break;
    }
    if (!main && w->inherits("QMainWindow")) main = w;
  }
  if (!main) return;
  // Minimized is tested first because Qt counts a minimized window as visible.
  if (main->isMinimized())
    main->showNormal();
  else if (!main->isVisible())
    main->show();
}

QString DisplayText(const QString& text) { return SafeLines(text); }

void ShowPlainMessage(const QString& text, QWidget* parent) {
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), DisplayText(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);  // a server's text is never markup
  // Keeps the text as given, because the box itself holds the form DisplayText made;
  // ModalScript::MessageText reads it back.
  box.setProperty(kMessageTextProperty, text);
  box.exec();
}

}  // namespace quillet
