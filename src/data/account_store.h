// The account store, karvel.db: the callers and their day's counters, the level table and the hand
// journal. SQLite in WAL mode with a bounded, backing-off wait for the write lock, so several nodes
// share it; every change is one transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/sqlite_statement.h"
#include "data/store_schema.h"
#include "host/host_services.h"
#include "host/vocabulary.h"

namespace karvel::host {

struct CallerRecord {
    std::string name;
    std::string origin;  // '' for our own callers; a BBS's tag (e.g. "DOORS") for its door callers
    UserAccount account;
    std::string day;  // the day the counters belong to, YYYY-MM-DD
    std::optional<std::string> passwordHash;
    std::optional<std::string> charset;
};

// The hand journal: one row per stake the game took, kept with the counter change that took it.
// Void: cut short by the system's stop, its stake given back to the caller (its payout is the stake).
enum class HandState { Open, Settled, Forfeited, Void };

struct HandRecord {
    std::int64_t id = 0;
    std::string caller;
    std::string origin;
    std::uint16_t node = 0;
    std::string wayIn;  // how the caller came in: "local", "telnet", "door", ...
    WagerKind kind = WagerKind::Time;
    std::int32_t stake = 0;
    std::int32_t payout = 0;  // 0 until settled, and for a lost hand
    std::string rank;         // the game's rank name once settled ("Nothing" for a loss)
    std::string started;      // UTC, YYYY-MM-DD HH:MM:SS
    std::string settled;      // UTC; empty while open
    HandState state = HandState::Open;
};

// What one save of a visit writes, in one transaction: changes added to the counters as they
// stand in the store (so an operator's change made meanwhile is kept), the flags as they are, and
// the hand the change opened or settled.
struct CounterChange {
    std::int32_t time = 0;
    std::int32_t kb = 0;
    std::uint32_t flags = 0;
    std::string day;
    struct Opening {
        WagerKind kind = WagerKind::Time;
        std::int32_t stake = 0;
        std::uint16_t node = 0;
        std::string wayIn;
    };
    std::optional<Opening> open{};
    struct Settling {
        std::int64_t hand = 0;
        std::int32_t payout = 0;
        std::string rank;
    };
    std::optional<Settling> settle{};  // done before `open`
};

struct SavedCounters {
    std::int32_t time = 0;  // the counters in the store once the change is in
    std::int32_t kb = 0;
    std::optional<std::int64_t> openedHand{};
};

// The key of a caller across every host of a data folder (online marks, visit claims, logs): the
// name for our own callers, "[TAG]name" for a door's, so the two never clash.
std::string callerKey(const std::string& name, const std::string& origin);

// The local calendar day, YYYY-MM-DD.
std::string today();
// The record as it stands on `day`: counters of an earlier day start afresh.
CallerRecord onDay(CallerRecord record, const std::string& day);

// Sums the whole journal into hand_totals afresh, replacing what it held, in one transaction: for
// hands written with SQL of their own rather than through AccountStore (a benchmark's year of
// hands), which keeps the sums itself with each hand it writes.
void sumJournalAfresh(Database& db);

// The statements of a save and of a forfeit, inside a transaction the caller holds: what
// AccountStore::saveChanges and forfeitHand run, and what the store keeper runs for many nodes in
// one transaction. They throw StoreError as those do.
SavedCounters writeChanges(Database& db, const std::string& name, const std::string& origin,
                           const CounterChange& change);
bool writeForfeit(Database& db, std::int64_t id);

// Another process that makes a store's writes for it (the server's store keeper). Each returns
// nullopt when it took nothing, and the store then writes directly; a write it took and could not
// make throws StoreError (StoreBusy when the database stayed locked).
class WriteDelegate {
  public:
    virtual ~WriteDelegate() = default;
    virtual std::optional<SavedCounters> save(const std::string& name, const std::string& origin,
                                              const CounterChange& change) = 0;
    virtual std::optional<bool> forfeit(std::int64_t hand) = 0;
};

class AccountStore {
  public:
    static constexpr int schemaVersion = storeSchemaVersion;

