// The account store: callers and their day, the level table, migrations, and a locked database.
#include "data/account_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process_stats.h"
#include "support/shell.h"
#include "support/sqlite_clock.h"
#include "support/temp_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>

namespace karvel::host {
namespace {

class AccountStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        file = dir / "karvel.db";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    test::TempFolder temp{"store-test"};
    std::filesystem::path dir = temp.path();
    std::filesystem::path file;
};

TEST_F(AccountStoreTest, NamesAreUniqueWhateverTheirCase) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    EXPECT_THROW(store.create("ALICE", 20, 0, "2026-12-22"), StoreError);
    auto found = store.find("aLiCe");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Alice");
    EXPECT_EQ(found->account.securityLevel, 10);
    EXPECT_FALSE(store.find("Bob"));
}

TEST_F(AccountStoreTest, ANameIsUniqueWithinItsOriginOnly) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    store.create("alice", 20, 0, "2026-12-22", "DOORS");
    EXPECT_THROW(store.create("ALICE", 30, 0, "2026-12-22", "DOORS"), StoreError);
    store.create("Alice", 30, 0, "2026-12-22", "RLOGIN");
    EXPECT_EQ(store.find("ALICE")->account.securityLevel, 10);
    EXPECT_EQ(store.find("ALICE", "DOORS")->account.securityLevel, 20);
    EXPECT_EQ(store.find("ALICE", "DOORS")->origin, "DOORS");
    EXPECT_FALSE(store.find("Alice", "ELSEWHERE"));

    // Every per-caller change reaches the one caller of that origin only.
    store.saveCounters("Alice", UserAccount{20, 7, 70, 0}, "2026-12-22", "DOORS");
    EXPECT_TRUE(store.setLevel("alice", 40, "DOORS"));
    EXPECT_TRUE(store.setCharset("alice", std::string("cp437"), "DOORS"));
    EXPECT_EQ(store.find("Alice")->account.timeCounter, 0);
    EXPECT_EQ(store.find("Alice")->account.securityLevel, 10);
    EXPECT_FALSE(store.find("Alice")->charset);
    EXPECT_EQ(store.find("Alice", "DOORS")->account.timeCounter, 7);
    EXPECT_EQ(store.find("Alice", "DOORS")->account.securityLevel, 40);
    EXPECT_TRUE(store.resetCounters("Alice", "2026-12-22", "DOORS"));
    EXPECT_EQ(store.find("Alice", "DOORS")->account.timeCounter, 0);
    EXPECT_FALSE(store.beginVisit("Alice", "2026-12-22", "ELSEWHERE"));
    ASSERT_TRUE(store.beginVisit("Alice", "2026-12-22", "RLOGIN"));

    // Only our own callers have passwords.
    EXPECT_FALSE(store.setPasswordHash("Alice", std::string("$argon2id$x"), "DOORS"));
    EXPECT_FALSE(store.find("Alice", "DOORS")->passwordHash);
    EXPECT_TRUE(store.setPasswordHash("Alice", std::string("$argon2id$x")));

    const auto all = store.list();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].origin, "");
    EXPECT_EQ(all[1].origin, "DOORS");
    EXPECT_EQ(all[2].origin, "RLOGIN");
}

TEST(CallerKey, DoorCallersNeverClashWithOurOwn) {
    EXPECT_EQ(callerKey("Alice", ""), "Alice");
    EXPECT_EQ(callerKey("Alice", "DOORS"), "[DOORS]Alice");
}

TEST_F(AccountStoreTest, NamesAreDataNeverSql) {
    AccountStore store(file);
    const std::string odd = "O'Brien\"; DROP TABLE callers; --";
    store.create(odd, 10, 0, "2026-12-22");
    store.create("Alice", 10, 0, "2026-12-22");
    ASSERT_TRUE(store.find(odd));
    EXPECT_EQ(store.list().size(), 2u);
}

TEST_F(AccountStoreTest, CountersSurviveReopening) {
    {
        AccountStore store(file);
        store.create("Alice", 10, 0, "2026-12-22");
        store.saveCounters("Alice", UserAccount{10, 17, -250, ansiFlag}, "2026-12-22");
    }
    AccountStore again(file);
    const auto record = again.find("Alice");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account.timeCounter, 17);
    EXPECT_EQ(record->account.kbCounter, -250);
    EXPECT_EQ(record->account.flags, ansiFlag);
    EXPECT_EQ(record->day, "2026-12-22");
}

TEST_F(AccountStoreTest, AReleasedConnectionHoldsNothingAndOpensAgainWhenNeeded) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    ASSERT_GT(test::descriptorsOn(file), 0);
    EXPECT_TRUE(store.release());
    EXPECT_EQ(test::descriptorsOn(file), 0);
    // Meanwhile another node writes; the released store sees it, and its own saves go on.
    AccountStore(file).saveCounters("Alice", UserAccount{10, 5, 0, 0}, "2026-12-22");
    EXPECT_EQ(store.find("Alice")->account.timeCounter, 5);
    const CounterChange change{.time = 3, .kb = 0, .flags = 0, .day = "2026-12-22"};
    EXPECT_EQ(store.saveChanges("Alice", "", change).time, 8);
    EXPECT_TRUE(store.release());
    EXPECT_FALSE(store.release());  // twice is harmless, and says nothing was open
    EXPECT_EQ(AccountStore(file).find("Alice")->account.timeCounter, 8);
}

