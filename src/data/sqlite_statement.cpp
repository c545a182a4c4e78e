// The SQLite owners: opening and closing the connection, preparing, binding and stepping a
// statement, a write transaction, and the busy handler that backs off while another connection
// holds the lock.
#include "data/sqlite_statement.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

namespace karvel::host {

namespace {

constexpr int firstLockWaitMs = 1;
constexpr int longestLockWaitMs = 200;

// The step doubles from 1 ms at attempt 0 to 128 ms at attempt 7 and stays at 200 ms from attempt
// 8 on; the early cut also keeps a large attempt count from overflowing the shift.
int lockWaitStep(int attempt) {
    return attempt >= 8 ? longestLockWaitMs : std::min(longestLockWaitMs, firstLockWaitMs << attempt);
}

// SQLite's busy handler: the limit in milliseconds carried in `context` itself; `attempt` counts
// from 0 for each lock waited for, and one thread waits for one lock at a time.
int waitBackingOff(void* context, int attempt) {
    const auto limit = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(context));
    // SQLite hands over only the context and the count, so the start of the wait has to outlive
    // the call; attempt 0 sets it anew for each lock.
    thread_local std::chrono::steady_clock::time_point began;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) began = now;
    // Returning 0 ends the wait, and the blocked call then fails with SQLITE_BUSY. The limit is
    // tested before the sleep, so the last sleep may run past it.
    if (now - began >= limit) return 0;
    thread_local std::minstd_rand spread{std::random_device{}()};
    const int step = lockWaitStep(attempt);
    // At attempt 3 the step is 8, giving 4 plus 0 to 4, so 4 to 8 ms. At attempt 0 this may give
    // 0, which the sleep raises to 1.
    const int ms = step / 2 + static_cast<int>(spread() % static_cast<unsigned>(step - step / 2 + 1));
    ::usleep(static_cast<useconds_t>(std::max(1, ms)) * 1000U);
    return 1;
}

}  // namespace

void waitForLocks(sqlite3* db, std::chrono::milliseconds limit) {
    sqlite3_busy_handler(
        db, waitBackingOff,
        reinterpret_cast<void*>(static_cast<std::intptr_t>(std::max<long long>(0, limit.count()))));
}

Database::Database(const std::filesystem::path& file, bool readOnly) : file_(file.string()) {
    const int rc = sqlite3_open_v2(
        file_.c_str(), &db_, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
        nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. The close is
        // needed here because a constructor that throws never reaches its destructor.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(fmt::format("{}: cannot be opened: {}", file_, why));
    }
    sqlite3_extended_result_codes(db_, 1);
    if (readOnly) waitForLocks(db_, std::chrono::milliseconds(2000));
}

Database::~Database() {
    sqlite3_close(db_);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close(db_);
        db_ = other.db_;
        file_ = std::move(other.file_);
        other.db_ = nullptr;
    }
    return *this;
}

void Database::fail(const std::string& doing) const {
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to
    // 5, SQLITE_BUSY.
    const int code = sqlite3_errcode(db_) & 0xFF;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        throw StoreBusy(
            fmt::format("{}: the database is locked by another program (while {})", file_, doing));
    throw StoreError(fmt::format("{}: {} failed: {}", file_, doing, sqlite3_errmsg(db_)));
}

void Database::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(fmt::format("running \"{}\"", sql));
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
        db.fail(fmt::format("preparing \"{}\"", sql));
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail("binding a value");
    return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before the step.
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        db_.fail("binding a text");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail("binding a null");
        return *this;
    }
    return bind(index, *value);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail(fmt::format("running \"{}\"", sqlite3_sql(stmt_)));
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old values; cleared parameters read as NULL until bound again.
    sqlite3_clear_bindings(stmt_);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const {
    // The type is asked first because text() turns NULL into an empty string.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // at the first write inside.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Calls SQLite directly because exec() throws, and a throw from a destructor would end the
    // program.
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only once COMMIT has succeeded; if it throws, the destructor still rolls back.
    open_ = false;
}

}  // namespace karvel::host
