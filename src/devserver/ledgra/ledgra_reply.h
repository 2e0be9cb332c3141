#pragma once
// Building blocks of the Ledgra procedures' replies: the keyed list parameter
// they read, the error and help entries they report, and the sections those
// are written in. A finished reply never holds a control character, so no
// value can split a line or end the reply early.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quillet::devserver {

// A list parameter whose subscripts are M subscript lists: "FILE" arrives as
// the text "FILE" in double quotes, "FROM","IEN" as two such keys, a line
// number as a plain number. Keys compare without regard to case, as the
// client's list does.
class LedgraKeys {
 public:
  LedgraKeys() = default;
  explicit LedgraKeys(const QList<QPair<QString, QString>>& entries);

  // The value under the key (one or more subscripts); empty when absent.
  QString Value(const QStringList& key) const;
  QString Value(const QString& key) const { return Value(QStringList{key}); }
  bool Has(const QStringList& key) const;
  // The entries whose subscript list has exactly one plain subscript, as
  // (subscript, value), in the order sent.
  QList<QPair<QString, QString>> Single() const;
  // The entries whose first subscript is `first` and that have two, as
  // (second subscript, value).
  QList<QPair<QString, QString>> Under(const QString& first) const;

 private:
  struct Item {
    QStringList key;
    QString value;
  };
  QList<Item> items_;
};

// "FILE","IEN" -> {FILE, IEN}; 12 -> {12}. Quotes inside a quoted subscript
// are doubled, as in M. Text that is not a subscript list comes back whole.
QStringList ParseSubscripts(const QString& text);

// One error of an errors section. Every member starts empty, so a designated
// initializer names only those it sets.
struct LedgraError {
  QString number{};
  QString file{};
  QString iens{};
  QString field{};
  QStringList params{};
  QStringList text{};
};

// One help entry: header file ^ field ^ flags ^ line count, then the lines.
struct LedgraHelpEntry {
  QString file;
  QString field;
  QString flags = QStringLiteral("?");
  QStringList lines;
};

// The error numbers this server reports.
namespace ledgra_error {
inline constexpr char kBadParameter[] = "202";
inline constexpr char kBadFlags[] = "301";
inline constexpr char kMissingIdentifier[] = "311";
inline constexpr char kBadPlaceholder[] = "330";
inline constexpr char kNoFile[] = "401";
inline constexpr char kNoField[] = "501";
inline constexpr char kNotRun[] = "520";
inline constexpr char kNoEntry[] = "601";
inline constexpr char kNotEditable[] = "602";
inline constexpr char kBadValue[] = "701";
inline constexpr char kRequired[] = "712";
inline constexpr char kIenInUse[] = "740";
inline constexpr char kNotStored[] = "850";  // the data file could not take a filing
}  // namespace ledgra_error

class LedgraReply {
 public:
  QStringList& lines() { return lines_; }
  void Add(const QString& line) { lines_ << line; }

  void AddError(LedgraError error) { errors_ << std::move(error); }
  // The common errors, with their texts.
  void BadParameter(const QString& name, const QString& value);
  void BadFlags(const QString& flags, const QString& file = {});
  void NoFile(const QString& file);
  void NoField(const QString& file, const QString& field);
  void NoEntry(const QString& file, const QString& iens);
  bool HasErrors() const { return !errors_.isEmpty(); }
  const QList<LedgraError>& errors() const { return errors_; }

  void AddHelp(LedgraHelpEntry help) { help_ << std::move(help); }

  // The lines, then the errors section, then the help section (only those
  // that hold something). Errors come first because some readers take every
  // line up to the errors marker as data.
  QStringList Finish() const;

 private:
  QStringList lines_;
  QList<LedgraError> errors_;
  QList<LedgraHelpEntry> help_;
};

// Appends a help section holding `entries` (the markers too, even when empty).
void AppendHelpSection(QStringList& lines, const QList<LedgraHelpEntry>& entries);
// Appends an errors section; nothing when `errors` is empty.
void AppendErrorsSection(QStringList& lines, const QList<LedgraError>& errors);
// Every control character of every line replaced by a blank.
QStringList SanitizeLines(QStringList lines);
// A field of a header line: "^" would shift the fields after it.
QString HeaderField(const QString& text);

}  // namespace quillet::devserver
