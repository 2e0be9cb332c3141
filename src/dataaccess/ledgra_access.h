#pragma once
// TLedgraAccess: the base of the components that call the database manager's
// remote procedures. It holds the (not owned) broker link, checks before
// every request that the component can be used (ENoBrokerLink,
// EMissingProp, raised before anything is sent), and reads the help and
// errors sections that the procedures append to their replies into HelpList
// and ErrorList, which DisplayErrors shows one modal window at a time.
// The component's Name is its objectName().

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_objects.h"
#include "platform/exception.h"

namespace quillet {

class TMult;

QUILLET_DECLARE_EXCEPTION(ENoBrokerLink, Exception);
QUILLET_DECLARE_EXCEPTION(EMissingProp, Exception);

// The section markers of a reply.
inline constexpr const char* kBeginHelp = "[BEGIN_lqHELP]";
inline constexpr const char* kEndHelp = "[END_lqHELP]";
inline constexpr const char* kBeginErrors = "[BEGIN_lqERRORS]";
inline constexpr const char* kEndErrors = "[END_lqERRORS]";

// A count field of a reply: an integer, optionally signed; anything else
// raises EConvertError ("'x' is not a valid integer value").
int ReplyCount(const QString& text);
// The same, except that an empty field counts 0.
int ReplyCountOrZero(const QString& text);

class TLedgraAccess : public QObject {
  Q_OBJECT

 public:
  using ErrorObjects = std::vector<std::unique_ptr<TLedgraErrorObj>>;
  using HelpObjects = std::vector<std::unique_ptr<TLedgraHelpObj>>;

  explicit TLedgraAccess(QObject* owner = nullptr);
  ~TLedgraAccess() override;

  QString Name() const { return objectName(); }
  // Not owned; reads null once the broker is destroyed.
  TRPCBroker* RPCBroker() const { return broker_.data(); }
  void SetRPCBroker(TRPCBroker* broker) { broker_ = broker; }
  const ErrorObjects& ErrorList() const { return errors_; }
  const HelpObjects& HelpList() const { return help_; }
  bool HelpBtn() const { return help_btn_; }
  void SetHelpBtn(bool v) { help_btn_ = v; }

  // Raises ENoBrokerLink without a broker; otherwise sets the broker's
  // ClearResults and ClearParameters to true and its RpcVersion to "1".
  bool CheckBrokerLink();
  // Raises EMissingProp when a property the component needs is empty.
  virtual bool CheckMissingProps();

  // The overridable steps, in this order. Each reads the lines of a reply
  // (the broker forms read its Results); each Load* starts with `index` at its
  // section's begin marker and leaves it at the last line it read.
  virtual void LoadErrors(const QStringList& lines, int& index);
  virtual void AddError(std::unique_ptr<TLedgraErrorObj> error);
  virtual void LoadHelp(const QStringList& lines, int& index);
  virtual void AddHelp(std::unique_ptr<TLedgraHelpObj> help);
  virtual void ClearHelp();
  // Every error of ErrorList, in order, each in its own modal window.
  virtual void DisplayErrors();
  // Frees every error, then ClearHelp.
  virtual void ClearErrors();
  // The help section first, then the errors section, wherever they stand.
  virtual void ParseHelpErrors(const QStringList& lines);
  // One help entry whose header is `header`: file^field^^n, then n lines.
  virtual std::unique_ptr<TLedgraHelpObj> LoadOneHelp(const QStringList& source, int& index,
                                                      const QString& header);

  void LoadErrors(const TRPCBroker& broker, int& index) { LoadErrors(broker.Results(), index); }
  void LoadHelp(const TRPCBroker& broker, int& index) { LoadHelp(broker.Results(), index); }
  void ParseHelpErrors(const TRPCBroker& broker) { ParseHelpErrors(broker.Results()); }

 protected:
  // Sends the request prepared in the broker. A subclass may route it
  // elsewhere (tests answer from a script).
  virtual void CallServer(TRPCBroker& broker);
  // Empties ErrorList only (help texts stay), as every request starts.
  void ForgetErrors() { errors_.clear(); }
  // Raises EMissingProp naming the last empty value of `required`
  // (value, words) pairs; the words start with a blank.
  void RequireProps(std::initializer_list<std::pair<QString, const char*>> required) const;
  // The broker for a request: CheckBrokerLink's broker.
  TRPCBroker& LinkedBroker();
  // CheckMissingProps, then the linked broker set for `procedure` (version
  // "1") with Param[0] an emptied list (with `value` as its own value),
  // which is returned for filling.
  TMult& StartListRequest(const QString& procedure, const QString& value = QString());
  // One request: ErrorList emptied, `setup` fills the broker, the call;
  // returns the reply's lines. A sign-on window shown by the call runs
  // events, so the broker may be gone afterwards: ENoBrokerLink then.
  QStringList Exchange(const std::function<void()>& setup);

 private:
  QPointer<TRPCBroker> broker_;
  ErrorObjects errors_;
  HelpObjects help_;
  bool help_btn_ = false;
};

}  // namespace quillet
