// The account store over SQLite's C API: small owners for the connection, statements and
// transactions, the schema's migrations, and the callers' and levels' statements (all bound by
// parameter, never spliced into the SQL).
#include "data/account_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

#include "host/vocabulary.h"

namespace karvel::host {

std::string callerKey(const std::string& name, const std::string& origin) {
    return origin.empty() ? name : "[" + origin + "]" + name;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

CallerRecord onDay(CallerRecord record, const std::string& day) {
    if (record.day != day) {
        record.account.timeCounter = 0;
        record.account.kbCounter = 0;
        record.day = day;
    }
    return record;
}

// --- Database, Statement, Transaction ---

namespace {

constexpr int firstLockWaitMs = 1;
constexpr int longestLockWaitMs = 200;

int lockWaitStep(int attempt) {
    return attempt >= 8 ? longestLockWaitMs : std::min(longestLockWaitMs, firstLockWaitMs << attempt);
}

// SQLite's busy handler: the limit in milliseconds carried in `context` itself; `attempt` counts
// from 0 for each lock waited for, and one thread waits for one lock at a time.
int waitBackingOff(void* context, int attempt) {
    const auto limit = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(context));
    thread_local std::chrono::steady_clock::time_point began;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) began = now;
    if (now - began >= limit) return 0;
    thread_local std::minstd_rand spread{std::random_device{}()};
    const int step = lockWaitStep(attempt);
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
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

Transaction::Transaction(Database& db) : db_(db) {
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
}

// --- AccountStore ---

namespace {

// The journal's sums per day, caller and kind (hand_totals), kept in the same transaction as
// every hand written, so reports over a year of hands read a few rows per day. The table, its
// first sums and the statements that keep it are all written from the list of its columns below,
// so a column is one line there. Stores made before it reach a new column through a migration of
// its own that builds the table again from the hands, then handTotalsMigration().
//
// Version 5 kept the sums with three triggers on hands; version 6 keeps them from the store's own
// statements next to each write of a hand (foldStoredHand), as the triggers did. The triggers'
// text was most of the schema every new connection parses, and a node opens one again for each
// save after a wait at a prompt.
enum class Fold {
    Key,  // part of the row's key: the hand's own value
    Sum,  // the hands' values added up
    Max,  // the largest of the hands' values; taking a hand out leaves it as it was
};

struct TotalColumn {
    std::string name;
    std::string type;
    Fold fold;
    // What one hand counts for, with @ standing for the hand's row: "new." or "old." in version
    // 5's triggers, "hands." or nothing where a statement reads the hands table.
    std::string value;
};

// The columns in their order, the count of each rank's settled hands last (rank0 … rank8, from
// the game's own rank names).
const std::vector<TotalColumn>& totalColumns() {
    static const std::vector<TotalColumn> columns = [] {
        std::vector<TotalColumn> list = {
            {"day", "TEXT", Fold::Key, "substr(@started, 1, 10)"},
            {"origin", "TEXT", Fold::Key, "@origin"},
            {"caller", "TEXT", Fold::Key, "@caller"},
            {"kind", "TEXT", Fold::Key, "@kind"},
            {"hands", "INTEGER", Fold::Sum, "1"},
            {"settled", "INTEGER", Fold::Sum, "@state = 'settled'"},
            {"forfeited", "INTEGER", Fold::Sum, "@state = 'forfeited'"},
            {"staked", "INTEGER", Fold::Sum, "@stake"},
            {"paid", "INTEGER", Fold::Sum, "@payout"},
            // A void hand's payout is its stake given back, not a win.
            {"biggest", "INTEGER", Fold::Max, "CASE WHEN @state = 'void' THEN 0 ELSE @payout END"},
            {"return_sum", "REAL", Fold::Sum,
             "CASE WHEN @state = 'settled' AND @stake > 0 THEN 1.0 * @payout / @stake ELSE 0 END"},
            {"return_squares", "REAL", Fold::Sum,
             "CASE WHEN @state = 'settled' AND @stake > 0 THEN (1.0 * @payout / @stake) * (1.0 * @payout / "
             "@stake) "
             "ELSE 0 END"},
        };
        for (std::size_t rank = 0; rank < handRankNames.size(); ++rank)
            list.push_back({fmt::format("rank{}", rank), "INTEGER", Fold::Sum,
                            fmt::format("@state = 'settled' AND @rank = '{}'", handRankNames[rank])});
        return list;
    }();
    return columns;
}

// A column's value for the hand in `row`.
std::string forRow(std::string_view value, std::string_view row) {
    std::string out;
    for (char c : value) {
        if (c == '@')
            out += row;
        else
            out += c;
    }
    return out;
}

// The same in brackets when it is more than one name or number, so that a sign before it
// takes all of it.
std::string term(std::string_view value, std::string_view row) {
    std::string out = forRow(value, row);
    return out.find(' ') == std::string::npos ? out : "(" + out + ")";
}

std::vector<std::string> totalNames(bool keysOnly) {
    std::vector<std::string> names;
    for (const TotalColumn& c : totalColumns())
        if (!keysOnly || c.fold == Fold::Key) names.emplace_back(c.name);
    return names;
}

// The values one hand in `row` adds to its day's totals, or with `takingOut` takes out of them,
// and the upsert's clauses that add them to the day's row when it is there already.
struct HandFold {
    std::vector<std::string> values, updates;
};

HandFold foldValues(std::string_view row, bool takingOut) {
    HandFold fold;
    for (const TotalColumn& c : totalColumns()) {
        switch (c.fold) {
            case Fold::Key:
                fold.values.push_back(forRow(c.value, row));
                break;
            case Fold::Sum:
                fold.values.push_back((takingOut ? "-" : "") + term(c.value, row));
                fold.updates.push_back(fmt::format("{0} = {0} + excluded.{0}", c.name));
                break;
            case Fold::Max:
                fold.values.push_back(takingOut ? "0" : term(c.value, row));
                fold.updates.push_back(fmt::format("{0} = max({0}, excluded.{0})", c.name));
                break;
        }
    }
    return fold;
}

// The statement that adds the hand in `row` to its day's totals, or with `takingOut` takes it
// out of them, making the day's row when it is not there yet (the body of version 5's triggers).
std::string foldHand(std::string_view row, bool takingOut) {
    const HandFold fold = foldValues(row, takingOut);
    return fmt::format("INSERT INTO hand_totals ({}) VALUES ({}) ON CONFLICT ({}) DO UPDATE SET {};",
                       fmt::join(totalNames(false), ", "), fmt::join(fold.values, ", "),
                       fmt::join(totalNames(true), ", "), fmt::join(fold.updates, ", "));
}

// The same for the hand ?1 as it stands in the journal, which the store runs next to each write
// of a hand in the write's own transaction: added once it is written, taken out before it
// changes. A hand is only ever changed while open (settled or forfeited), so the taking out
// reads the hand only while it is open, and a change that finds it no longer open takes out
// nothing. Built once, prepared at each use as the store's other statements are.
const std::string& foldStoredHand(bool takingOut) {
    static const auto make = [](bool out) {
        const HandFold fold = foldValues("hands.", out);
        return fmt::format(
            "INSERT INTO hand_totals ({}) SELECT {} FROM hands WHERE hands.id = ?1{} ON CONFLICT ({}) DO "
            "UPDATE SET {}",
            fmt::join(totalNames(false), ", "), fmt::join(fold.values, ", "),
            out ? " AND hands.state = 'open'" : "", fmt::join(totalNames(true), ", "),
            fmt::join(fold.updates, ", "));
    };
    static const std::string adding = make(false), takingOutSql = make(true);
    return takingOut ? takingOutSql : adding;
}

void foldJournalHand(Database& db, std::int64_t hand, bool takingOut) {
    Statement st(db, foldStoredHand(takingOut).c_str());
    st.bind(1, hand);
    st.step();
}

// The sums of every hand in the journal, as one INSERT ... SELECT into an empty hand_totals.
std::string firstSums() {
    std::vector<std::string> sums, groups;
    for (const TotalColumn& c : totalColumns()) {
        const std::string value = forRow(c.value, "");
        switch (c.fold) {
            case Fold::Key:
                sums.push_back(value);
                groups.push_back(std::to_string(sums.size()));
                break;
            case Fold::Sum:
                // total() is never NULL and always REAL, as the REAL columns are.
                sums.push_back(
                    fmt::format("{}({})", std::string_view(c.type) == "REAL" ? "total" : "sum", value));
                break;
            case Fold::Max:
                sums.push_back(fmt::format("max({})", value));
                break;
        }
    }
    return fmt::format("INSERT INTO hand_totals ({})\n    SELECT {}\n    FROM hands GROUP BY {};",
                       fmt::join(totalNames(false), ", "), fmt::join(sums, ", "), fmt::join(groups, ", "));
}

// The table, a trigger for each way a hand changes, and the sums of the hands already there: the
// step to version 5, as released.
std::string handTotalsMigration() {
    std::vector<std::string> columns;
    for (const TotalColumn& c : totalColumns())
        columns.push_back(fmt::format("{} {} NOT NULL", c.name, c.type));
    return fmt::format(
        "CREATE TABLE hand_totals (\n    {},\n    PRIMARY KEY ({})) WITHOUT ROWID;\n"
        "CREATE TRIGGER hand_totals_insert AFTER INSERT ON hands BEGIN\n    {}\nEND;\n"
        "CREATE TRIGGER hand_totals_update AFTER UPDATE ON hands BEGIN\n    {}\n    {}\nEND;\n"
        "CREATE TRIGGER hand_totals_delete AFTER DELETE ON hands BEGIN\n    {}\nEND;\n"
        "{}",
        fmt::join(columns, ",\n    "), fmt::join(totalNames(true), ", "), foldHand("new.", false),
        foldHand("old.", true), foldHand("new.", false), foldHand("old.", true), firstSums());
}

// Migration n takes the schema from version n to n + 1. Append only: released databases carry
// every earlier step, and a released step goes on making what it made.
const std::array<std::string, AccountStore::schemaVersion>& migrations() {
    static const std::array<std::string, AccountStore::schemaVersion> steps{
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
        handTotalsMigration(),
        // The sums are kept by the store's own statements from here on (see foldStoredHand);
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

constexpr const char* callerColumns =
    "SELECT name, security_level, flags, time_counter, kb_counter, counter_day, password_hash, charset, "
    "origin "
    "FROM callers";

CallerRecord callerFrom(const Statement& row) {
    CallerRecord record;
    record.name = row.text(0);
    record.account.securityLevel = static_cast<std::uint16_t>(row.integer(1));
    record.account.flags = static_cast<std::uint32_t>(row.integer(2));
    record.account.timeCounter = static_cast<std::int32_t>(row.integer(3));
    record.account.kbCounter = static_cast<std::int32_t>(row.integer(4));
    record.day = row.text(5);
    record.passwordHash = row.optionalText(6);
    record.charset = row.optionalText(7);
    record.origin = row.text(8);
    return record;
}

}  // namespace

namespace {

// Sets one column of one caller (?1 the name, ?2 the value, ?3 the origin) in its own
// transaction; false when no caller has that name.
template <typename Value>
bool updateCaller(Database& db, const char* sql, const std::string& name, const Value& value,
                  const std::string& origin) {
    Transaction tx(db);
    Statement st(db, sql);
    st.bind(1, name).bind(2, value).bind(3, origin);
    st.step();
    const bool changed = sqlite3_changes(db.handle()) == 1;
    tx.commit();
    return changed;
}

}  // namespace

namespace {

// A new store file is made here, readable by this user only whatever the umask, before SQLite
// opens it: SQLite gives its -wal and -shm files the mode of the database. True when the file
// was there already.
bool madeReadableByOwnerOnly(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return false;
}

}  // namespace

AccountStore::AccountStore(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout)
    : existed_(madeReadableByOwnerOnly(file)), busyTimeout_(busyTimeout), file_(file.string()) {
    if (existed_) {
        // A file that is there but holds no schema (truncated, or another program's database)
        // is not taken for a new, empty store: the callers it held would be lost in silence.
        Statement st(db(), "SELECT count(*) FROM sqlite_master");
        if (st.step() && st.integer(0) == 0 && version() == 0)
            throw StoreError(fmt::format("{}: has no Karvel tables; restore it from a backup or remove it",
                                         file.string()));
    }
    db().exec("PRAGMA journal_mode=WAL");
    migrate();
}

Database& AccountStore::db() {
    if (db_.handle() == nullptr) {
        db_ = Database(file_);
        waitForLocks(db_.handle(), busyTimeout_);
        // FULL: a committed stake survives a power cut too, not only the death of the process.
        db_.exec("PRAGMA synchronous=FULL");
    }
    return db_;
}

bool AccountStore::release() {
    const bool wasOpen = db_.handle() != nullptr;
    db_ = Database();
    return wasOpen;
}

void letGoOfStore(AccountStore& store) {
    if (store.release()) ::malloc_trim(0);
}

int AccountStore::version() {
    Statement st(db(), "PRAGMA user_version");
    return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

void AccountStore::migrate() {
    // Taken as a write transaction even when nothing is to be done, so that a database another
    // program holds locked is found here, at the start, and not in the middle of a visit.
    Transaction tx(db());
    const int found = version();
    if (found > schemaVersion)
        throw StoreError(fmt::format("{}: schema version {} is newer than this karvel knows ({})", file(),
                                     found, schemaVersion));
    for (int v = found; v < schemaVersion; ++v) db().exec(migrations()[static_cast<std::size_t>(v)].c_str());
    if (found != schemaVersion) db().exec(fmt::format("PRAGMA user_version={}", schemaVersion).c_str());
    tx.commit();
}

std::optional<CallerRecord> AccountStore::find(const std::string& name, const std::string& origin) {
    Statement st(db(), fmt::format("{} WHERE name = ?1 AND origin = ?2", callerColumns).c_str());
    st.bind(1, name).bind(2, origin);
    if (!st.step()) return std::nullopt;
    return callerFrom(st);
}

std::vector<CallerRecord> AccountStore::list() {
    Statement st(db(), fmt::format("{} ORDER BY origin, name", callerColumns).c_str());
    std::vector<CallerRecord> all;
    while (st.step()) all.push_back(callerFrom(st));
    return all;
}

CallerRecord AccountStore::create(const std::string& name, std::uint16_t level, std::uint32_t flags,
                                  const std::string& day, const std::string& origin,
                                  const std::optional<std::string>& passwordHash) {
    Transaction tx(db());
    if (find(name, origin))
        throw StoreError(
            fmt::format("{}: a caller named \"{}\" exists already", file(), callerKey(name, origin)));
    Statement st(db(),
                 "INSERT INTO callers (name, security_level, flags, counter_day, origin, password_hash) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind(1, name).bind(2, level).bind(3, static_cast<std::int64_t>(flags)).bind(4, day).bind(5, origin);
    st.bind(6, origin.empty() ? passwordHash : std::nullopt);
    st.step();
    tx.commit();
    return *find(name, origin);
}

std::optional<CallerRecord> AccountStore::beginVisit(const std::string& name, const std::string& day,
                                                     const std::string& origin) {
    Transaction tx(db());
    auto found = find(name, origin);
    if (!found) return std::nullopt;
    CallerRecord record = onDay(*found, day);
    if (record.day != found->day) {
        Statement st(db(),
                     "UPDATE callers SET time_counter = 0, kb_counter = 0, counter_day = ?2 "
                     "WHERE name = ?1 AND origin = ?3");
        st.bind(1, name).bind(2, day).bind(3, origin);
        st.step();
    }
    tx.commit();
    return record;
}

void AccountStore::saveCounters(const std::string& name, const UserAccount& account, const std::string& day,
                                const std::string& origin) {
    Transaction tx(db());
    Statement st(db(),
                 "UPDATE callers SET time_counter = ?2, kb_counter = ?3, flags = ?4, counter_day = ?5 "
                 "WHERE name = ?1 AND origin = ?6");
    st.bind(1, name)
        .bind(2, account.timeCounter)
        .bind(3, account.kbCounter)
        .bind(4, static_cast<std::int64_t>(account.flags))
        .bind(5, day)
        .bind(6, origin);
    st.step();
    if (sqlite3_changes(db().handle()) != 1)
        throw StoreError(
            fmt::format("{}: the caller \"{}\" is no longer in the store", file(), callerKey(name, origin)));
    tx.commit();
}

namespace {

constexpr const char* stateNames[] = {"open", "settled", "forfeited", "void"};

HandState stateFrom(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == stateNames[i]) return static_cast<HandState>(i);
    return HandState::Open;
}

}  // namespace

SavedCounters AccountStore::saveChanges(const std::string& name, const std::string& origin,
                                        const CounterChange& change) {
    if (delegate_)
        if (auto saved = delegate_->save(name, origin, change)) return *saved;
    Transaction tx(db());
    const SavedCounters saved = writeChanges(db(), name, origin, change);
    tx.commit();
    return saved;
}

SavedCounters writeChanges(Database& db, const std::string& name, const std::string& origin,
                           const CounterChange& change) {
    SavedCounters saved;
    {
        Statement st(db,
                     "UPDATE callers SET time_counter = time_counter + ?2, kb_counter = kb_counter + ?3, "
                     "flags = ?4, counter_day = ?5 WHERE name = ?1 AND origin = ?6 "
                     "RETURNING time_counter, kb_counter");
        st.bind(1, name)
            .bind(2, change.time)
            .bind(3, change.kb)
            .bind(4, static_cast<std::int64_t>(change.flags))
            .bind(5, change.day)
            .bind(6, origin);
        if (!st.step())
            throw StoreError(fmt::format("{}: the caller \"{}\" is no longer in the store", db.file(),
                                         callerKey(name, origin)));
        saved.time = static_cast<std::int32_t>(st.integer(0));
        saved.kb = static_cast<std::int32_t>(st.integer(1));
        while (st.step()) {
        }
    }
    if (change.settle) {
        foldJournalHand(db, change.settle->hand, true);
        Statement st(db,
                     "UPDATE hands SET state = 'settled', payout = ?2, rank = ?3, "
                     "settled = strftime('%Y-%m-%d %H:%M:%S', 'now') WHERE id = ?1 AND state = 'open'");
        st.bind(1, change.settle->hand).bind(2, change.settle->payout).bind(3, change.settle->rank);
        st.step();
        if (sqlite3_changes(db.handle()) != 1)
            throw StoreError(fmt::format("{}: hand {} is not open", db.file(), change.settle->hand));
        foldJournalHand(db, change.settle->hand, false);
    }
    if (change.open) {
        Statement st(
            db,
            "INSERT INTO hands (caller, origin, node, way_in, kind, stake) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        st.bind(1, name)
            .bind(2, origin)
            .bind(3, change.open->node)
            .bind(4, change.open->wayIn)
            .bind(5, std::string(change.open->kind == WagerKind::Kb ? "kb" : "time"))
            .bind(6, change.open->stake);
        st.step();
        saved.openedHand = sqlite3_last_insert_rowid(db.handle());
        foldJournalHand(db, *saved.openedHand, false);
    }
    return saved;
}

bool AccountStore::forfeitHand(std::int64_t id) {
    if (delegate_)
        if (auto forfeited = delegate_->forfeit(id)) return *forfeited;
    Transaction tx(db());
    const bool changed = writeForfeit(db(), id);
    tx.commit();
    return changed;
}

bool writeForfeit(Database& db, std::int64_t id) {
    foldJournalHand(db, id, true);
    Statement st(db,
                 "UPDATE hands SET state = 'forfeited', settled = strftime('%Y-%m-%d %H:%M:%S', 'now') "
                 "WHERE id = ?1 AND state = 'open'");
    st.bind(1, id);
    st.step();
    const bool changed = sqlite3_changes(db.handle()) == 1;
    if (changed) foldJournalHand(db, id, false);
    return changed;
}

bool AccountStore::voidHand(std::int64_t id) {
    Transaction tx(db());
    Statement hand(db(), "SELECT caller, origin, kind, stake FROM hands WHERE id = ?1 AND state = 'open'");
    hand.bind(1, id);
    if (!hand.step()) return false;
    const std::string caller = hand.text(0), origin = hand.text(1);
    const bool kb = hand.text(2) == "kb";
    const std::int64_t stake = hand.integer(3);
    foldJournalHand(db(), id, true);
    {
        Statement st(db(),
                     "UPDATE hands SET state = 'void', payout = stake, "
                     "settled = strftime('%Y-%m-%d %H:%M:%S', 'now') WHERE id = ?1 AND state = 'open'");
        st.bind(1, id);
        st.step();
    }
    foldJournalHand(db(), id, false);
    // The counter the stake went on, never below nothing used (a reset since the stake stands).
    Statement back(db(), kb ? "UPDATE callers SET kb_counter = max(kb_counter - ?1, 0) "
                              "WHERE name = ?2 AND origin = ?3"
                            : "UPDATE callers SET time_counter = max(time_counter - ?1, 0) "
                              "WHERE name = ?2 AND origin = ?3");
    back.bind(1, stake).bind(2, caller).bind(3, origin);
    back.step();
    tx.commit();
    return true;
}

void sumJournalAfresh(Database& db) {
    Transaction tx(db);
    db.exec("DELETE FROM hand_totals");
    db.exec(firstSums().c_str());
    tx.commit();
}

std::vector<HandRecord> AccountStore::hands(std::optional<HandState> state) {
    Statement st(
        db(),
        "SELECT id, caller, origin, node, way_in, kind, stake, payout, rank, started, settled, state "
        "FROM hands WHERE ?1 = '' OR state = ?1 ORDER BY id");
    st.bind(1, std::string(state ? stateNames[static_cast<int>(*state)] : ""));
    std::vector<HandRecord> all;
    while (st.step()) {
        HandRecord h;
        h.id = st.integer(0);
        h.caller = st.text(1);
        h.origin = st.text(2);
        h.node = static_cast<std::uint16_t>(st.integer(3));
        h.wayIn = st.text(4);
        h.kind = st.text(5) == "kb" ? WagerKind::Kb : WagerKind::Time;
        h.stake = static_cast<std::int32_t>(st.integer(6));
        h.payout = static_cast<std::int32_t>(st.integer(7));
        h.rank = st.text(8);
        h.started = st.text(9);
        h.settled = st.text(10);
        h.state = stateFrom(st.text(11));
        all.push_back(std::move(h));
    }
    return all;
}

bool AccountStore::setLevel(const std::string& name, std::uint16_t level, const std::string& origin) {
    return updateCaller(db(), "UPDATE callers SET security_level = ?2 WHERE name = ?1 AND origin = ?3", name,
                        std::int64_t{level}, origin);
}

bool AccountStore::resetCounters(const std::string& name, const std::string& day, const std::string& origin) {
    return updateCaller(db(),
                        "UPDATE callers SET time_counter = 0, kb_counter = 0, counter_day = ?2 "
                        "WHERE name = ?1 AND origin = ?3",
                        name, day, origin);
}

bool AccountStore::setPasswordHash(const std::string& name, const std::optional<std::string>& hash,
                                   const std::string& origin) {
    if (!origin.empty()) return false;
    return updateCaller(db(), "UPDATE callers SET password_hash = ?2 WHERE name = ?1 AND origin = ?3", name,
                        hash, origin);
}

bool AccountStore::setCharset(const std::string& name, const std::optional<std::string>& charset,
                              const std::string& origin) {
    return updateCaller(db(), "UPDATE callers SET charset = ?2 WHERE name = ?1 AND origin = ?3", name,
                        charset, origin);
}

std::vector<LevelLimits> AccountStore::levels() {
    Statement st(db(), "SELECT level, daily_minutes, daily_kb FROM levels ORDER BY position");
    std::vector<LevelLimits> table;
    while (st.step())
        table.push_back({static_cast<std::uint16_t>(st.integer(0)), static_cast<std::int16_t>(st.integer(1)),
                         static_cast<std::int16_t>(st.integer(2))});
    return table;
}

void AccountStore::replaceLevels(std::span<const LevelLimits> table) {
    Transaction tx(db());
    db().exec("DELETE FROM levels");
    std::int64_t position = 0;
    for (const auto& entry : table) {
        Statement row(
            db(), "INSERT INTO levels (position, level, daily_minutes, daily_kb) VALUES (?1, ?2, ?3, ?4)");
        row.bind(1, position++).bind(2, entry.level).bind(3, entry.dailyMinutes).bind(4, entry.dailyKb);
        row.step();
    }
    tx.commit();
}

}  // namespace karvel::host
