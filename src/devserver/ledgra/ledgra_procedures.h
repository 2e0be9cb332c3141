#pragma once
// Puts the database manager's procedures ("QPL LISTER", "QPL FINDER",
// "QPL GETS ENTRY DATA", "QPL FILER", "QPL VALIDATOR", "QPL GET DD HELP") into
// the devserver's procedure table, answered from `store`. They need a
// signed-on session but no particular context. `store` must outlive `table`.

#include "devserver/ledgra/ledgra_store.h"
#include "devserver/procedure.h"

namespace quillet::devserver {

void RegisterLedgraProcedures(ProcedureTable& table, LedgraStore& store);

// The keyed list a procedure reads from parameter `index` (empty when that
// parameter is missing or not a list).
LedgraKeys LedgraKeysOf(const Request& request, int index);

}  // namespace quillet::devserver
