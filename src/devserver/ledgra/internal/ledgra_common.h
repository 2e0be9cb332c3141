#pragma once
// Checks and look-ups that several Ledgra procedures share. Each check that
// fails adds its error to the reply and returns false.

#include "devserver/ledgra/ledgra_model.h"
#include "devserver/ledgra/ledgra_reply.h"

#include <optional>
#include <vector>

namespace quillet::devserver {

// The file a list or search reads and, for a subfile, the parent entry.
struct ListTarget {
  const LedgraFileDef* def = nullptr;
  LedgraPath parent;
  const LedgraTable* table = nullptr;  // null when the parent has no entries yet
};

// FILE and IENS ("5," or ",5," for the entries of a subfile under entry 5).
bool ResolveListTarget(const LedgraData& data, const LedgraKeys& keys, LedgraReply& reply,
                       ListTarget* target);

// FILE and the IENS of one existing entry.
struct EntryTarget {
  const LedgraFileDef* def = nullptr;
  LedgraPath path;
  const LedgraEntry* entry = nullptr;
};
bool ResolveEntry(const LedgraData& data, const QString& file, const QString& iens,
                  LedgraReply& reply, EntryTarget* target);

// FILE and FIELD naming a field of that file.
bool ResolveField(const LedgraData& data, const QString& file, const QString& field,
                  LedgraReply& reply, const LedgraFileDef** def, const LedgraFieldDef** fieldDef);

// "fld;fld;" as listed values: single-valued fields of `def` only.
bool ParseListFields(const LedgraFileDef& def, const QString& text, LedgraReply& reply,
                     std::vector<const LedgraFieldDef*>* fields);
// The identifier parameter. Identifiers written in M are not run here; the
// parameter may name fields ("fld;fld") whose values join the write identifiers.
bool ParseIdFields(const LedgraFileDef& def, const QString& text, LedgraReply& reply,
                   std::vector<const LedgraFieldDef*>* fields);
// Every letter of `flags` is one of `allowed`; otherwise the bad-flags error
// for `file` goes into the reply.
bool ParseFlags(const QString& flags, const QString& allowed, const QString& file, LedgraReply& reply);
// "*" or empty: no limit; otherwise a positive whole number.
bool ParseMax(const QString& text, LedgraReply& reply, std::optional<int>* max);
// Screens are M code; this server does not run code sent by a client.
bool RefuseScreen(const LedgraKeys& keys, LedgraReply& reply);

// The help lines of a field for the help flags: "?" the help prompt (and a
// set's codes), "??" the description too; letters H (prompt), D (description)
// and S (codes) choose parts, A all of them.
QStringList HelpLines(const LedgraFieldDef& field, const QString& flags);
// A help entry with the field's "?" help, for replies that report a bad value.
LedgraHelpEntry FieldHelp(const LedgraFileDef& def, const LedgraFieldDef& field);

// The result of checking a value a user typed.
struct Checked {
  QString internal;
  QString external;
};
// A typed (external) value for a scalar field, as the validator checks it:
// "" and "@" delete (refused for required fields); set codes by code or by
// label; pointers by the .01 of the entry pointed to or by "`" + number.
// On failure `why` says what is wrong.
std::optional<Checked> CheckExternal(const LedgraData& data, const LedgraFieldDef& field,
                                     const QString& value, QString* why);

// The bad-value error for a field, with its help.
void BadValue(LedgraReply& reply, const LedgraFileDef& def, const LedgraFieldDef& field,
              const QString& iens, const QString& value, const QString& why);

}  // namespace quillet::devserver
