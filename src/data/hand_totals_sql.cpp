// The SQL of hand_totals, written from the list of its columns, so that a column is one line there.
//
// The sums are kept in the same transaction as every hand written, so reports over a year of hands
// read a few rows per day. Stores made before a column reach it through a migration of its own
// that builds the table again from the hands.
//
// Version 5 kept the sums with three triggers on hands; version 6 keeps them from the store's own
// statements next to each write of a hand, as the triggers did. The triggers' text was most of the
// schema every new connection parses, and a node opens one again for each save after a wait at a
// prompt.
#include "data/hand_totals_sql.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "host/vocabulary.h"

namespace karvel::host {

namespace {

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

// A column's value as an SQL expression over the hand in `row` (its @ replaced by `row`).
std::string valueForRow(std::string_view value, std::string_view row) {
    std::string out;
    for (char c : value) {
        if (c == '@')
            out += row;
        else
            out += c;
    }
    return out;
}

// The same as one operand, in brackets when it is more than one name or number, so that a sign
// put before it takes all of it.
std::string operandForRow(std::string_view value, std::string_view row) {
    std::string out = valueForRow(value, row);
    return out.find(' ') == std::string::npos ? out : "(" + out + ")";
}

// The names of the columns, or of the key's columns alone, in their order.
std::vector<std::string> columnNames(bool keysOnly) {
    std::vector<std::string> names;
    for (const TotalColumn& c : totalColumns())
        if (!keysOnly || c.fold == Fold::Key) names.emplace_back(c.name);
    return names;
}

// An upsert's two lists for the hand in `row`: the values it adds to its day's totals (or with
// `takingOut` takes out of them), and the SET clauses that add them to the day's row when it is
// there already.
struct UpsertParts {
    std::vector<std::string> values, updates;
};

UpsertParts upsertParts(std::string_view row, bool takingOut) {
    UpsertParts parts;
    for (const TotalColumn& c : totalColumns()) {
        switch (c.fold) {
            case Fold::Key:
                parts.values.push_back(valueForRow(c.value, row));
                break;
            case Fold::Sum:
                parts.values.push_back((takingOut ? "-" : "") + operandForRow(c.value, row));
                parts.updates.push_back(fmt::format("{0} = {0} + excluded.{0}", c.name));
                break;
            case Fold::Max:
                parts.values.push_back(takingOut ? "0" : operandForRow(c.value, row));
                parts.updates.push_back(fmt::format("{0} = max({0}, excluded.{0})", c.name));
                break;
        }
    }
    return parts;
}

// The upsert that adds the hand in `row` to its day's totals, or with `takingOut` takes it out of
// them, making the day's row when it is not there yet: the body of version 5's triggers.
std::string triggerUpsertSql(std::string_view row, bool takingOut) {
    const UpsertParts parts = upsertParts(row, takingOut);
    return fmt::format("INSERT INTO hand_totals ({}) VALUES ({}) ON CONFLICT ({}) DO UPDATE SET {};",
                       fmt::join(columnNames(false), ", "), fmt::join(parts.values, ", "),
                       fmt::join(columnNames(true), ", "), fmt::join(parts.updates, ", "));
}

// The same for the hand ?1 of the journal, read from the hands table.
std::string storedHandUpsertSql(bool takingOut) {
    const UpsertParts parts = upsertParts("hands.", takingOut);
    return fmt::format(
        "INSERT INTO hand_totals ({}) SELECT {} FROM hands WHERE hands.id = ?1{} ON CONFLICT ({}) DO "
        "UPDATE SET {}",
        fmt::join(columnNames(false), ", "), fmt::join(parts.values, ", "),
        takingOut ? " AND hands.state = 'open'" : "", fmt::join(columnNames(true), ", "),
        fmt::join(parts.updates, ", "));
}

}  // namespace

const std::string& addHandToTotalsSql() {
    static const std::string sql = storedHandUpsertSql(false);
    return sql;
}

const std::string& takeHandOutOfTotalsSql() {
    static const std::string sql = storedHandUpsertSql(true);
    return sql;
}

std::string handTotalsFromJournalSql() {
    std::vector<std::string> sums, groups;
    for (const TotalColumn& c : totalColumns()) {
        const std::string value = valueForRow(c.value, "");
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
                       fmt::join(columnNames(false), ", "), fmt::join(sums, ", "), fmt::join(groups, ", "));
}

std::string handTotalsTableWithTriggersSql() {
    std::vector<std::string> columns;
    for (const TotalColumn& c : totalColumns())
        columns.push_back(fmt::format("{} {} NOT NULL", c.name, c.type));
    return fmt::format(
        "CREATE TABLE hand_totals (\n    {},\n    PRIMARY KEY ({})) WITHOUT ROWID;\n"
        "CREATE TRIGGER hand_totals_insert AFTER INSERT ON hands BEGIN\n    {}\nEND;\n"
        "CREATE TRIGGER hand_totals_update AFTER UPDATE ON hands BEGIN\n    {}\n    {}\nEND;\n"
        "CREATE TRIGGER hand_totals_delete AFTER DELETE ON hands BEGIN\n    {}\nEND;\n"
        "{}",
        fmt::join(columns, ",\n    "), fmt::join(columnNames(true), ", "), triggerUpsertSql("new.", false),
        triggerUpsertSql("old.", true), triggerUpsertSql("new.", false), triggerUpsertSql("old.", true),
        handTotalsFromJournalSql());
}

}  // namespace karvel::host
