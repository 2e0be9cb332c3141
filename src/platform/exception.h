#pragma once
// The root of every exception this project raises. It carries its message as
// text and can name its own class readably, for windows that say which kind
// of exception occurred.

#include <QString>
#include <exception>

namespace quillet {

class Exception : public std::exception {
 public:
  explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

  // The class name as a user reads it, e.g. "EBrokerError". Every subclass
  // that a user may see overrides it.
  virtual QString className() const { return QStringLiteral("Exception"); }

 private:
  QString message_;
  QByteArray utf8_;
};

// Declares a subclass of `Base` named `Name` that reports its own name.
#define QUILLET_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                    \
   public:                                                                      \
    using Base::Base;                                                           \
    QString className() const override { return QStringLiteral(#Name); }        \
  }

// The general error, for failures that are not the broker's own: encoding
// limits, a missing list subscript, bad conversions.
QUILLET_DECLARE_EXCEPTION(EGeneralError, Exception);
// Assigning from a source of the wrong kind.
QUILLET_DECLARE_EXCEPTION(ETypeError, Exception);
// An index outside what a list allows.
QUILLET_DECLARE_EXCEPTION(EIndexError, Exception);
// Text that should be a number and is not.
QUILLET_DECLARE_EXCEPTION(EConvertError, Exception);

}  // namespace quillet