TEST_F(AccountStoreTest, ANewDayStartsTheCountersAfresh) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-21");
    store.saveCounters("Alice", UserAccount{10, 50, 900, 0}, "2026-12-21");
    const auto sameDay = store.beginVisit("Alice", "2026-12-21");
    ASSERT_TRUE(sameDay);
    EXPECT_EQ(sameDay->account.timeCounter, 50);

    const auto nextDay = store.beginVisit("Alice", "2026-12-22");
    ASSERT_TRUE(nextDay);
    EXPECT_EQ(nextDay->account.timeCounter, 0);
    EXPECT_EQ(nextDay->account.kbCounter, 0);
    EXPECT_EQ(nextDay->day, "2026-12-22");
    // Written, not only shown.
    EXPECT_EQ(store.find("Alice")->account.timeCounter, 0);
    EXPECT_FALSE(store.beginVisit("Nobody", "2026-12-22"));
}

TEST_F(AccountStoreTest, LevelResetAndUnknownNames) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    store.saveCounters("Alice", UserAccount{10, 30, 400, 0}, "2026-12-22");
    EXPECT_TRUE(store.setLevel("alice", 20));
    EXPECT_TRUE(store.resetCounters("Alice", "2026-12-23"));
    const auto record = store.find("Alice");
    EXPECT_EQ(record->account.securityLevel, 20);
    EXPECT_EQ(record->account.timeCounter, 0);
    EXPECT_EQ(record->account.kbCounter, 0);
    EXPECT_EQ(record->day, "2026-12-23");
    EXPECT_FALSE(store.setLevel("Nobody", 20));
    EXPECT_FALSE(store.resetCounters("Nobody", "2026-12-23"));
    EXPECT_THROW(store.saveCounters("Nobody", UserAccount{}, "2026-12-23"), StoreError);
}

TEST_F(AccountStoreTest, PasswordAndCharsetMayBeUnset) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    EXPECT_FALSE(store.find("Alice")->passwordHash);
    EXPECT_TRUE(store.setPasswordHash("Alice", std::string("$argon2id$x")));
    EXPECT_TRUE(store.setCharset("Alice", std::string("cp437")));
    EXPECT_EQ(store.find("Alice")->passwordHash, "$argon2id$x");
    EXPECT_EQ(store.find("Alice")->charset, "cp437");
    EXPECT_TRUE(store.setCharset("Alice", std::nullopt));
    EXPECT_FALSE(store.find("Alice")->charset);
}

TEST_F(AccountStoreTest, LevelTableKeepsItsOrder) {
    AccountStore store(file);
    const std::vector<LevelLimits> table{{20, 120, 5000}, {10, 60, 1000}};
    store.replaceLevels(table);
    auto read = store.levels();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].level, 20);
    EXPECT_EQ(read[1].dailyKb, 1000);
    store.replaceLevels(std::vector<LevelLimits>{{5, 1, 2}});
    EXPECT_EQ(store.levels().size(), 1u);
}

TEST_F(AccountStoreTest, OldSchemaIsMigratedKeepingItsCallers) {
    {
        Database db(file);
        db.exec(R"(CREATE TABLE callers (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
                   security_level INTEGER NOT NULL, flags INTEGER NOT NULL DEFAULT 0,
                   time_counter INTEGER NOT NULL DEFAULT 0, kb_counter INTEGER NOT NULL DEFAULT 0,
                   counter_day TEXT NOT NULL, created TEXT NOT NULL DEFAULT (datetime('now')));
                   CREATE TABLE levels (position INTEGER PRIMARY KEY, level INTEGER NOT NULL UNIQUE,
                   daily_minutes INTEGER NOT NULL, daily_kb INTEGER NOT NULL);
                   INSERT INTO callers (name, security_level, time_counter, counter_day)
                   VALUES ('Old Timer', 20, 12, '2026-12-22');
                   PRAGMA user_version = 1;)");
    }
    AccountStore store(file);
    EXPECT_EQ(store.version(), AccountStore::schemaVersion);
    const auto record = store.find("old timer");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account.timeCounter, 12);
    EXPECT_EQ(record->origin, "");
    EXPECT_TRUE(store.setPasswordHash("Old Timer", std::string("h")));
    // Names are unique per origin from now on, and still whatever their case within one.
    EXPECT_THROW(store.create("OLD TIMER", 10, 0, "2026-12-22"), StoreError);
    EXPECT_NO_THROW(store.create("Old Timer", 10, 0, "2026-12-22", "DOORS"));
}

