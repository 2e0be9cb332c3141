#pragma once
// Drives modal windows from outside, for widget tests and demos: a list of
// steps, each waiting for a window that matches and then acting on it. The
// actions run from the event loop of whatever modal window is open, so a
// step may open the next window itself.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QTimer;
class QWidget;

namespace quillet {

class ModalScript : public QObject {
  Q_OBJECT
 public:
  using Match = std::function<bool(QWidget*)>;
  using Act = std::function<void(QWidget*)>;

  explicit ModalScript(int timeoutMs = 20000, QObject* parent = nullptr);
  ~ModalScript() override;

  // Waits for the active modal window to match, then acts on it.
  ModalScript& Then(const QString& description, Match match, Act act);
  // Shorthands: a window of a class (by its meta-object name, e.g.
  // "quillet::TfrmSignon" or "QMessageBox").
  ModalScript& OnWindow(const QString& className, Act act);
  // A message box: records its text, then presses its default button.
  ModalScript& AcceptMessage(QString* text = nullptr);
  // The same, pressing a given button role text ("&Yes", "&No", ...).
  ModalScript& AnswerMessage(const QString& buttonText, QString* text = nullptr);

  // Starts polling (every 10 ms).
  void Start();
  bool Finished() const { return next_ >= steps_.size() && !busy_; }
  // The steps not reached when the time ran out or the script ended early.
  QStringList Pending() const;
  // True when the time ran out; every modal window was then closed.
  bool TimedOut() const { return timedOut_; }

  // The text of a message box as shown to the user, and as it was given.
  static QString MessageText(QWidget* box);

 private:
  struct Step {
    QString description;
    Match match;
    Act act;
  };
  void Poll();

  QList<Step> steps_;
  int next_ = 0;
  bool busy_ = false;
  bool timedOut_ = false;
  int timeoutMs_;
  int elapsedMs_ = 0;
  QTimer* timer_;
};

// Types `text` into a line edit as key presses.
void TypeInto(QWidget* edit, const QString& text);

}  // namespace quillet
