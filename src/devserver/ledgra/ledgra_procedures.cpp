/*
 * Binds procedure names to LedgraStore methods. Five read procedures share one handler shape:
 * parameter 0 becomes LedgraKeys, the bound method runs, and its lines are wrapped in a Reply. The
 * filer is registered separately because it takes a mode, a keyed list and a lock flag from
 * parameters 0 to 2.
 */
#include "devserver/ledgra/ledgra_procedures.h"

namespace quillet::devserver {

LedgraKeys LedgraKeysOf(const Request& request, int index) {
  if (index < 0 || index >= request.params.size()) return LedgraKeys();
  const RequestParam& p = request.params[index];
  // A parameter of another kind reads like a missing one, so the store method sees absent keys.
  if (p.kind != ParamKind::List && p.kind != ParamKind::Global) return LedgraKeys();
  return LedgraKeys(p.entries);
}

namespace {

QString LiteralOf(const Request& request, int index) {
  if (index < 0 || index >= request.params.size()) return QString();
  const RequestParam& p = request.params[index];
  return p.kind == ParamKind::Literal || p.kind == ParamKind::Reference ? p.value : QString();
}

}  // namespace

void RegisterLedgraProcedures(ProcedureTable& table, LedgraStore& store) {
  using Reader = QStringList (LedgraStore::*)(const LedgraKeys&) const;
  const std::pair<const char*, Reader> readers[] = {
      {"QPL LISTER", &LedgraStore::Lister},
      {"QPL FINDER", &LedgraStore::Finder},
      {"QPL GETS ENTRY DATA", &LedgraStore::Gets},
      {"QPL VALIDATOR", &LedgraStore::Validator},
      {"QPL GET DD HELP", &LedgraStore::DdHelp},
  };
  LedgraStore* s = &store;
  for (const auto& [name, reader] : readers) {
    // The closure copies the member pointer because the array ends with this function, while s
    // keeps pointing at the caller's store.
    table.Register(
        QString::fromLatin1(name),
        [s, reader = reader](CallContext& call) {
          return Reply::Lines((s->*reader)(LedgraKeysOf(call.request, 0)));
        },
        Access::SignedOn);
  }
  table.Register(
      QStringLiteral("QPL FILER"),
      [s](CallContext& call) {
        return Reply::Lines(s->Filer(LiteralOf(call.request, 0), LedgraKeysOf(call.request, 1),
                                     LiteralOf(call.request, 2)));
      },
      Access::SignedOn);
}

}  // namespace quillet::devserver
