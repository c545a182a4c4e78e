// Opening (and on first use, making) the data folder.
#include "data/data_folder.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "data/abandoned_hands.h"
#include "data/credentials.h"
#include "data/node_claim.h"
#include "data/safe_write.h"

namespace karvel::host {

namespace fs = std::filesystem;

// Adds the '/' only where it is missing, so "data" and "data/" both come out as "data/". The empty
// test has to come first, as back() must not be called on an empty string.
std::string DataFolder::systemPath() const {
    std::string path = dir.string();
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// handedNameProblem returns a reason when a name cannot be used, so the ! here means the name is
// fit. An empty $USER fails that rule just as an over-long one does, and the password database is
// asked next.
std::string localUserName() {
    if (const char* user = std::getenv("USER"); user != nullptr && !handedNameProblem(user)) return user;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && !handedNameProblem(entry->pw_name))
        return entry->pw_name;
    return "Sysop";
}

// The steps build on one another: the configuration is loaded before the store, whose levels are
// compared with it, and both the store and the log must be open before abandoned hands are
// forfeited. A throw at any step releases what `folder` already owns.
DataFolder openDataFolder(const fs::path& dir, bool create) {
    DataFolder folder;
    folder.dir = dir;
    std::error_code ec;
    // One look at the folder serves the three tests below: whether it exists, whether it is a
    // directory and what its mode is. fs::status follows links, so a link to a folder is accepted.
    const auto status = fs::status(dir, ec);
    if (!fs::exists(status)) {
        if (!create)
            throw DataFolderError(
                fmt::format("{}: no data folder here (karvel play makes one)", dir.string()));
        fs::create_directories(dir, ec);
        // The folder holds the password hashes: this user's only, whatever the umask.
        if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        // Catches a failure of either call above, since the permissions are only set when making
        // the folder left ec clear.
        if (ec)
            throw DataFolderError(
                fmt::format("{}: cannot make the data folder: {}", dir.string(), ec.message()));
        folder.created.push_back(fmt::format("made the data folder {}", dir.string()));
    } else if (!fs::is_directory(status)) {
        throw DataFolderError(fmt::format("{}: is not a folder", dir.string()));
    } else if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        // An existing folder's mode is reported, not changed, and the opening goes on. Mode 0750,
        // for instance, shares the bits 050 with the group and others mask and so gives the
        // warning.
        folder.warnings.push_back(fmt::format(
            "{}: the data folder is open to other users (mode {:04o}); \"chmod 700\" it, as it holds the "
            "callers' password hashes",
            dir.string(), static_cast<unsigned>(status.permissions() & fs::perms::mask)));
    }
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
        throw DataFolderError(
            fmt::format("{}: the data folder cannot be used: {}", dir.string(), std::strerror(errno)));

    const fs::path configFile = dir / configFileName;
    if (!fs::exists(configFile, ec) && create) {
        try {
            // keepExisting closes the gap between the exists test and the write: a configuration
            // that appears in between is kept, not replaced by the defaults.
            writeFileSafely(configFile, defaultConfigText(), {.keepExisting = true});
            folder.created.push_back(fmt::format("wrote {} with the default settings", configFile.string()));
        } catch (const SafeWriteExists&) {
            // Another start wrote it first: theirs is read below.
        } catch (const SafeWriteError& e) {
            throw DataFolderError(e.what());
        }
    }
    folder.config = loadConfig(configFile);

    const fs::path dbFile = dir / storeFileName;
    // Asked before the store is opened, because afterwards the file would be there either way and
    // a new store could not be told from an old one.
    const bool newStore = !fs::exists(dbFile, ec);
    if (newStore && !create)
        throw DataFolderError(fmt::format("{}: there is no account store", dbFile.string()));
    folder.store = std::make_unique<AccountStore>(dbFile);
    if (newStore) folder.created.push_back(fmt::format("made the account store {}", dbFile.string()));
    const auto stored = folder.store->levels();
    const auto& wanted = folder.config.levels;
    // The four-iterator form also compares the lengths, so a level added or removed counts as a
    // difference. The order counts too. The table is rewritten only when something differs, not on
    // each start.
    const bool sameLevels = std::equal(stored.begin(), stored.end(), wanted.begin(), wanted.end(),
                                       [](const LevelLimits& a, const LevelLimits& b) {
                                           return a.level == b.level && a.dailyMinutes == b.dailyMinutes &&
                                                  a.dailyKb == b.dailyKb;
                                       });
    if (!sameLevels) folder.store->replaceLevels(wanted);

    const fs::path logFile = dir / logFileName;
    const bool newLog = !fs::exists(logFile, ec);
    try {
        // A failure to open the log is turned into DataFolderError below, one of the types callers
        // of openDataFolder are told to expect.
        folder.log = std::make_unique<HostLog>(logFile);
    } catch (const std::runtime_error& e) {
        throw DataFolderError(e.what());
    }
    if (newLog) folder.created.push_back(fmt::format("started the log {}", logFile.string()));
    // The warnings were gathered before there was a log, so they can only be written to it now.
    for (const auto& warning : folder.warnings) folder.log->write(0, "-", warning);

    // create_directory returns false for a folder that is already there, so the mode is set only
    // on one made just now.
    if (create)
        for (const char* sub : {onlineFolderName, nodeLockFolderName})
            if (fs::create_directory(dir / sub, ec))
                fs::permissions(dir / sub, fs::perms::owner_all, fs::perm_options::replace, ec);
    try {
        forfeitAbandonedHands(*folder.store, *folder.log, dir);
    } catch (const std::runtime_error& e) {
        throw DataFolderError(e.what());
    }
    return folder;
}

}  // namespace karvel::host
