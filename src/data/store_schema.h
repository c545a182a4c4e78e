// The account store's schema: the version this karvel makes, and the migrations that bring a store
// of any earlier version up to it.
#pragma once

#include "data/sqlite_statement.h"

namespace karvel::host {

inline constexpr int storeSchemaVersion = 7;

// The store's PRAGMA user_version: 0 for a file no karvel has made tables in.
int storedSchemaVersion(Database& db);

// Brings the schema up to storeSchemaVersion in one write transaction, taken even when nothing is
// to be done; throws StoreError (StoreBusy when another connection holds the lock for the whole
// wait, and for a store of a newer version than this karvel knows).
void migrateSchema(Database& db);

}  // namespace karvel::host
