// Golden recordings of whole visits: every byte a caller receives, the log, the caller's counters
// and the hand journal, compared with the fixtures in tests/fixtures/visits. In process, a
// NodeSession over a timed line under a virtual clock with fixed cards; the real binary
// (karvel door, serve over telnet and rlogin, play under a terminal) with its cards fixed by the
// fixed_rand preload. KARVEL_WRITE_GOLDEN=1 rewrites the fixtures from the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "lifecycle/entry.h"
#include "session/node_session.h"
#include "support/golden_file.h"
#include "support/temp_folder.h"
#include "support/timed_connection.h"

namespace karvel::test {
namespace {

using host::Charset;
using host::VisitEnd;

constexpr std::int64_t second = 1000;
constexpr std::int64_t minute = 60 * second;

// The keys of a visit, each arriving a tenth of a second of virtual time after the one before it
// (or after a given pause), counted from the start of the visit.
class Keys {
  public:
    Keys& then(std::string bytes, std::int64_t afterMs = 100) {
        at_ += afterMs;
        keys_.push_back({at_, std::move(bytes), false});
        return *this;
    }
    Keys& drop(std::int64_t afterMs = 100) {
        at_ += afterMs;
        keys_.push_back({at_, {}, true});
        return *this;
    }
    void queue(TimedConnection& line, std::int64_t start) const {
        for (const auto& k : keys_) {
            if (k.drop)
                line.dropAt(start + k.atMs);
            else
                line.at(start + k.atMs, k.bytes);
        }
    }