// sqlite_master's rows, ordered by name: type, name, table and the statement's text as stored.
std::vector<std::string> schemaRows(Database& db) {
    Statement st(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    std::vector<std::string> rows;
    while (st.step()) rows.push_back(st.text(0) + "|" + st.text(1) + "|" + st.text(2) + "|" + st.text(3));
    return rows;
}

// SQL's words as SQLite reads them: runs of blanks are one space, and none stand next to a
// bracket, comma or semicolon; quoted strings stay as they are.
std::string tokens(std::string_view sql) {
    std::string out;
    bool quoted = false, blank = false;
    const auto tight = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';'; };
    for (char c : sql) {
        if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty() && !tight(out.back()) && !tight(c)) out += ' ';
        blank = false;
        if (c == '\'') quoted = !quoted;
        out += c;
    }
    return out;
}

// Every sum the journal keeps, a line a row, each value as SQLite writes it as text.
std::string totals(Database& db) {
    Statement st(db, "SELECT * FROM hand_totals ORDER BY day, origin, caller, kind");
    std::string out;
    while (st.step()) {
        for (int c = 0; c < sqlite3_column_count(st.raw()); ++c) out += (c > 0 ? "," : "") + st.text(c);
        out += "\n";
    }
    return out;
}

// The game's rank names, lowest first, as settlements journal them.
constexpr const char* rankNames[] = {"Nothing",      "Pair",           "Double Pair",
                                     "Small Street", "Large Street",   "Three of a Kind",
                                     "Full House",   "Four of a Kind", "Poker"};

// The same sums worked out here from the hands themselves, a line a group as totals() writes them.
std::string groupedHands(Database& db) {
    std::string sql =
        "SELECT substr(started, 1, 10), origin, caller, kind, count(*), sum(state = 'settled'), "
        "sum(state = 'forfeited'), sum(stake), sum(payout), max(CASE WHEN state = 'void' THEN 0 ELSE payout "
        "END), "
        "total(CASE WHEN state = 'settled' AND stake > 0 THEN 1.0 * payout / stake ELSE 0 END), "
        "total(CASE WHEN state = 'settled' AND stake > 0 THEN 1.0 * payout * payout / stake / stake ELSE 0 "
        "END)";
    for (const char* rank : rankNames) sql += fmt::format(", sum(state = 'settled' AND rank = '{}')", rank);
    sql += " FROM hands GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4";
    Statement st(db, sql.c_str());
    std::string out;
    while (st.step()) {
        for (int c = 0; c < sqlite3_column_count(st.raw()); ++c) out += (c > 0 ? "," : "") + st.text(c);
        out += "\n";
    }
    return out;
}

// Hands of two days and three callers as a version-5 store's visits journalled them, by SQL that
// its triggers summed: stakes taken, then settled (at every rank, with no stake too) or
// forfeited. Payouts are whole multiples, halves or quarters of their stakes, so that returns add
// up exactly in any order.
void journalHands(Database& db) {
    db.exec(R"(INSERT INTO hands (caller, origin, node, way_in, kind, stake, started) VALUES
                   ('Alice', '', 1, 'telnet', 'time', 4, '2026-12-20 10:00:00'),
                   ('Alice', '', 1, 'telnet', 'time', 2, '2026-12-20 11:00:00'),
                   ('Bob', 'DOORS', 2, 'door', 'kb', 100, '2026-12-20 12:00:00'),
                   ('Alice', '', 1, 'telnet', 'time', 8, '2026-12-21 09:00:00'),
                   ('Bob', 'DOORS', 2, 'door', 'kb', 0, '2026-12-21 09:30:00');
               UPDATE hands SET state = 'settled', payout = 8, rank = 'Pair' WHERE id = 1;
               UPDATE hands SET state = 'settled', payout = 0, rank = 'Nothing' WHERE id = 2;
               UPDATE hands SET state = 'settled', payout = 25, rank = 'Full House' WHERE id = 3;
               UPDATE hands SET state = 'forfeited' WHERE id = 4;
               UPDATE hands SET state = 'settled', payout = 0, rank = 'Poker' WHERE id = 5;)");
    for (int r = 0; r < 9; ++r)
        db.exec(fmt::format(
                    "INSERT INTO hands (caller, node, way_in, kind, stake, payout, rank, started, state) "
                    "VALUES ('Carol', 3, 'local', 'time', 2, {}, '{}', '2026-12-21 10:00:0{}', 'settled')",
                    r, rankNames[r], r)
                    .c_str());
}

// What only a hand edited by hand went through in a version-5 store, its triggers summing it: a
// settled hand paid again, and a hand taken out.
void editHands(Database& db) {
    db.exec("UPDATE hands SET payout = 6 WHERE id = 1; DELETE FROM hands WHERE id = 2;");
}