    // Opens or creates the store (mode 0600) and brings its schema up to date; throws StoreError (a
    // locked database too, once the busy time-out has passed, and a file that is there but holds
    // no tables at all).
    explicit AccountStore(const std::filesystem::path& file,
                          std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(2000));

    // Callers are found by origin and name (the name in any case). Our own callers, those of
    // karvel play and karvel serve, have the origin ''; a door's callers the tag of their BBS.
    std::optional<CallerRecord> find(const std::string& name, const std::string& origin = "");
    // Every caller, ordered by origin and then name.
    std::vector<CallerRecord> list();
    // Adds a caller, with its password hash when one is given, in one transaction; throws
    // StoreError when the name (in any case) is taken within its origin, or the store refuses.
    CallerRecord create(const std::string& name, std::uint16_t level, std::uint32_t flags,
                        const std::string& day, const std::string& origin = "",
                        const std::optional<std::string>& passwordHash = std::nullopt);
    // The caller's record for a visit on `day`, counters rolled over (and written) if the day is
    // new; nullopt for an unknown name.
    std::optional<CallerRecord> beginVisit(const std::string& name, const std::string& day,
                                           const std::string& origin = "");
    // Adds a visit's changes to the caller's counters, with the hand they open or settle, in one
    // transaction; throws StoreError (nothing written) when any part fails.
    SavedCounters saveChanges(const std::string& name, const std::string& origin,
                              const CounterChange& change);
    // Marks an open hand forfeited (its stake stays taken); false when it is not open. This,
    // voidHand and saveChanges are the only writes of the journal, and each keeps hand_totals in step with it
    // in its own transaction; no hand is ever deleted.
    bool forfeitHand(std::int64_t id);
    // Marks an open hand void and gives its stake back to its caller's counter, in one
    // transaction; false when it is not open. Its payout is set to the stake, so the journal's
    // sums of staked and paid stay even for it.
    bool voidHand(std::int64_t id);
    // The journal, oldest first; only the hands in `state` when one is given.
    std::vector<HandRecord> hands(std::optional<HandState> state = std::nullopt);

    // Writes the counters and flags as they stand, in one transaction.
    void saveCounters(const std::string& name, const UserAccount& account, const std::string& day,
                      const std::string& origin = "");
    // Each returns false for an unknown name.
    bool setLevel(const std::string& name, std::uint16_t level, const std::string& origin = "");
    bool resetCounters(const std::string& name, const std::string& day, const std::string& origin = "");
    // Only our own callers have passwords (a door's callers were checked by their BBS): false for
    // any other origin.
    bool setPasswordHash(const std::string& name, const std::optional<std::string>& hash,
                         const std::string& origin = "");
    bool setCharset(const std::string& name, const std::optional<std::string>& charset,
                    const std::string& origin = "");

    // The level table, in its order.
    std::vector<LevelLimits> levels();
    void replaceLevels(std::span<const LevelLimits> levels);

    const std::string& file() const { return file_; }
    int version();
    // The connection itself, for tests that make SQLite fail on purpose (a commit hook).
    Database& database() { return db(); }

    // Closes the connection until the next call, which opens it again. Every open connection holds
    // locks on the database's files, and each lock taken on them walks all the others in the
    // kernel: a node about to sleep for a long while lets go of its connection, so thousands of
    // idle nodes do not slow down every save of the few that play. True when a connection was open.
    bool release();

    // From now on saveChanges and forfeitHand go to `delegate` first (nullptr: never).
    void writeThrough(std::shared_ptr<WriteDelegate> delegate) { delegate_ = std::move(delegate); }

  private:
    Database& db();  // the connection, opened again after a release

    bool existed_;
    std::chrono::milliseconds busyTimeout_;
    std::string file_;
    Database db_;
    std::shared_ptr<WriteDelegate> delegate_;
};

// For a process about to wait a long while: lets go of the store's connection and gives the heap
// it held (the page cache, the parsed schema) back to the system, where it would otherwise stay
// the process's own dirty pages for the whole wait.
void letGoOfStore(AccountStore& store);

}  // namespace karvel::host
