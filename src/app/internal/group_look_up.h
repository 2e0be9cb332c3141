#pragma once
// What Select Group needs of the look-up over the test-group file (17.9001,
// field .01, all entries): let the user pick one entry, then give its record
// number and its name. The main window talks only to this, so the look-up
// dialog of the data access components plugs in without touching the window.

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace quillet {

class TRPCBroker;

class TestGroupLookUp {
 public:
  virtual ~TestGroupLookUp() = default;

  virtual void SetAllowNew(bool allowNew) = 0;
  // Shows the look-up; true when the user chose an entry (`isNew` then tells
  // whether a new entry was asked for instead). Shows its own messages.
  virtual bool Execute(bool& isNew) = 0;
  // The chosen entry's record number, after an Execute that returned true.
  virtual QString RecordNumber() const = 0;
  // The external value of field .01 of a record the last Execute listed.
  virtual QString GroupName(const QString& recordNumber) = 0;
};

// The look-up the main window makes for its broker.
using TestGroupLookUpFactory =
    std::function<std::unique_ptr<TestGroupLookUp>(TRPCBroker& broker, QWidget* owner)>;

// The factory in use: the one registered, else the look-up dialog over the
// test-group file (17.9001, field .01, all entries) through the broker.
std::unique_ptr<TestGroupLookUp> MakeTestGroupLookUp(TRPCBroker& broker, QWidget* owner);
// Registers the factory (empty: back to the stand-in). Returns the previous.
TestGroupLookUpFactory SetTestGroupLookUpFactory(TestGroupLookUpFactory factory);

}  // namespace quillet