// One step of visits as the store journals them: a stake taken (a hand opened), a hand settled
// or forfeited, each at its time (UTC). `hand` is the number of the opening in the table.
struct Play {
    enum What { Open, Settle, Forfeit } what;
    const char* at;
    int hand;
    const char* caller;
    const char* origin;
    WagerKind kind;
    std::int32_t amount;  // an opening's stake; a settlement's payout
    const char* rank;
};

constexpr Play open(const char* at, int hand, const char* caller, const char* origin, WagerKind kind,
                    std::int32_t stake) {
    return {Play::Open, at, hand, caller, origin, kind, stake, ""};
}
constexpr Play settle(const char* at, int hand, std::int32_t payout, const char* rank) {
    return {Play::Settle, at, hand, "", "", WagerKind::Time, payout, rank};
}
constexpr Play forfeit(const char* at, int hand) {
    return {Play::Forfeit, at, hand, "", "", WagerKind::Time, 0, ""};
}

// Two days; callers of two origins (and one name in both); stakes in minutes and in Kb; hands
// settled with payouts of nothing, a fraction and multiples of the stake, and with no stake at
// all; a hand opened before midnight and settled after it (it counts for the day it was
// opened); hands forfeited; one hand left open.
constexpr WagerKind minutes = WagerKind::Time, kb = WagerKind::Kb;
const Play plays[] = {
    open("2026-12-20 10:00:00", 0, "Alice", "", minutes, 4),
    settle("2026-12-20 10:00:05", 0, 8, "Pair"),
    open("2026-12-20 10:01:00", 1, "Alice", "", minutes, 2),
    open("2026-12-20 12:00:00", 2, "Bob", "DOORS", kb, 100),
    settle("2026-12-20 12:00:10", 1, 0, "Nothing"),
    settle("2026-12-20 12:00:20", 2, 25, "Double Pair"),
    open("2026-12-20 23:59:50", 3, "Bob", "DOORS", kb, 40),
    settle("2026-12-21 00:00:10", 3, 160, "Three of a Kind"),
    open("2026-12-21 09:00:00", 4, "Alice", "", minutes, 8),
    forfeit("2026-12-21 09:00:30", 4),
    open("2026-12-21 09:30:00", 5, "Bob", "DOORS", kb, 0),
    settle("2026-12-21 09:30:10", 5, 0, "Poker"),
    open("2026-12-21 10:00:00", 6, "Alice", "DOORS", minutes, 2),
    settle("2026-12-21 10:00:10", 6, 50, "Full House"),
    open("2026-12-21 10:30:00", 7, "Alice", "", kb, 30),
    open("2026-12-21 10:30:01", 8, "Alice", "", kb, 20),
    forfeit("2026-12-21 10:31:00", 8),
    forfeit("2026-12-21 10:31:00", 7),
    open("2026-12-21 11:00:00", 9, "Alice", "", minutes, 4),  // left open
};

// Plays the table through the store, then Carol's hand at each rank; returns the ids of the
// hands in the order of the table.
std::vector<std::int64_t> play(AccountStore& store, test::SqliteClock& clock) {
    for (const auto& [name, origin] :
         {std::pair{"Alice", ""}, {"Bob", "DOORS"}, {"Alice", "DOORS"}, {"Carol", ""}})
        if (!store.find(name, origin)) store.create(name, 10, 0, "2026-12-20", origin);
    std::vector<std::int64_t> ids;
    std::vector<std::pair<std::string, std::string>> whose;
    for (const Play& p : plays) {
        clock.set(p.at);
        const std::string day = std::string(p.at).substr(0, 10);
        if (p.what == Play::Open) {
            const auto saved =
                store.saveChanges(p.caller, p.origin,
                                  {.time = 0,
                                   .kb = 0,
                                   .flags = 0,
                                   .day = day,
                                   .open = CounterChange::Opening{
                                       .kind = p.kind, .stake = p.amount, .node = 1, .wayIn = "telnet"}});
            ids.push_back(saved.openedHand.value());
            whose.emplace_back(p.caller, p.origin);
        } else if (p.what == Play::Settle) {
            const auto& [caller, origin] = whose.at(static_cast<std::size_t>(p.hand));
            store.saveChanges(
                caller, origin,
                {.time = 0,
                 .kb = 0,
                 .flags = 0,
                 .day = day,
                 .settle = CounterChange::Settling{
                     .hand = ids.at(static_cast<std::size_t>(p.hand)), .payout = p.amount, .rank = p.rank}});
        } else {
            EXPECT_TRUE(store.forfeitHand(ids.at(static_cast<std::size_t>(p.hand))));
        }
    }
    clock.set("2026-12-21 12:00:00");
    for (int r = 0; r < 9; ++r) {
        const auto opened =
            store.saveChanges("Carol", "",
                              {.time = 0,
                               .kb = 0,
                               .flags = 0,
                               .day = "2026-12-21",
                               .open = CounterChange::Opening{
                                   .kind = WagerKind::Time, .stake = 2, .node = 3, .wayIn = "local"}});
        store.saveChanges("Carol", "",
                          {.time = 0,
                           .kb = 0,
                           .flags = 0,
                           .day = "2026-12-21",
                           .settle = CounterChange::Settling{
                               .hand = *opened.openedHand, .payout = r, .rank = rankNames[r]}});
    }
    return ids;
}

