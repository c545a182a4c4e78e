// The data folder (./karvel-data unless told otherwise): karvel.toml, karvel.db, karvel.log and
// the node activity file, all in one place that is also the game's system path.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/account_store.h"
#include "data/config.h"
#include "data/host_log.h"

namespace karvel::host {

// The data folder's own files, named here only.
inline constexpr const char* configFileName = "karvel.toml";
inline constexpr const char* storeFileName = "karvel.db";
inline constexpr const char* logFileName = "karvel.log";
inline constexpr const char* onlineFolderName = "online";  // the callers' online marks

struct DataFolderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DataFolder {
    std::filesystem::path dir;
    Config config;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<HostLog> log;
    std::vector<std::string> created;   // what was made on this first use, to tell the operator
    std::vector<std::string> warnings;  // what the operator should put right (also in the log)

    std::string systemPath() const;  // the folder with its trailing '/'
};

// Opens the folder; with `create`, makes what is missing (a commented karvel.toml among it), the
// folder itself and the folders of the online marks and node claims readable by this user only.
// Throws DataFolderError, ConfigError or StoreError, each naming the file and what is wrong. The
// store's level table is brought in line with the configuration, and hands that dead visits left
// open are forfeited (see abandoned_hands.h).
DataFolder openDataFolder(const std::filesystem::path& dir, bool create);

// The name of the local user, for the first account: $USER, else the password database, when it
// meets the rule for a handed name (credentials.h); else "Sysop".
std::string localUserName();

}  // namespace karvel::host
