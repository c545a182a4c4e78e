// The account store's operations: the callers and their day's counters, the level table and the
// hand journal, each a few statements bound by parameter (never spliced into the SQL) in one
// transaction; the SQLite owners are in sqlite_statement.h, the schema in store_schema.h.
#include "data/account_store.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "data/hand_totals_sql.h"
#include "data/store_schema.h"

namespace karvel::host {

// Reads and writes callers, levels and the hand journal over one SQLite connection, which db()
// opens on demand and release() closes. A visit starts with beginVisit, which rolls the counters
// over to the day. Its later changes go through saveChanges, first to a delegate if one is set,
// otherwise to writeChanges in a local transaction. The free write functions open no transaction,
// so their caller must hold one and commit it. When the state of a hand changes, its share of
// hand_totals is taken out before the UPDATE and added again after it.
std::string callerKey(const std::string& name, const std::string& origin) {
    return origin.empty() ? name : "[" + origin + "]" + name;
}

// The text is compared for equality with the stored counter_day, so its format must stay as it is:
// another one would make each stored day look new and reset the counters. A four-digit year gives
// ten characters and the terminator, which fit in the 16 bytes.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

// Any difference resets, not only a later day: a clock set back over midnight clears the counters
// too. Only the copy changes; beginVisit does the writing.
CallerRecord onDay(CallerRecord record, const std::string& day) {
    if (record.day != day) {
        record.account.timeCounter = 0;
        record.account.kbCounter = 0;
        record.day = day;
    }
    return record;
}

namespace {

// The hand ?1 of the journal added to hand_totals, or taken out of them, in the transaction that
// writes it (see hand_totals_sql.h).
void addHandToTotals(Database& db, std::int64_t hand) {
    Statement st(db, addHandToTotalsSql().c_str());
    st.bind(1, hand);
    st.step();
}

// Only the id is bound, so what is subtracted depends on the journal row as it stands at this
// moment. It has to run before the row's state or payout changes, or the sums would lose something
// other than what was added.
void takeHandOutOfTotals(Database& db, std::int64_t hand) {
    Statement st(db, takeHandOutOfTotalsSql().c_str());
    st.bind(1, hand);
    st.step();
}

// The column order is a contract with callerFrom, which reads by index. find and list append their
// own WHERE or ORDER BY, so the text must end at the table name.
constexpr const char* callerColumns =
    "SELECT name, security_level, flags, time_counter, kb_counter, counter_day, password_hash, charset, "
    "origin "
    "FROM callers";

// The integers come back as 64 bits and are narrowed to the field's type. Flags are written
// through int64_t, so a set top bit is stored as 2147483648, not as a negative number, and the
// cast restores the same 32 bits.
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

// Sets one column of one caller (?1 the name, ?2 the value, ?3 the origin) in its own
// transaction; false when no caller has that name.
template <typename Value>
bool updateCaller(Database& db, const char* sql, const std::string& name, const Value& value,
                  const std::string& origin) {
    Transaction tx(db);
    Statement st(db, sql);
    st.bind(1, name).bind(2, value).bind(3, origin);
    st.step();
    // SQLite counts the rows the UPDATE matched, even when the new value equals the old one.
    // Setting a level a caller already has therefore still returns true.
    const bool changed = sqlite3_changes(db.handle()) == 1;
    tx.commit();
    return changed;
}

// The index is the HandState value: 1 is both Settled and "settled". hands() indexes by the enum
// and stateFrom casts back, so a new state needs its name at the same place here, and the same
// spelling in the SQL that writes it.
constexpr const char* stateNames[] = {"open", "settled", "forfeited", "void"};

// A text that matches none of the names is read as Open.
HandState stateFrom(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == stateNames[i]) return static_cast<HandState>(i);
    return HandState::Open;
}

// A new store file is made here, readable by this user only whatever the umask, before SQLite
// opens it: SQLite gives its -wal and -shm files the mode of the database. True when the file
// was there already.
bool madeReadableByOwnerOnly(const std::filesystem::path& file) {
    // O_EXCL makes the existence test and the creation one step, so two processes starting
    // together cannot both believe they made the file. The umask may strip bits from the mode
    // given here, hence the fchmod after it. A failure other than EEXIST returns false, and
    // opening the database is left to report it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return false;
}

}  // namespace

// existed_ is declared first and so is set first, before anything opens the database; SQLite would
// otherwise create the file itself and the answer would be lost. The connection is opened by the
// first db() in the body, once file_ and busyTimeout_ are set.
AccountStore::AccountStore(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout)
    : existed_(madeReadableByOwnerOnly(file)), busyTimeout_(busyTimeout), file_(file.string()) {
    if (existed_) {
        // A file that is there but holds no schema (truncated, or another program's database)
        // is not taken for a new, empty store: the callers it held would be lost in silence.
        Statement st(db(), "SELECT count(*) FROM sqlite_master");
        // Both signs are needed: no entry in the schema and a stored version of 0. A file made
        // just now skips this test, since it is empty by right.
        if (st.step() && st.integer(0) == 0 && version() == 0)
            throw StoreError(fmt::format("{}: has no Karvel tables; restore it from a backup or remove it",
                                         file.string()));
    }
    // WAL mode is kept in the database file, so setting it once here is enough; a connection
    // opened again after release() finds it in place.
    db().exec("PRAGMA journal_mode=WAL");
    migrateSchema(db());
}

// The lock wait and the synchronous level belong to a connection, not to the file, so they are set
// again at each opening. The object is assigned in place, which keeps references to it valid
// across a release.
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

// The heap is trimmed only when a connection was really closed, so calling this again on an idle
// store costs next to nothing.
void letGoOfStore(AccountStore& store) {
    if (store.release()) ::malloc_trim(0);
}