class JournalSums : public AccountStoreTest {
  protected:
    // Before the stores, so that it outlives their connections.
    test::SqliteClock clock;
};

TEST_F(JournalSums, TheStoreKeepsTheSumsOfEveryHandItOpensSettlesAndForfeits) {
    AccountStore store(file);
    const auto ids = play(store, clock);
    ASSERT_EQ(store.hands().size(), 10u + 9u);  // the table's openings and Carol's hands
    const std::string sums = totals(store.database());
    EXPECT_EQ(sums, groupedHands(store.database()));
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 7) << sums;
    // The hand opened before midnight counts for that day; the forfeited and the open hands count
    // as hands and stakes, with nothing paid.
    EXPECT_NE(sums.find("2026-12-20,DOORS,Bob,kb,2,2,0,140,185,160,4.25,16.0625,0,0,1,0,0,1,0,0,0\n"),
              std::string::npos)
        << sums;
    EXPECT_NE(sums.find("2026-12-21,,Alice,kb,2,0,2,50,0,0,0.0,0.0,0,0,0,0,0,0,0,0,0\n"), std::string::npos)
        << sums;
    EXPECT_NE(sums.find("2026-12-21,,Alice,time,2,0,1,12,0,0,0.0,0.0,0,0,0,0,0,0,0,0,0\n"), std::string::npos)
        << sums;
    EXPECT_NE(sums.find("2026-12-21,,Carol,time,9,9,0,18,36,8,18.0,51.0,1,1,1,1,1,1,1,1,1\n"),
              std::string::npos)
        << sums;

    // A settlement or forfeit of a hand no longer open changes nothing, sums included.
    clock.set("2026-12-22 08:00:00");
    EXPECT_THROW(
        store.saveChanges("Alice", "",
                          {.time = 0,
                           .kb = 0,
                           .flags = 0,
                           .day = "2026-12-22",
                           .settle = CounterChange::Settling{.hand = ids[0], .payout = 99, .rank = "Poker"}}),
        StoreError);
    EXPECT_FALSE(store.forfeitHand(ids[4]));
    EXPECT_FALSE(store.forfeitHand(ids[0]));
    EXPECT_FALSE(store.forfeitHand(9999));
    EXPECT_EQ(totals(store.database()), sums);

    // The hand left open, forfeited a day later, still counts for the day it was opened.
    EXPECT_TRUE(store.forfeitHand(ids[9]));
    EXPECT_EQ(totals(store.database()), groupedHands(store.database()));
    EXPECT_NE(totals(store.database()).find("2026-12-21,,Alice,time,2,0,2,12,0,0,0.0,0.0,"),
              std::string::npos)
        << totals(store.database());
}

// A hand the system's stop cut short: void, its stake back on the caller's counter (never below
// nothing used), its payout the stake, so that it nets out of the sums and is no one's biggest win.
TEST_F(JournalSums, AVoidHandGivesItsStakeBackAndNetsOutOfTheSums) {
    AccountStore store(file);
    play(store, clock);
    clock.set("2026-12-21 14:00:00");
    const auto stake = [&](const char* caller, WagerKind kind, std::int32_t amount) {
        const bool isKb = kind == WagerKind::Kb;
        return *store
                    .saveChanges(caller, "",
                                 {.time = isKb ? 0 : amount,
                                  .kb = isKb ? amount : 0,
                                  .flags = 0,
                                  .day = "2026-12-21",
                                  .open =
                                      CounterChange::Opening{
                                          .kind = kind, .stake = amount, .node = 2, .wayIn = "telnet"}})
                    .openedHand;
    };
    const std::int64_t kbHand = stake("Carol", WagerKind::Kb, 500);
    const std::int64_t timeHand = stake("Carol", WagerKind::Time, 7);
    const CallerRecord before = *store.find("Carol");
    EXPECT_TRUE(store.voidHand(kbHand));
    EXPECT_TRUE(store.voidHand(timeHand));
    const CallerRecord after = *store.find("Carol");
    EXPECT_EQ(after.account.kbCounter, before.account.kbCounter - 500);
    EXPECT_EQ(after.account.timeCounter, before.account.timeCounter - 7);
    for (const std::int64_t id : {kbHand, timeHand}) {
        const auto hands = store.hands();
        const auto hand =
            std::find_if(hands.begin(), hands.end(), [&](const HandRecord& h) { return h.id == id; });
        ASSERT_NE(hand, hands.end());
        EXPECT_EQ(hand->state, HandState::Void);
        EXPECT_EQ(hand->payout, hand->stake);
        EXPECT_EQ(hand->settled, "2026-12-21 14:00:00");
        // Only an open hand is made void, settled or forfeited, once.
        EXPECT_FALSE(store.voidHand(id));
        EXPECT_FALSE(store.forfeitHand(id));
    }
    EXPECT_EQ(store.hands(HandState::Void).size(), 2u);
    const std::string sums = totals(store.database());
    EXPECT_EQ(sums, groupedHands(store.database()));
    // Carol's Kb: the one void hand, staked and paid alike; her biggest win of the day stays 8.
    EXPECT_NE(sums.find("2026-12-21,,Carol,kb,1,0,0,500,500,0,0.0,0.0,0,0,0,0,0,0,0,0,0\n"),
              std::string::npos)
        << sums;
    EXPECT_NE(sums.find("2026-12-21,,Carol,time,10,9,0,25,43,8,18.0,51.0,1,1,1,1,1,1,1,1,1\n"),
              std::string::npos)
        << sums;

    // A counter reset since the stake stays reset: the stake is not given back below nothing.
    const std::int64_t third = stake("Carol", WagerKind::Kb, 40);
    ASSERT_TRUE(store.resetCounters("Carol", "2026-12-21"));
    EXPECT_TRUE(store.voidHand(third));
    EXPECT_EQ(store.find("Carol")->account.kbCounter, 0);
}

