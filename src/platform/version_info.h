#pragma once
// The executable's version information: a small block of named strings and
// a translation table, compiled into a program and read back from its file.
//
// In the file the block is the marker (VersionBlockMagic(), which starts with
// byte 0x7F) followed by lines "path=value" and ends at the first NUL byte:
//   \VarFileInfo\Translation=0409 04E4
//   \StringFileInfo\040904E4\ProductName=Quillet
//   \StringFileInfo\040904E4\FileVersion=0.1.0.0
// A program carries one by defining a character array made with
// QUILLET_VERSION_BLOCK_BEGIN / QUILLET_VERSION_ENTRY / QUILLET_VERSION_BLOCK_END
// and marking it used (see src/app/version_block.cpp.in). The reader never
// holds the marker as one literal, so a program without a block has none.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// Marker bytes: 0x7F "QLVERINFO" 0x01 LF.
#define QUILLET_VERSION_BLOCK_BEGIN "\x7F" "QLVERINFO" "\x01\n"
#define QUILLET_VERSION_ENTRY(path, value) path "=" value "\n"
#define QUILLET_VERSION_BLOCK_END ""

namespace quillet {

struct VersionTranslation {
  quint16 language = 0;  // e.g. 0x0409, U.S. English
  quint16 codePage = 0;  // e.g. 0x04E4, Windows-1252
  bool operator==(const VersionTranslation&) const = default;
};

class VersionInfoBlock {
 public:
  // The entries of a block's text (what follows the marker, up to the NUL).
  // Lines without "=" are skipped.
  static VersionInfoBlock Parse(const QByteArray& text);
  // Marker, lines and the closing NUL, as a file holds them.
  QByteArray Serialize() const;

  void SetValue(const QString& path, const QString& value);
  void AddTranslation(VersionTranslation t);

  // The value at `path`; doubled backslashes count as one, and a leading
  // backslash may be left out. Names are compared without regard to case.
  std::optional<QString> Query(const QString& path) const;
  // "\VarFileInfo\Translation": pairs "llll cccc" in hexadecimal, separated
  // by commas. Empty when missing or unreadable.
  QList<VersionTranslation> Translations() const;

  bool isEmpty() const { return values_.isEmpty(); }

 private:
  static QString NormalPath(const QString& path);
  QMap<QString, QString> values_;  // normal path (lower case) -> value
  QMap<QString, QString> spelled_;  // normal path (lower case) -> path as given
  QList<QString> order_;
};

// The marker that opens a block.
QByteArray VersionBlockMagic();

// The size in bytes of the file's version block (marker to NUL); 0 when the
// file cannot be read or holds none.
qsizetype FileVersionInfoSize(const QString& file);
// The file's first well-formed version block, if any.
std::optional<VersionInfoBlock> ReadFileVersionInfo(const QString& file);
// The same over bytes already in memory.
std::optional<VersionInfoBlock> FindVersionInfo(const QByteArray& bytes, qsizetype* blockSize = nullptr);

}  // namespace quillet