int AccountStore::version() {
    return storedSchemaVersion(db());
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

// The look-up runs inside the transaction of the insert, so a taken name gives a clear message
// instead of a constraint error. Columns the INSERT leaves out, such as the two counters, take the
// table's defaults.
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
    // A hash given for a caller with an origin is dropped without an error, in line with
    // setPasswordHash, which refuses such callers.
    st.bind(6, origin.empty() ? passwordHash : std::nullopt);
    st.step();
    tx.commit();
    // Read back from the store rather than built from the arguments, so the record also carries
    // the defaults the table filled in.
    return *find(name, origin);
}

std::optional<CallerRecord> AccountStore::beginVisit(const std::string& name, const std::string& day,
                                                     const std::string& origin) {
    Transaction tx(db());
    auto found = find(name, origin);
    if (!found) return std::nullopt;
    CallerRecord record = onDay(*found, day);
    // onDay changes the day only when it reset the counters, so this tells whether there is
    // anything to write. A caller last seen yesterday with 25 minutes used gets 0 in the record
    // and in the row; a second visit today writes nothing.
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

// Overwrites the counters, where saveChanges adds to them: a change made by someone else since the
// account was read is lost. It does not go through the delegate.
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
    // Thrown before the commit, so a caller removed during the visit is reported and not silently
    // skipped.
    if (sqlite3_changes(db().handle()) != 1)
        throw StoreError(
            fmt::format("{}: the caller \"{}\" is no longer in the store", file(), callerKey(name, origin)));
    tx.commit();
}

// Only nullopt from the delegate leads to the direct write. An exception passes straight through,
// since the delegate had taken the change and a second attempt here could add it twice.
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
        // The addition is done in SQL on the stored value, not on a copy read earlier. With 40
        // stored, a change of 10 returns 50; if an operator reset the counter to 0 in the
        // meantime, it returns 10. RETURNING gives the visit these new values without a second
        // query.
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
        // Runs the statement to its end, and the block then closes it. SQLite refuses a COMMIT
        // while a writing statement is still in progress.
        while (st.step()) {
        }
    }
    // Settling comes before opening, so one change can end a hand and start the next.
    if (change.settle) {
        takeHandOutOfTotals(db, change.settle->hand);
        Statement st(db,
                     "UPDATE hands SET state = 'settled', payout = ?2, rank = ?3, "
                     "settled = strftime('%Y-%m-%d %H:%M:%S', 'now') WHERE id = ?1 AND state = 'open'");
        st.bind(1, change.settle->hand).bind(2, change.settle->payout).bind(3, change.settle->rank);
        st.step();
        // A hand that is already settled, forfeited, void or unknown matches no row. The counters
        // and totals have been changed by then, so the holder of the transaction must undo them
        // and not commit after this exception.
        if (sqlite3_changes(db.handle()) != 1)
            throw StoreError(fmt::format("{}: hand {} is not open", db.file(), change.settle->hand));
        addHandToTotals(db, change.settle->hand);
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
        // Read before the totals are touched, because any later insert on this connection may
        // replace the last row id.
        saved.openedHand = sqlite3_last_insert_rowid(db.handle());
        addHandToTotals(db, *saved.openedHand);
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

// The state test in the WHERE clause decides the result: of two attempts to forfeit one hand, only
// the first finds it open and returns true.
bool writeForfeit(Database& db, std::int64_t id) {
    takeHandOutOfTotals(db, id);
    Statement st(db,
                 "UPDATE hands SET state = 'forfeited', settled = strftime('%Y-%m-%d %H:%M:%S', 'now') "
                 "WHERE id = ?1 AND state = 'open'");
    st.bind(1, id);
    st.step();
    const bool changed = sqlite3_changes(db.handle()) == 1;
    if (changed) addHandToTotals(db, id);
    return changed;
}

// Works on the local connection only; no delegate is asked. The caller, kind and stake are copied
// from the open row first, since they decide which counter gets the stake back.
bool AccountStore::voidHand(std::int64_t id) {
    Transaction tx(db());
    Statement hand(db(), "SELECT caller, origin, kind, stake FROM hands WHERE id = ?1 AND state = 'open'");
    hand.bind(1, id);
    if (!hand.step()) return false;
    const std::string caller = hand.text(0), origin = hand.text(1);
    const bool kb = hand.text(2) == "kb";
    const std::int64_t stake = hand.integer(3);
    takeHandOutOfTotals(db(), id);
    {
        Statement st(db(),
                     "UPDATE hands SET state = 'void', payout = stake, "
                     "settled = strftime('%Y-%m-%d %H:%M:%S', 'now') WHERE id = ?1 AND state = 'open'");
        st.bind(1, id);
        st.step();
    }
    addHandToTotals(db(), id);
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

// Emptying and refilling share one transaction, so other connections see the old sums or the new
// ones, never an empty table.
void sumJournalAfresh(Database& db) {
    Transaction tx(db);
    db.exec("DELETE FROM hand_totals");
    db.exec(handTotalsFromJournalSql().c_str());
    tx.commit();
}

// One statement serves both the filtered and the whole journal. Ids grow with each insert, so
// ordering by id gives the order in which the hands were opened.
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
        // Mirrors the two words writeChanges stores; any text other than "kb" is read as a time
        // wager.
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

// The day travels as the value of updateCaller, while the zeros are fixed in the SQL. Writing the
// day too keeps the next beginVisit on that day from resetting again.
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

// The old rows go and the new ones come in one transaction, so a failed insert leaves the former
// table in force. Positions are numbered from 0 in the order of the span, which is the order
// levels() returns. An empty span leaves no levels at all.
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
