#pragma once
// Scrambling of sign-on codes and context names before they go to the
// server (Encrypt), and its reverse for the server side (Decrypt).
//
// Both sides hold the same table: 20 rows, each an arrangement of the same 94
// printable characters (codes 32..126 with one left out). Encrypt picks two
// different rows r1, r2 at random and sends chr(32 + r1), the text with row
// r1's characters replaced by row r2's, then chr(32 + r2); characters in no
// row pass unchanged.
//
// The table is our own (BuiltInScrambleTable; it leaves out "^", so a
// scrambled text never gains a field delimiter). A site whose server uses
// another table names a file holding it in the machine-wide setting
//   root LocalMachine, key "Software\Tamsel\Broker", value "ScrambleTableFile"
// The file is plain text, one row per line (LF or CR LF), exactly 20 lines of
// the same 94-character set, nothing else; any other file is refused with a
// message (ScrambleTableProblem, also printed as a warning) and the built-in
// table stays in use.

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace quillet {

inline constexpr int kScrambleRows = 20;
inline constexpr int kScrambleRowLength = 94;
inline constexpr char kScrambleTableKey[] = "Software\\Tamsel\\Broker";
inline constexpr char kScrambleTableValueName[] = "ScrambleTableFile";

using ScrambleTable = std::array<QString, kScrambleRows>;

const ScrambleTable& BuiltInScrambleTable();

// The rows in `content` when it is a valid table; otherwise nullopt and, when
// `error` is given, why (which line, what is wrong).
std::optional<ScrambleTable> ParseScrambleTable(const QByteArray& content, QString* error = nullptr);
// The same for a file; a file that cannot be read or is larger than any
// table could be is refused too.
std::optional<ScrambleTable> LoadScrambleTableFile(const QString& path, QString* error = nullptr);

// The table Encrypt uses: the file named by the setting when it is valid,
// else the built-in one. Settled on first use; ReloadScrambleTable settles it
// again.
ScrambleTable ScrambleTableInUse();
// Re-reads the setting and the file it names. Returns the refusal message,
// empty when the file was taken or no file is named.
QString ReloadScrambleTable();
// The refusal message of the last settling, empty when there was none.
QString ScrambleTableProblem();

// Scrambles with the table in use; the result is two characters longer.
QString Encrypt(const QString& text);
QString Encrypt(const QString& text, const ScrambleTable& table);

// The text Encrypt was given; nullopt when `scrambled` is shorter than two
// characters or its first or last character is not a row marker (codes
// 32..51).
std::optional<QString> Decrypt(const QString& scrambled, const ScrambleTable& table);
std::optional<QString> Decrypt(const QString& scrambled);

}  // namespace quillet
