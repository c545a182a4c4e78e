// The SQL of the account store against fixtures: a new store's schema text for text (user_version,
// and every row of sqlite_master), and every statement the store hands to SQLite while it is made,
// migrated and used; released stores, backups and the report all read what these make.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/account_store.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(KARVEL_SOURCE_DIR) / "tests/fixtures/store";

// Compares `got` with the fixture; on a difference the text got is left in the build folder, so
// that a deliberate change of the schema can be looked at and recorded as the new fixture.
void expectFixture(const std::string& got, const std::string& fixture) {
    const std::string want = test::fileText(fixtures / fixture);
    if (got == want) return;
    const auto actual = std::filesystem::path(KARVEL_BUILD_DIR) / (fixture + ".actual");
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << "differs from tests/fixtures/store/" << fixture << "; what the store made is in "
                  << actual.string() << (want.empty() ? " (the fixture is missing or empty)" : "");
}

// The schema as text: user_version, then one entry per row of sqlite_master ordered by its sql
// (rows without sql, SQLite's own indexes, first) and then by name.
std::string schemaText(Database& db) {
    std::string text;
    {
        Statement version(db, "PRAGMA user_version");
        version.step();
        text = fmt::format("-- user_version {}\n", version.integer(0));
    }
    Statement st(db, "SELECT type, name, tbl_name, sql FROM sqlite_master");
    std::vector<std::tuple<std::optional<std::string>, std::string, std::string, std::string>> rows;
    while (st.step()) rows.emplace_back(st.optionalText(3), st.text(1), st.text(0), st.text(2));
    std::sort(rows.begin(), rows.end());
    for (const auto& [sql, name, type, table] : rows)
        text += fmt::format("-- {} {} on {}\n{};\n", type, name, table, sql.value_or("(made by SQLite)"));
    return text;
}

TEST(StoreSchema, ANewStoreIsMadeWithTheRecordedSchema) {
    test::TempFolder dir("store-schema");
    AccountStore store(dir / "karvel.db");
    expectFixture(schemaText(store.database()), "schema-version-7.sql");
}

// Every statement text any connection opened while a TraceAll lives starts, each once, in the
// order first started (SQLite's trace of a statement carries its text before values are bound).
class TraceAll {
  public:
    TraceAll() {
        all_ = &texts_;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
    }
    ~TraceAll() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attach));
        all_ = nullptr;
    }
    TraceAll(const TraceAll&) = delete;
    TraceAll& operator=(const TraceAll&) = delete;

    std::string text() const {
        std::string out;
        for (const auto& sql : texts_) out += sql + "\n;\n";
        return out;
    }

  private:
    static int attach(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned, void*, void*, void* x) {
        const std::string sql(static_cast<const char*>(x));
        if (all_ != nullptr && std::find(all_->begin(), all_->end(), sql) == all_->end())
            all_->push_back(sql);
        return 0;
    }
    static inline std::vector<std::string>* all_ = nullptr;
    std::vector<std::string> texts_;
};

TEST(StoreSchema, TheStoreRunsTheRecordedStatements) {
    test::TempFolder dir("store-statements");
    TraceAll trace;
    {
        AccountStore store(dir / "karvel.db");
        store.create("Ada", 10, 0, "2026-12-20", "", std::string("$argon2id$hash"));
        store.create("Bob", 20, 0, "2026-12-20", "DOORS");
        ASSERT_TRUE(store.find("ada"));
        ASSERT_EQ(store.list().size(), 2u);
        ASSERT_TRUE(store.beginVisit("Ada", "2026-12-21"));
        store.saveCounters("Ada", store.find("Ada")->account, "2026-12-21");
        const CounterChange opening{.time = 1,
                                    .kb = 2,
                                    .flags = 0,
                                    .day = "2026-12-21",
                                    .open = CounterChange::Opening{
                                        .kind = WagerKind::Time, .stake = 4, .node = 1, .wayIn = "telnet"}};
        const auto first = store.saveChanges("Ada", "", opening);
        store.saveChanges(
            "Ada", "",
            {.time = 0,
             .kb = 0,
             .flags = 0,
             .day = "2026-12-21",
             .settle = CounterChange::Settling{.hand = *first.openedHand, .payout = 8, .rank = "Pair"}});
        ASSERT_TRUE(store.forfeitHand(*store.saveChanges("Ada", "", opening).openedHand));
        ASSERT_TRUE(store.voidHand(*store.saveChanges("Bob", "DOORS", opening).openedHand));
        CounterChange kbOpening = opening;
        kbOpening.open->kind = WagerKind::Kb;
        ASSERT_TRUE(store.voidHand(*store.saveChanges("Bob", "DOORS", kbOpening).openedHand));
        ASSERT_EQ(store.hands().size(), 4u);
        ASSERT_TRUE(store.hands(HandState::Open).empty());
        ASSERT_TRUE(store.setLevel("Ada", 30));
        ASSERT_TRUE(store.resetCounters("Ada", "2026-12-22"));
        ASSERT_TRUE(store.setPasswordHash("Ada", std::nullopt));
        ASSERT_TRUE(store.setCharset("Ada", std::string("utf8"), ""));
        const LevelLimits table[] = {{10, 60, 1000}, {20, 90, 2000}};
        store.replaceLevels(table);
        ASSERT_EQ(store.levels().size(), 2u);
        ASSERT_EQ(store.version(), AccountStore::schemaVersion);
        sumJournalAfresh(store.database());
    }
    // A store that is there already is opened another way: checked for tables, then migrated.
    EXPECT_EQ(AccountStore(dir / "karvel.db").list().size(), 2u);
    expectFixture(trace.text(), "statements.sql");
}

}  // namespace
}  // namespace karvel::host
