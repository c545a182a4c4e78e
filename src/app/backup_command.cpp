// karvel backup: a copy of the account store, safe to take while callers play (see store_backup.h),
// for the operator to keep; restoring it is copying it back with the server stopped.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/command_registry.h"
#include "data/data_folder.h"
#include "data/store_backup.h"

namespace karvel::app {

namespace {

// Holds the parsed command line: `data` keeps its initial value unless --data is given, while
// `file` has no default and must be named.
struct BackupOptions {
    std::string data = "karvel-data";
    std::string file;
};

void runBackup(const BackupOptions& options) {
    const auto store = std::filesystem::path(options.data) / host::storeFileName;
    host::BackupResult result;
    try {
        result = host::backUpStore(store, options.file);
    } catch (const host::StoreError& e) {
        // The default exit code 1 applies; an exception of another type passes through unchanged.
        throw CommandFailure(e.what());
    }
    // Reached only when backUpStore has returned without throwing. The casts make each count match
    // %lld whatever its own integer type.
    std::printf("karvel: %s backed up to %s: %lld callers, %lld hands, %lld pages; integrity check ok\n",
                store.c_str(), options.file.c_str(), static_cast<long long>(result.callers),
                static_cast<long long>(result.hands), static_cast<long long>(result.pages));
}

void setupBackup(CLI::App& app) {
    // Shared because CLI11 writes into these fields and runs the callback after this function has
    // returned; the lambda's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<BackupOptions>();
    CLI::App* backup =
        app.add_subcommand("backup", "Copy the account store into FILE, safely while callers play");
    backup->add_option("--data", options->data, "The data folder")->capture_default_str();
    backup->add_option("file", options->file, "The copy to write (a file there is replaced)")->required();
    backup->footer(
        "The copy is one snapshot of karvel.db, taken with SQLite's online backup while the server "
        "goes on, checked with PRAGMA integrity_check before it replaces FILE, mode 0600. To restore "
        "it, stop the server, copy it over karvel.db in the data folder (removing karvel.db-wal and "
        "karvel.db-shm) and start the server again.");
    backup->callback([options] { runBackup(*options); });
}

// Constructed during static initialization, so main needs no call to setupBackup. Lower orders
// come first in the help: 45 puts backup after door's 15.
CommandRegistration registration{45, &setupBackup};

}  // namespace

}  // namespace karvel::app
