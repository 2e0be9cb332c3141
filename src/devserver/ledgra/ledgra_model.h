#pragma once
// The database manager's files, fields and entries as the devserver keeps them
// in memory, with the value rules (M collation, canonical numbers, IENS text)
// that every Ledgra procedure shares. Plain data: the store locks around it.

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace quillet::devserver {

// The marker lines of the replies, as the client looks for them.
namespace ledgra_marker {
inline constexpr char kBeginHelp[] = "[BEGIN_lqHELP]";
inline constexpr char kEndHelp[] = "[END_lqHELP]";
inline constexpr char kBeginErrors[] = "[BEGIN_lqERRORS]";
inline constexpr char kEndErrors[] = "[END_lqERRORS]";
inline constexpr char kBeginData[] = "[BEGIN_lqDATA]";
inline constexpr char kEndData[] = "[END_lqDATA]";
inline constexpr char kMisc[] = "[Misc]";
inline constexpr char kData[] = "[Data]";
inline constexpr char kBeginIdValues[] = "BEGIN_IDVALUES";
inline constexpr char kEndIdValues[] = "END_IDVALUES";
inline constexpr char kBeginIxValues[] = "BEGIN_IXVALUES";
inline constexpr char kEndIxValues[] = "END_IXVALUES";
inline constexpr char kBeginIens[] = "BEGIN_IENs";
inline constexpr char kEndIens[] = "END_IENs";
inline constexpr char kBeginWidValues[] = "BEGIN_WIDVALUES";
inline constexpr char kEndWidValues[] = "END_WIDVALUES";
}  // namespace ledgra_marker

enum class LedgraFieldType { FreeText, Numeric, Set, Pointer, WordProcessing, Multiple };

struct LedgraFieldDef {
  QString number;
  QString name;
  LedgraFieldType type = LedgraFieldType::FreeText;
  bool required = false;  // .01 is always required
  QStringList help;         // the short help prompt ("?")
  QStringList description;  // the longer description ("??")
  // Free text.
  int minLength = 1;
  int maxLength = 245;
  // Numeric.
  std::optional<double> minimum;
  std::optional<double> maximum;
  int decimals = 0;
  // Set of codes: (internal code, external label) in the order given.
  QList<QPair<QString, QString>> codes;
  // Pointer: the top-level file pointed to.
  QString pointsTo;
  // Multiple: the number of the subfile that holds its entries.
  QString subfile;

  bool IsRequired() const { return required || number == QLatin1String(".01"); }
  // Values of these types fit on one line of a reply.
  bool IsScalar() const {
    return type != LedgraFieldType::WordProcessing && type != LedgraFieldType::Multiple;
  }
};

// A cross-reference on one field: its name ("B") and the field it indexes.
struct LedgraXref {
  QString name;
  QString field;
};

struct LedgraFileDef {
  QString number;
  QString name;
  QString parent;       // parent file of a subfile; empty for a top-level file
  QString parentField;  // the multiple field of the parent that holds it
  int depth = 0;        // 0 for a top-level file, 1 for its subfiles, ...
  std::vector<LedgraFieldDef> fields;  // in field-number order
  std::vector<LedgraXref> xrefs;       // in the order configured
  QStringList writeIdentifiers;        // fields shown as write identifiers

  const LedgraFieldDef* Field(const QString& number) const;
  const LedgraXref* Xref(const QString& name) const;
};

// One entry. Values are internal and never empty (an empty value is absent).
struct LedgraEntry {
  QMap<QString, QString> values;    // scalar fields
  QMap<QString, QStringList> text;  // word-processing fields
};

// Record numbers from the top-level entry down to the entry itself.
using LedgraPath = std::vector<qint64>;
using LedgraTable = std::map<qint64, LedgraEntry>;

struct LedgraData {
  std::map<QString, LedgraFileDef> files;
  // file number -> path of the parent entry (empty for top-level files) -> entries
  std::map<QString, std::map<LedgraPath, LedgraTable>> tables;

  const LedgraFileDef* File(const QString& number) const;
  const LedgraTable* Table(const QString& file, const LedgraPath& parent) const;
  LedgraTable& MutableTable(const QString& file, const LedgraPath& parent);
  // The entry at `path` (its last element is its own IEN), or null.
  const LedgraEntry* Find(const QString& file, const LedgraPath& path) const;
  LedgraEntry* MutableFind(const QString& file, const LedgraPath& path);
  // Removes the entry and everything in its subfiles.
  void Remove(const QString& file, const LedgraPath& path);
  // The displayable form of an internal value.
  QString External(const LedgraFieldDef& field, const QString& internal) const;
  // The subfiles of `file`, direct and nested.
  QStringList Descendants(const QString& file) const;
};

// The reply section markers: a stored value that equals one of them would end
// a section early when the client reads the reply, so values never may.
bool IsReplyMarker(const QString& text);

// M's canonical number form: "0", "12", "-3.5", ".25" (no leading or trailing
// zeros, no "+", no exponent).
bool IsCanonicalNumber(const QString& text);
// The canonical form of a plain decimal text ("007" -> "7", "1.50" -> "1.5",
// "-0" -> "0"), or nothing when the text is not a decimal number.
std::optional<QString> CanonicalNumber(const QString& text);
// M collation: canonical numbers first, in numeric order, then other texts in
// code order. Returns <0, 0 or >0.
int MCollate(const QString& a, const QString& b);

// "5,1," for the path {1, 5}; the empty path gives empty text.
QString IensText(const LedgraPath& path);
// A path from IENS text made only of positive record numbers ("5,1," or
// "5,1"), or nothing. Empty text gives the empty path.
std::optional<LedgraPath> ParseIens(const QString& iens);
// A positive record number, or nothing.
std::optional<qint64> ParseIen(const QString& text);

// True when a free-text or word-processing value may be stored: no control
// characters and no reply marker; "^" is refused where `allowCaret` is false.
bool IsStorableText(const QString& text, bool allowCaret);

// The internal value `value` checked against the field's rules, in canonical
// form; nothing when it is not valid. For scalar fields only. Pointers are
// checked against `data` when it is given.
std::optional<QString> CheckInternal(const LedgraFieldDef& field, const QString& value,
                                     const LedgraData* data);

}  // namespace quillet::devserver
