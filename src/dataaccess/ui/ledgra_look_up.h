#pragma once
// TLedgraLookUp: lets the user pick one entry of a Ledgra file in the modal
// dialog TfrmLookUp, listed by the (not owned) lister LedgraLister. Execute
// returns true when an entry was chosen or a new one asked for; the records
// the dialog showed are then appended to the lister's Results, so that
// LedgraLister()->GetRecord(RecordNumber()) reaches the chosen one. Any
// exception inside Execute becomes a warning naming its class, and false.

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_objects.h"

namespace quillet {

class TLedgraEdit;

// The class name of an exception as a user reads it: a quillet::Exception's
// own name, otherwise the demangled type name.
QString ReadableClassName(const std::exception& e);

class TLedgraLookUp : public QObject {
  Q_OBJECT
 public:
  // Installs the Qt error and help windows unless some are registered.
  explicit TLedgraLookUp(QObject* owner = nullptr);
  ~TLedgraLookUp() override;

  bool AllowNew() const { return allow_new_; }
  virtual void SetAllowNew(bool v) { allow_new_ = v; }
  // Reads null once the lister is destroyed.
  TLedgraLister* LedgraLister() const { return lister_.data(); }
  void SetLedgraLister(TLedgraLister* l) { lister_ = l; }
  const QString& Title() const { return title_; }
  void SetTitle(const QString& v) { title_ = v; }
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int v) { help_context_ = v; }
  const QString& LedgraFinderNumber() const { return finder_number_; }
  void SetLedgraFinderNumber(const QString& v) { finder_number_ = v; }
  const QString& LedgraFinderIndex() const { return finder_index_; }
  void SetLedgraFinderIndex(const QString& v) { finder_index_ = v; }

  // Of the last Execute: the chosen IEN ("0" for a new entry, "-1" for
  // none), its line in the dialog's list (-1 for none), its record.
  const QString& RecordNumber() const { return record_number_; }
  int RecordIndex() const { return record_index_; }
  TLedgraRecordPtr RecordResult() const { return record_result_; }

  // The dialog's Edit action (none: no Edit button): it gets the selected
  // record and returns true when it changed the entry.
  using EditAction = std::function<bool(const TLedgraRecordPtr&)>;
  const EditAction& EditEntry() const { return edit_entry_; }
  void SetEditEntry(EditAction action) { edit_entry_ = std::move(action); }

  // Shows the dialog; see the header comment. `isNew` tells a new entry.
  virtual bool Execute(bool& isNew);
  // A look-up for a bound edit control: the lister lists file `lookUpFile`
  // from the control's text (upper-cased; from the start when it holds a
  // "?"); the chosen entry's first index value becomes the text and its IEN
  // the internal value, and the control is registered as changed with its
  // filer. Nothing chosen puts the control's LedgraTag back.
  virtual void TextLookUp(TLedgraEdit* txtField, const QString& lookUpFile);

 private:
  bool ExecuteDialog(bool& isNew);

  bool allow_new_ = false;
  QPointer<TLedgraLister> lister_;
  QString title_;
  int help_context_ = 0;
  QString finder_number_;
  QString finder_index_;
  QString record_number_;
  int record_index_ = 0;
  TLedgraRecordPtr record_result_;
  EditAction edit_entry_;
};

}  // namespace quillet