TEST_F(JournalSums, AFailedCommitLeavesTheJournalAndItsSumsAsTheyWere) {
    AccountStore store(file);
    const auto ids = play(store, clock);
    const std::string sums = totals(store.database());
    const auto journal = [&store] {
        std::string out;
        for (const HandRecord& h : store.hands())
            out +=
                fmt::format("{} {} {} {} {}\n", h.id, h.payout, h.rank, h.settled, static_cast<int>(h.state));
        return out;
    };
    const std::string hands = journal();
    clock.set("2026-12-21 13:00:00");
    sqlite3_commit_hook(
        store.database().handle(), [](void*) { return 1; }, nullptr);
    EXPECT_THROW(
        store.saveChanges(
            "Alice", "",
            {.time = 0,
             .kb = 0,
             .flags = 0,
             .day = "2026-12-21",
             .open =
                 CounterChange::Opening{.kind = WagerKind::Time, .stake = 5, .node = 1, .wayIn = "telnet"}}),
        StoreError);
    EXPECT_THROW(
        store.saveChanges("Alice", "",
                          {.time = 0,
                           .kb = 0,
                           .flags = 0,
                           .day = "2026-12-21",
                           .settle = CounterChange::Settling{.hand = ids[9], .payout = 16, .rank = "Poker"}}),
        StoreError);
    EXPECT_THROW(store.forfeitHand(ids[9]), StoreError);
    sqlite3_commit_hook(store.database().handle(), nullptr, nullptr);
    EXPECT_EQ(totals(store.database()), sums);
    EXPECT_EQ(journal(), hands);
    // And the hand is there to be settled, once.
    store.saveChanges("Alice", "",
                      {.time = 0,
                       .kb = 0,
                       .flags = 0,
                       .day = "2026-12-21",
                       .settle = CounterChange::Settling{.hand = ids[9], .payout = 16, .rank = "Poker"}});
    EXPECT_EQ(totals(store.database()), groupedHands(store.database()));
    EXPECT_NE(totals(store.database()), sums);
}

class StoreOfVersion5 : public JournalSums {
  protected:
    // A store as karvel made it when version 5 was released: its schema from the fixture.
    void makeReleasedStore(const std::filesystem::path& at) {
        Database db(at);
        db.exec((test::fileText(std::filesystem::path(KARVEL_SOURCE_DIR) /
                                "tests/fixtures/store/schema-version-5.sql") +
                 "PRAGMA user_version = 5;")
                    .c_str());
    }
    std::filesystem::path released = dir / "released.db";
};

// The rows of the schema that are not triggers.
std::vector<std::string> withoutTriggers(const std::vector<std::string>& rows) {
    std::vector<std::string> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                 [](const std::string& row) { return !row.starts_with("trigger|"); });
    return kept;
}

// Version 7 let a hand be void (cut short by the system's stop, its stake given back), building the
// hands table anew with that state besides the others: the released rows as version 7 has them.
std::vector<std::string> withVoidHands(std::vector<std::string> rows) {
    const auto replace = [](std::string& row, const std::string& from, const std::string& to) {
        const auto at = row.find(from);
        if (at != std::string::npos) row.replace(at, from.size(), to);
    };
    for (std::string& row : rows) {
        if (!row.starts_with("table|hands|")) continue;
        replace(row, "CREATE TABLE hands (", "CREATE TABLE \"hands\" (");
        replace(row, "'settled', 'forfeited')))", "'settled', 'forfeited', 'void')))");
    }
    return rows;
}

