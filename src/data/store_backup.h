// A copy of the account store taken while the server runs: SQLite's online backup of one read
// snapshot (the nodes go on writing meanwhile, in WAL mode readers hold no writer up), into a new
// file beside the target, checked with PRAGMA integrity_check, and only then renamed into place.
// The copy is a single file in rollback-journal mode, mode 0600, never written through a link.
#pragma once

#include <cstdint>
#include <filesystem>

#include "data/account_store.h"

namespace karvel::host {

struct BackupResult {
    std::int64_t callers = 0;  // what the copy holds
    std::int64_t hands = 0;
    std::int64_t pages = 0;
};

// Copies the store `from` into `to` (replacing a file there, refusing anything else there: a
// link, a folder); throws StoreError naming the file and what went wrong, and then leaves `to` as
// it was.
BackupResult backUpStore(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace karvel::host
