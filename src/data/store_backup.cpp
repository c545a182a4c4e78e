// The store's online backup, its check, and its move into place.
#include "data/store_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace karvel::host {

namespace {

// A new, empty file of this user's only, in `dir`: made with O_EXCL, so nothing that was there
// (a link planted under the name) is opened or followed.
std::filesystem::path freshFile(const std::filesystem::path& to) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto path = to.parent_path() / fmt::format(".{}.{:08x}.new", to.filename().string(), random());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw StoreError(fmt::format("{}: cannot be made: {}", path.string(), std::strerror(errno)));
    }
    throw StoreError(fmt::format("{}: no free name for the copy beside it", to.string()));
}

// A connection of this file's own to the copy, opened with SQLITE_OPEN_NOFOLLOW: should the copy's
// name have become a link since it was made, it is refused, not followed.
class CopyConnection {
  public:
    CopyConnection(const std::filesystem::path& file, bool readOnly) : file_(file.string()) {
        const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
        const int rc = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw StoreError(fmt::format("{}: cannot be opened: {}", file_, why));
        }
    }
    ~CopyConnection() { sqlite3_close(db_); }
    CopyConnection(const CopyConnection&) = delete;
    CopyConnection& operator=(const CopyConnection&) = delete;
    sqlite3* handle() const { return db_; }

    // The rows of a statement's first column, as text.
    std::vector<std::string> column(const char* sql) const {
        std::vector<std::string> rows;
        char* error = nullptr;
        const auto add = [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] != nullptr ? values[0] : "");
            return 0;
        };
        if (sqlite3_exec(db_, sql, add, &rows, &error) != SQLITE_OK) {
            const std::string why = error != nullptr ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError(fmt::format("{}: {}: {}", file_, sql, why));
        }
        return rows;
    }
    std::int64_t count(const char* sql) const {
        const auto rows = column(sql);
        return rows.empty() ? 0 : std::stoll(rows.front());
    }

  private:
    sqlite3* db_ = nullptr;
    std::string file_;
};

void syncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

BackupResult backUpStore(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
        throw StoreError(fmt::format("{}: is there and is not a plain file; not replaced", to.string()));
    if (!std::filesystem::is_regular_file(from))
        throw StoreError(fmt::format("{}: there is no account store there", from.string()));
    Database source(from, true);
    const std::filesystem::path copy = freshFile(to.has_parent_path() ? to : std::filesystem::path(".") / to);
    BackupResult result;
    try {
        {
            CopyConnection target(copy, false);
            sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
            if (backup == nullptr)
                throw StoreError(fmt::format("{}: the backup cannot start: {}", to.string(),
                                             sqlite3_errmsg(target.handle())));
            // One step for the whole store: one read snapshot, so the copy is the store as it was at
            // one moment, whatever the nodes write meanwhile.
            int rc = SQLITE_OK;
            for (int busy = 0; busy < 100; ++busy) {
                rc = sqlite3_backup_step(backup, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
                sqlite3_sleep(50);
            }
            result.pages = sqlite3_backup_pagecount(backup);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                throw StoreError(fmt::format("{}: the backup from {} failed: {}", to.string(), from.string(),
                                             sqlite3_errstr(rc)));
            // The copy stands alone: no -wal or -shm beside it, wherever it is taken.
            target.column("PRAGMA journal_mode=DELETE");
        }
        const CopyConnection check(copy, true);
        std::string verdict;
        for (const std::string& line : check.column("PRAGMA integrity_check"))
            verdict += (verdict.empty() ? "" : "; ") + line;
        if (verdict != "ok")
            throw StoreError(fmt::format("{}: the copy fails its integrity check: {}", to.string(), verdict));
        result.callers = check.count("SELECT count(*) FROM callers");
        result.hands = check.count("SELECT count(*) FROM hands");
    } catch (...) {
        std::filesystem::remove(copy);
        throw;
    }
    syncPath(copy, O_RDONLY);
    if (::rename(copy.c_str(), to.c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(copy);
        throw StoreError(
            fmt::format("{}: the copy cannot be put in place: {}", to.string(), std::strerror(error)));
    }
    syncPath(to.has_parent_path() ? to.parent_path() : std::filesystem::path("."), O_RDONLY | O_DIRECTORY);
    return result;
}

}  // namespace karvel::host
