// The schema's migrations, in the order released, and the step that runs those a store lacks.
#include "data/store_schema.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "data/hand_totals_sql.h"

namespace karvel::host {

namespace {

// Migration n takes the schema from version n to n + 1. Append only: released databases carry
// every earlier step, and a released step goes on making what it made.
const std::array<std::string, storeSchemaVersion>& migrations() {
    static const std::array<std::string, storeSchemaVersion> steps{
        R"(CREATE TABLE callers (
           id INTEGER PRIMARY KEY,
           name TEXT NOT NULL UNIQUE COLLATE NOCASE,
           security_level INTEGER NOT NULL,
           flags INTEGER NOT NULL DEFAULT 0,
           time_counter INTEGER NOT NULL DEFAULT 0,
           kb_counter INTEGER NOT NULL DEFAULT 0,
           counter_day TEXT NOT NULL,
           created TEXT NOT NULL DEFAULT (datetime('now')));
       CREATE TABLE levels (
           position INTEGER PRIMARY KEY,
           level INTEGER NOT NULL UNIQUE,
           daily_minutes INTEGER NOT NULL,
           daily_kb INTEGER NOT NULL);)",
        R"(ALTER TABLE callers ADD COLUMN password_hash TEXT NULL;
       ALTER TABLE callers ADD COLUMN charset TEXT NULL;)",
        // Callers by origin: a name is unique within its origin only. SQLite cannot drop a column's
        // UNIQUE, so the table is built anew with the same ids.
        R"(CREATE TABLE callers_by_origin (
           id INTEGER PRIMARY KEY,
           origin TEXT NOT NULL DEFAULT '',
           name TEXT NOT NULL COLLATE NOCASE,
           security_level INTEGER NOT NULL,
           flags INTEGER NOT NULL DEFAULT 0,
           time_counter INTEGER NOT NULL DEFAULT 0,
           kb_counter INTEGER NOT NULL DEFAULT 0,
           counter_day TEXT NOT NULL,
           created TEXT NOT NULL DEFAULT (datetime('now')),
           password_hash TEXT NULL,
           charset TEXT NULL,
           UNIQUE (origin, name));
       INSERT INTO callers_by_origin (id, origin, name, security_level, flags, time_counter, kb_counter,
                                      counter_day, created, password_hash, charset)
           SELECT id, '', name, security_level, flags, time_counter, kb_counter, counter_day, created,
                  password_hash, charset FROM callers;
       DROP TABLE callers;
       ALTER TABLE callers_by_origin RENAME TO callers;)",
        R"(CREATE TABLE hands (
           id INTEGER PRIMARY KEY,
           caller TEXT NOT NULL,
           origin TEXT NOT NULL DEFAULT '',
           node INTEGER NOT NULL,
           way_in TEXT NOT NULL,
           kind TEXT NOT NULL CHECK (kind IN ('time', 'kb')),
           stake INTEGER NOT NULL,
           payout INTEGER NOT NULL DEFAULT 0,
           rank TEXT NOT NULL DEFAULT '',
           started TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now')),
           settled TEXT NOT NULL DEFAULT '',
           state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'settled', 'forfeited')));
       CREATE INDEX hands_by_state ON hands (state);)",
        handTotalsTableWithTriggersSql(),
        // The sums are kept by the store's own statements from here on (see hand_totals_sql.h);
        // those the triggers kept are right and stay.
        R"(DROP TRIGGER hand_totals_insert;
       DROP TRIGGER hand_totals_update;
       DROP TRIGGER hand_totals_delete;)",
        // A hand may be void: cut short by the system's stop, its stake given back. SQLite cannot
        // change a column's CHECK, so the table is built anew with the same rows and ids.
        R"(CREATE TABLE hands_with_void (
           id INTEGER PRIMARY KEY,
           caller TEXT NOT NULL,
           origin TEXT NOT NULL DEFAULT '',
           node INTEGER NOT NULL,
           way_in TEXT NOT NULL,
           kind TEXT NOT NULL CHECK (kind IN ('time', 'kb')),
           stake INTEGER NOT NULL,
           payout INTEGER NOT NULL DEFAULT 0,
           rank TEXT NOT NULL DEFAULT '',
           started TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now')),
           settled TEXT NOT NULL DEFAULT '',
           state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'settled', 'forfeited', 'void')));
       INSERT INTO hands_with_void (id, caller, origin, node, way_in, kind, stake, payout, rank, started,
                                    settled, state)
           SELECT id, caller, origin, node, way_in, kind, stake, payout, rank, started, settled, state
           FROM hands;
       DROP TABLE hands;
       ALTER TABLE hands_with_void RENAME TO hands;
       CREATE INDEX hands_by_state ON hands (state);)",
    };
    return steps;
}

}  // namespace

int storedSchemaVersion(Database& db) {
    Statement st(db, "PRAGMA user_version");
    return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

void migrateSchema(Database& db) {
    // Taken as a write transaction even when nothing is to be done, so that a database another
    // program holds locked is found here, at the start, and not in the middle of a visit.
    Transaction tx(db);
    const int found = storedSchemaVersion(db);
    if (found > storeSchemaVersion)
        throw StoreError(fmt::format("{}: schema version {} is newer than this karvel knows ({})", db.file(),
                                     found, storeSchemaVersion));
    for (int v = found; v < storeSchemaVersion; ++v)
        db.exec(migrations()[static_cast<std::size_t>(v)].c_str());
    if (found != storeSchemaVersion)
        db.exec(fmt::format("PRAGMA user_version={}", storeSchemaVersion).c_str());
    tx.commit();
}

}  // namespace karvel::host