TEST_F(StoreOfVersion5, ANewStoreMakesTheReleasedTablesAndIndexesWithoutTheTriggers) {
    makeReleasedStore(released);
    Database old(released);
    AccountStore store(file);
    const auto asReleased = schemaRows(old), want = withVoidHands(withoutTriggers(asReleased)),
               got = schemaRows(store.database());
    ASSERT_EQ(asReleased.size(), want.size() + 3);  // hand_totals_insert, _update and _delete
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GE(got.size(), 7u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(tokens(got[i]), tokens(want[i]));
}

TEST_F(StoreOfVersion5, AReleasedStoreMigratesKeepingItsSumsAndKeepsThemWithNewHands) {
    makeReleasedStore(released);
    std::vector<std::string> before;
    std::string kept;
    {
        Database db(released);
        journalHands(db);
        editHands(db);
        before = schemaRows(db);
        kept = totals(db);
    }
    // The triggers kept the largest payout of Alice's first day at the 8 it was first paid; the
    // hands themselves would say 6 now. Only a migration that summed them again would change it.
    ASSERT_NE(kept.find("2026-12-20,,Alice,time,1,1,0,4,6,8,1.5,2.25,0,1,0,0,0,0,0,0,0\n"), std::string::npos)
        << kept;
    {
        Database db(released);
        ASSERT_NE(groupedHands(db), kept);
    }
    AccountStore store(released);
    EXPECT_EQ(store.version(), AccountStore::schemaVersion);
    // To the letter: nothing made again but the hands table of version 7.
    EXPECT_EQ(schemaRows(store.database()), withVoidHands(withoutTriggers(before)));
    EXPECT_EQ(totals(store.database()), kept);

    // New hands on the same days and callers add to the rows kept. Alice's first hand of the
    // table is paid 8 on her first day, so the hands' own largest payout is the sums' 8 again
    // and every row can be worked out from the hands.
    play(store, clock);
    EXPECT_EQ(totals(store.database()), groupedHands(store.database()));
    EXPECT_NE(totals(store.database()).find("2026-12-20,,Alice,time,3,3,0,10,14,8,"), std::string::npos)
        << totals(store.database());
}

TEST_F(StoreOfVersion5, TheSumsMadeFromTheHandsAtTheMigrationAreThoseTheStoreKept) {
    std::string kept;
    {
        AccountStore store(file);
        play(store, clock);
        kept = totals(store.database());
        // Back to version 4, before the sums were kept.
        store.database().exec("DROP TABLE hand_totals; PRAGMA user_version = 4;");
    }
    AccountStore store(file);
    EXPECT_EQ(store.version(), AccountStore::schemaVersion);
    EXPECT_EQ(totals(store.database()), kept);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 7);
    Statement triggers(store.database(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'");
    ASSERT_TRUE(triggers.step());
    EXPECT_EQ(triggers.integer(0), 0);
}

TEST_F(StoreOfVersion5, AJournalWrittenBySqlOfItsOwnIsSummedAfresh) {
    makeReleasedStore(released);
    std::string kept;
    {
        Database db(released);
        journalHands(db);
        kept = totals(db);
    }
    AccountStore store(released);
    store.database().exec("UPDATE hand_totals SET hands = 0");
    sumJournalAfresh(store.database());
    EXPECT_EQ(totals(store.database()), kept);
    EXPECT_EQ(kept, groupedHands(store.database()));
}

TEST_F(AccountStoreTest, NewerSchemaIsRefused) {
    {
        Database db(file);
        db.exec("PRAGMA user_version = 99");
    }
    try {
        AccountStore store(file);
        FAIL() << "opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ": schema version 99 is newer"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(AccountStoreTest, LockedDatabaseIsReportedAfterTheBusyTimeOut) {
    { AccountStore first(file); }
    Database holder(file);
    holder.exec("BEGIN EXCLUSIVE");
    try {
        AccountStore store(file, std::chrono::milliseconds(50));
        FAIL() << "opened a locked store";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ": the database is locked by another program"),
                  std::string::npos)
            << e.what();
    }
    holder.exec("ROLLBACK");
    EXPECT_NO_THROW(AccountStore(file, std::chrono::milliseconds(50)));
}

TEST_F(AccountStoreTest, UnusableFileIsNamed) {
    std::filesystem::create_directories(file);  // a folder where the database should be
    try {
        AccountStore store(file);
        FAIL() << "opened";
    } catch (const StoreError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(file.string() + ": ")) << e.what();
    }
}

TEST_F(AccountStoreTest, ChangesAddToTheCountersSoTwoWritersKeepBothChanges) {
    AccountStore first(file), second(file);
    first.create("Alice", 10, 0, "2026-12-22");
    first.saveCounters("Alice", UserAccount{10, 10, 100, 0}, "2026-12-22");
    // Two writers that both read 10 min / 100 Kb: one takes a 200 Kb stake, the other 3 minutes.
    const auto a =
        first.saveChanges("Alice", "", {.time = 0, .kb = 200, .flags = ansiFlag, .day = "2026-12-22"});
    const auto b =
        second.saveChanges("Alice", "", {.time = 3, .kb = 0, .flags = ansiFlag, .day = "2026-12-22"});
    EXPECT_EQ(a.kb, 300);
    EXPECT_EQ(b.time, 13);
    EXPECT_EQ(b.kb, 300);  // the other writer's stake is in what comes back
    const auto record = first.find("Alice");
    EXPECT_EQ(record->account.timeCounter, 13);
    EXPECT_EQ(record->account.kbCounter, 300);
    EXPECT_EQ(record->account.flags, ansiFlag);
    EXPECT_THROW(first.saveChanges("Nobody", "", {.time = 1, .kb = 0, .flags = 0, .day = "2026-12-22"}),
                 StoreError);
}