  private:
    struct Key {
        std::int64_t atMs;
        std::string bytes;
        bool drop;
    };
    std::int64_t at_ = 0;
    std::vector<Key> keys_;
};

// The cursor keys as a terminal sends them.
const char* const left = "\x1b[D";
const char* const right = "\x1b[C";

struct VisitCase {
    const char* name;
    Charset charset = Charset::Utf8;
    bool ansi = true;
    std::string origin{};
    std::string wayIn{"telnet"};
    std::optional<std::int32_t> outsideMinutes{};
    std::vector<std::string> values{"10", "1000", "1"};
    // Changes the configuration and the stored caller before the visit.
    std::function<void(host::Config&, host::AccountStore&, const std::string& origin)> prepare{};
    Keys keys{};
};

std::vector<VisitCase> visitCases() {
    std::vector<VisitCase> cases;
    {
        // The instructions, a Time hand holding the first two cards, Replay Last Bet, a Kb hand.
        VisitCase c{.name = "utf8_instructions_hands_replay"};
        // The hold cursor starts on the first card and stays where the last hand left it (DEAL).
        c.keys.then("y")
            .then("\r")
            .then("\r")
            .then("5\r")
            .then("\r")
            .then(right)
            .then("\r")
            .then(left)
            .then(left)
            .then("\r")
            .then("y")
            .then("\r")
            .then("\r")
            .then("y")
            .then(left)
            .then("\r")
            .then("50\r")
            .then(left)
            .then("\r")
            .then(right)
            .then("\r")
            .then("n");
        cases.push_back(std::move(c));
    }
    {
        // CP437: the three Quick Tutor pages paged down and up and left with Escape, then a Kb hand,
        // and Quit from the menu.
        VisitCase c{.name = "cp437_tutor_kb_quit", .charset = Charset::Cp437, .values = {"20", "300", "1"}};
        c.keys.then("n")
            .then("6")
            .then("6")
            .then("6")
            .then("\r")
            .then("2")
            .then("2")
            .then("8")
            .then("2")
            .then("\x1b")
            .then("4", 500)
            .then("4")
            .then("\r")
            .then("300\r")
            .then("6")
            .then("\r")
            .then("6")
            .then("6")
            .then("\r")
            .then("6")
            .then("6")
            .then("\r")
            .then("y")
            .then("6")
            .then("6")
            .then("\r");
        cases.push_back(std::move(c));
    }
    {
        // A terminal without ANSI: the warning, and Enter ends the visit.
        VisitCase c{.name = "no_ansi_warning", .ansi = false};
        c.keys.then("\r");
        cases.push_back(std::move(c));
    }
    {
        // Stakes refused: over the maximum, the last five minutes, more than is left, nothing;
        // Kb out of the day's standing (nothing left); one stake taken and played; Escape.
        VisitCase c{.name = "refused_stakes", .values = {"30", "500", "1"}};
        c.prepare = [](host::Config& config, host::AccountStore& store, const std::string& origin) {
            config.levels = {{10, 20, 100}};
            store.saveCounters("Alice", UserAccount{10, 0, 100, ansiFlag}, host::today(), origin);
        };
        c.keys.then("\r")
            .then(right)
            .then("\r")
            .then(left)
            .then("\r")
            .then("99\r")
            .then("18\r")
            .then("25\r")
            .then("0\r")
            .then("3\r")
            .then(left)
            .then("\r")
            .then("n");
        cases.push_back(std::move(c));
    }
    {
        // Time stakes from a caller already holding twice the day's minutes: the broken bank.
        VisitCase c{.name = "broken_bank", .charset = Charset::Cp437};
        c.prepare = [](host::Config& config, host::AccountStore& store, const std::string& origin) {
            config.levels = {{10, 30, 1000}};
            store.saveCounters("Alice", UserAccount{10, -30, 0, ansiFlag}, host::today(), origin);
        };
        c.keys.then("\r").then("\r").then("\x1b", 2000);
        cases.push_back(std::move(c));
    }
    {
        // A caller with 7 minutes whose time runs out at the menu: both notices, then the end.
        VisitCase c{.name = "time_runs_out"};
        c.prepare = [](host::Config& config, host::AccountStore&, const std::string&) {
            config.levels = {{10, 7, 1000}};
            config.inactivityMinutes = 10;
        };
        c.keys.then("\r");
        cases.push_back(std::move(c));
    }
    {
        // No key for the inactivity time: the warning, then the end.
        VisitCase c{.name = "inactivity"};
        c.prepare = [](host::Config& config, host::AccountStore&, const std::string&) {
            config.inactivityMinutes = 3;
        };
        c.keys.then("\r");
        cases.push_back(std::move(c));
    }
    {
        // The line drops with the cards on the table: the stake is forfeited.
        VisitCase c{.name = "dropped_mid_hand"};
        c.keys.then("\r").then("\r").then("5\r").then("\r").drop(500);
        cases.push_back(std::move(c));
    }
    {
        // A door's caller whose BBS allows 12 minutes: the reserve counts against those, one stake
        // is refused and the next played, then replayed with Last Bet, in CP437.
        VisitCase c{.name = "door_outside_minutes",
                    .charset = Charset::Cp437,
                    .origin = "DOORS",
                    .wayIn = "door",
                    .outsideMinutes = 12};
        c.keys.then("\r")
            .then("\r")
            .then("8\r")
            .then("7\r")
            .then("\r")
            .then(left)
            .then("\r")
            .then("y")
            .then("\r", 1500)
            .then("\r")
            .then("n");
        cases.push_back(std::move(c));
    }
    return cases;
}

// A log line with its date and time replaced by a fixed token: nothing else in it varies.
std::string withoutStamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(line, stamp, "<date time>", std::regex_constants::format_first_only);
}

const char* kindName(WagerKind kind) {
    return kind == WagerKind::Kb ? "Kb" : "Time";
}
const char* stateName(host::HandState state) {
    switch (state) {
        case host::HandState::Open:
            return "open";
        case host::HandState::Settled:
            return "settled";
        case host::HandState::Forfeited:
            return "forfeited";
        case host::HandState::Void:
            return "void";
    }
    return "?";
}

// What a visit left behind: how it ended, the log, the caller's counters and the journal. The
// dates and times of the record, the log and the journal are the real clock's and are written as
// tokens; everything else is as stored.
std::string afterText(VisitEnd end, const std::filesystem::path& logFile, host::AccountStore& store,
                      const std::string& origin) {
    std::ostringstream out;
    out << "end: " << host::visitEndName(end) << "\n";
    out << "log:\n";
    std::ifstream log(logFile);
    for (std::string line; std::getline(log, line);) out << "  " << withoutStamp(line) << "\n";
    const auto record = store.find("Alice", origin);
    if (record) {
        const UserAccount& a = record->account;
        out << "caller: Alice origin '" << record->origin << "' level " << a.securityLevel << " time "
            << a.timeCounter << " kb " << a.kbCounter << " flags " << a.flags << " day "
            << (record->day == host::today() ? "<today>" : record->day) << "\n";
    } else {
        out << "caller: missing\n";
    }
    out << "journal:\n";
    for (const host::HandRecord& h : store.hands())
        out << "  #" << h.id << " " << h.caller << " '" << h.origin << "' node " << h.node << " " << h.wayIn
            << " " << kindName(h.kind) << " stake " << h.stake << " payout " << h.payout << " rank '"
            << h.rank << "' " << stateName(h.state) << " started " << (h.started.empty() ? "-" : "<time>")
            << " settled " << (h.settled.empty() ? "-" : "<time>") << "\n";
    return out.str();
}

class VisitBytes : public testing::TestWithParam<VisitCase> {};

TEST_P(VisitBytes, MatchTheRecording) {
    const VisitCase& c = GetParam();
    TempFolder dir("visit-bytes");
    host::Config config;
    std::optional<host::AccountStore> store;
    store.emplace(dir / "karvel.db");
    host::HostLog log(dir / "karvel.log");
    store->create("Alice", 10, 0, host::today(), c.origin);
    if (c.prepare) c.prepare(config, *store, c.origin);

    std::int64_t now = 1'000'000;
    TimedConnection line(now);
    c.keys.queue(line, now);
    std::srand(7);  // the same cards every run
    VisitEnd end;
    {
        host::NodeSession session(host::NodeSessionSetup{
            .connection = line,
            .charset = c.charset,
            .ansi = c.ansi,
            .node = 2,
            .callerName = "Alice",
            .callerOrigin = c.origin,
            .wayIn = c.wayIn,
            .store = *store,
            .config = config,
            .log = log,
            .systemPath = dir.path().string() + "/",
            .clock = host::SessionClock{[&now] { return now; }, [&now](std::int32_t ms) { now += ms; }},
            .timing = {},
            .outsideMinutes = c.outsideMinutes,
        });
        end = session.run(&extensionMain, c.values);
    }
    const std::string name = c.name;
    EXPECT_TRUE(matchesGolden("visits/" + name + ".bytes", line.sent)) << line.screen.dump();
    EXPECT_TRUE(
        matchesGolden("visits/" + name + ".after.txt", afterText(end, dir / "karvel.log", *store, c.origin)));
}

INSTANTIATE_TEST_SUITE_P(Visits, VisitBytes, testing::ValuesIn(visitCases()),
                         [](const testing::TestParamInfo<VisitCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace karvel::test
