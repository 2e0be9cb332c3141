#pragma once
// TLedgraHelp: fetches the help text of one field through
// "QPL GET DD HELP" and shows it: its first line in the application's
// panel (DisplayPanel) or, without one, in the modal help window.

#include <QString>

#include <memory>

#include "dataaccess/ledgra_access.h"

namespace quillet {

// Where short help is shown: a panel's caption. The ui layer supplies one.
class LedgraHelpPanel {
 public:
  virtual ~LedgraHelpPanel();
  virtual QString Caption() const = 0;
  virtual void SetCaption(const QString& text) = 0;
};

class TLedgraHelp : public TLedgraAccess {
  Q_OBJECT

 public:
  explicit TLedgraHelp(QObject* owner = nullptr);
  ~TLedgraHelp() override;

  const QString& FileNumber() const { return file_number_; }
  void SetFileNumber(const QString& v) { file_number_ = v; }
  const QString& FieldNumber() const { return field_number_; }
  void SetFieldNumber(const QString& v) { field_number_ = v; }
  // Empty is taken as "?" (and stays "?" after the first request).
  const QString& HelpFlags() const { return help_flags_; }
  void SetHelpFlags(const QString& v) { help_flags_ = v; }
  // Not owned; the panel must outlive its use here or be set back to null.
  LedgraHelpPanel* DisplayPanel() const { return panel_; }
  void SetDisplayPanel(LedgraHelpPanel* p) { panel_ = p; }
  const std::shared_ptr<TLedgraHelpObj>& HelpObj() const { return help_obj_; }

  bool CheckMissingProps() override;

  virtual void SetupParams();
  // HelpObj := GetHelp; shown when there is one.
  virtual void GetAndDisplayHelp();
  // One request; the last help entry of the reply, or null. Not kept in
  // HelpList.
  virtual std::shared_ptr<TLedgraHelpObj> GetHelp();
  // HelpObj's first line in the panel (unchanged for an empty text), or
  // without a panel HelpObj's help window.
  virtual void DisplayHelp();
  // With a panel and a text of at least one line: its first line in the
  // panel; otherwise nothing.
  virtual void DisplyHlp(const TLedgraHelpObj* help);

 private:
  QString file_number_;
  QString field_number_;
  QString help_flags_;
  LedgraHelpPanel* panel_ = nullptr;
  std::shared_ptr<TLedgraHelpObj> help_obj_;
};

}  // namespace quillet