TEST_F(AccountStoreTest, TheJournalKeepsEachHandWithTheChangeThatTookOrPaidIt) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22", "DOORS");
    const auto opened = store.saveChanges(
        "Alice", "DOORS",
        {.time = 0,
         .kb = 50,
         .flags = 0,
         .day = "2026-12-22",
         .open = CounterChange::Opening{.kind = WagerKind::Kb, .stake = 50, .node = 3, .wayIn = "door"}});
    ASSERT_TRUE(opened.openedHand);
    auto hands = store.hands(HandState::Open);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].caller, "Alice");
    EXPECT_EQ(hands[0].origin, "DOORS");
    EXPECT_EQ(hands[0].node, 3);
    EXPECT_EQ(hands[0].wayIn, "door");
    EXPECT_EQ(hands[0].kind, WagerKind::Kb);
    EXPECT_EQ(hands[0].stake, 50);
    EXPECT_EQ(hands[0].started.size(), 19u) << hands[0].started;  // YYYY-MM-DD HH:MM:SS
    EXPECT_EQ(hands[0].settled, "");

    store.saveChanges(
        "Alice", "DOORS",
        {.time = 0,
         .kb = -100,
         .flags = 0,
         .day = "2026-12-22",
         .settle = CounterChange::Settling{.hand = *opened.openedHand, .payout = 100, .rank = "Pair"}});
    hands = store.hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, HandState::Settled);
    EXPECT_EQ(hands[0].payout, 100);
    EXPECT_EQ(hands[0].rank, "Pair");
    EXPECT_EQ(hands[0].settled.size(), 19u);
    EXPECT_EQ(store.find("Alice", "DOORS")->account.kbCounter, -50);
    EXPECT_TRUE(store.hands(HandState::Open).empty());

    // A settlement of a hand that is not open takes nothing: neither the payout nor the counters.
    EXPECT_THROW(
        store.saveChanges(
            "Alice", "DOORS",
            {.time = 0,
             .kb = -100,
             .flags = 0,
             .day = "2026-12-22",
             .settle = CounterChange::Settling{.hand = *opened.openedHand, .payout = 100, .rank = "Pair"}}),
        StoreError);
    EXPECT_EQ(store.find("Alice", "DOORS")->account.kbCounter, -50);
    EXPECT_FALSE(store.forfeitHand(*opened.openedHand));
}

TEST_F(AccountStoreTest, AFailedCommitLeavesCountersAndJournalAsTheyWere) {
    AccountStore store(file);
    store.create("Alice", 10, 0, "2026-12-22");
    sqlite3_commit_hook(
        store.database().handle(), [](void*) { return 1; }, nullptr);
    EXPECT_THROW(
        store.saveChanges(
            "Alice", "",
            {.time = 5,
             .kb = 0,
             .flags = 0,
             .day = "2026-12-22",
             .open =
                 CounterChange::Opening{.kind = WagerKind::Time, .stake = 5, .node = 1, .wayIn = "local"}}),
        StoreError);
    sqlite3_commit_hook(store.database().handle(), nullptr, nullptr);
    EXPECT_EQ(store.find("Alice")->account.timeCounter, 0);
    EXPECT_TRUE(store.hands().empty());
}

TEST_F(AccountStoreTest, AStoreFileWithoutTablesIsRefusedNotTakenForANewOne) {
    std::ofstream(file) << "";  // truncated to nothing
    try {
        AccountStore store(file);
        FAIL() << "opened";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file.string() + ": has no Karvel tables; restore it from a backup or remove it");
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0u);  // and left as it was
}

TEST_F(AccountStoreTest, ANewStoreAndItsWalAreTheOwnersOnlyWhateverTheUmask) {
    const mode_t old = ::umask(0);
    {
        AccountStore store(file);
        store.create("Alice", 10, 0, "2026-12-22");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            ASSERT_EQ(::stat((file.string() + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
        }
    }
    ::umask(old);
}

TEST(OnDay, RollsOnlyAnEarlierDay) {
    CallerRecord r{"A", "", UserAccount{10, 5, 6, 0}, "2026-12-21", {}, {}};
    EXPECT_EQ(onDay(r, "2026-12-21").account.timeCounter, 5);
    const auto rolled = onDay(r, "2026-12-22");
    EXPECT_EQ(rolled.account.timeCounter, 0);
    EXPECT_EQ(rolled.account.kbCounter, 0);
    EXPECT_EQ(rolled.account.securityLevel, 10);
}

}  // namespace
}  // namespace karvel::host
