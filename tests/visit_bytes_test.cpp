// Golden recordings of whole visits: every byte a caller receives, the log, the caller's counters
// and the hand journal, compared with the fixtures in tests/fixtures/visits. In process, a
// NodeSession over a timed line under a virtual clock with fixed cards; the real binary
// (karvel door, serve over telnet, rlogin and SSH, play under a pseudo-terminal) with its cards
// fixed by the fixed_rand preload, and what it left in its data folder, with what varies from run
// to run (dates, ports, process ids, the test's folder) written as tokens. KARVEL_WRITE_GOLDEN=1
// rewrites the fixtures from the run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "data/credentials.h"
#include "lifecycle/entry.h"
#include "session/node_session.h"
#include "support/door_process.h"
#include "support/golden_file.h"
#include "support/pty_terminal.h"
#include "support/serve_process.h"
#include "support/ssh_caller.h"
#include "support/telnet_client.h"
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

// A caller's stored counters; the day is a token when it is today, as the clock makes it.
std::string callerText(const host::CallerRecord& record) {
    const UserAccount& a = record.account;
    std::ostringstream out;
    out << "caller: " << record.name << " origin '" << record.origin << "' level " << a.securityLevel
        << " time " << a.timeCounter << " kb " << a.kbCounter << " flags " << a.flags << " day "
        << (record.day == host::today() ? "<today>" : record.day);
    return out.str();
}

// The hand journal, one row a line, its times written as tokens.
std::string journalText(host::AccountStore& store) {
    std::ostringstream out;
    out << "journal:\n";
    for (const host::HandRecord& h : store.hands())
        out << "  #" << h.id << " " << h.caller << " '" << h.origin << "' node " << h.node << " " << h.wayIn
            << " " << kindName(h.kind) << " stake " << h.stake << " payout " << h.payout << " rank '"
            << h.rank << "' " << stateName(h.state) << " started " << (h.started.empty() ? "-" : "<time>")
            << " settled " << (h.settled.empty() ? "-" : "<time>") << "\n";
    return out.str();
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
    if (record)
        out << callerText(*record) << "\n";
    else
        out << "caller: missing\n";
    out << journalText(store);
    return out.str();
}

void PrintTo(const VisitCase& c, std::ostream* out) {
    *out << c.name;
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

// The real binary, its cards fixed: the preload goes into the environment of every process the
// test starts from here on, and out again at the end. Under the sanitizers the preload comes before
// their runtime, which would refuse to start without verify_asan_link_order=0.
class FixedCards {
  public:
    FixedCards() {
        ::setenv("LD_PRELOAD", KARVEL_FIXED_RAND, 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        savedAsan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
        ::setenv("ASAN_OPTIONS",
                 ((savedAsan_ ? *savedAsan_ + ":" : std::string()) + "verify_asan_link_order=0").c_str(), 1);
    }
    ~FixedCards() {
        ::unsetenv("LD_PRELOAD");
        if (savedAsan_)
            ::setenv("ASAN_OPTIONS", savedAsan_->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    FixedCards(const FixedCards&) = delete;
    FixedCards& operator=(const FixedCards&) = delete;

  private:
    std::optional<std::string> savedAsan_;
};

// A caller of the real binary, each key typed only once the screen has asked for it and the line
// has then been quiet for a moment: the game is waiting for that key, so every byte it sent before
// it is in, and what it sends next does not depend on how fast the caller types. The line is a
// TelnetClient, an SshCaller or a PtyTerminal.
template <typename Line>
struct WireCaller {
    Line& client;
    std::string failure{};

    void settle() {
        for (std::size_t before = client.wire.size() + 1; before != client.wire.size() && !client.closed();) {
            before = client.wire.size();
            client.pump(300);
        }
    }
    bool step(const std::string& waitFor, const std::string& keys) {
        if (!failure.empty()) return false;
        if (!client.waitFor(waitFor, 20000)) {
            failure = "no \"" + waitFor + "\" in: " + client.plainSinceMark() + "\nscreen:\n" +
                      client.screen.dump();
            return false;
        }
        settle();
        client.mark();
        if (!keys.empty()) client.type(keys);
        return true;
    }
    // Waits for the hang-up; what the caller received is then whole.
    bool hungUp() {
        if (!failure.empty()) return false;
        if (!client.waitForClose(20000)) failure = "no hang-up: " + client.plainSinceMark();
        return failure.empty();
    }
};

// The test's own folder (its name holds the test's process id or random letters) written as a
// token wherever it appears.
std::string withFolderToken(std::string text, const std::filesystem::path& folder) {
    const std::string path = folder.string();
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), "<folder>");
    return text;
}

// What a line of the real binary's log holds that is not the same from run to run, written as
// tokens: the port a loopback call came from (the system's choice at every call), the store
// keeper's process id, the fingerprint of the SSH host key the server makes on its first start, and
// the open-file limit the server finds (the machine's, and the descriptors to spare that follow
// from it), and the number of the socket a door inherits (whichever the test process had free,
// which depends on the tests it ran before).
std::string withRunTokens(const std::string& line) {
    static const std::pair<std::regex, const char*> tokens[] = {
        {std::regex(R"((127\.0\.0\.[0-9]+):[0-9]+)"), "$1:<port>"},
        {std::regex(R"(store keeper process [0-9]+)"), "store keeper process <pid>"},
        {std::regex(R"(SHA256:[A-Za-z0-9+/]+)"), "SHA256:<fingerprint>"},
        {std::regex(R"(open-file limit [0-9]+: [0-9]+ descriptors)"), "open-file limit <n>: <n> descriptors"},
        {std::regex(R"(on socket [0-9]+ \()"), "on socket <fd> ("},
    };
    std::string out = line;
    for (const auto& [pattern, token] : tokens) out = std::regex_replace(out, pattern, token);
    return out;
}

// What the real binary left in its data folder once its visits are over: the log (with the date
// and time, the test's folder and the tokens above), every stored caller with the character set
// it chose and whether it holds a password (the hash is salted afresh each time), and the hand
// journal.
std::string dataFolderText(const std::filesystem::path& data, const std::filesystem::path& folder) {
    std::ostringstream out;
    out << "log:\n";
    std::ifstream log(data / "karvel.log");
    for (std::string line; std::getline(log, line);)
        out << "  " << withRunTokens(withFolderToken(withoutStamp(line), folder)) << "\n";
    host::AccountStore store(data / "karvel.db");
    for (const host::CallerRecord& record : store.list())
        out << callerText(record) << " charset " << record.charset.value_or("-") << " password "
            << (record.passwordHash ? "set" : "none") << "\n";
    out << journalText(store);
    return out.str();
}

// From the title screen: no instructions, a Time hand of 3 holding the first card, play again, a Kb
// hand of 40 after Kb is chosen from the menu's Last Bet, and no more (the goodbye not waited for).
template <typename Line>
void twoHands(WireCaller<Line>& caller) {
    caller.step("instructions", "n");
    caller.step("Quit", "\r");
    caller.step("gamble?", "3\r");
    caller.step("wish to hold.", "\r\x1b[D\r");
    caller.step("play again", "y");
    caller.step("Quit", "\x1b[D\r");
    caller.step("gamble?", "40\r");
    caller.step("wish to hold.", "\r");
    caller.step("play again", "n");
}

template <typename Line>
void twoHandsAndLeave(WireCaller<Line>& caller) {
    twoHands(caller);
    caller.hungUp();
}

// DOOR32.SYS for caller Golda at level 10, node 3, 50 minutes left at the BBS.
std::string goldaDoor32(int commType, const std::string& handle) {
    return std::to_string(commType) + "\r\n" + handle +
           "\r\n38400\r\nSynchronet 3.21e\r\n12\r\nGolda Real\r\nGolda\r\n10\r\n50\r\n1\r\n3\r\n";
}

bool exitedCleanly(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct DoorCase {
    const char* name;
    DoorWay way;
    int commType;
    const char* handle;
    std::vector<std::string> args;
    bool telnetClient;
};

void PrintTo(const DoorCase& c, std::ostream* out) {
    *out << c.name;
}

class DoorBytes : public testing::TestWithParam<DoorCase> {};

TEST_P(DoorBytes, MatchTheRecording) {
    const DoorCase& c = GetParam();
    FixedCards cards;
    DoorProcess door(std::string("golden-") + c.name, c.way);
    TelnetClient client(door.port(), {.terminalType = c.telnetClient ? "ansi" : "",
                                      .shows = host::Charset::Cp437,
                                      .telnet = c.telnetClient});
    door.start("DOOR32.SYS", goldaDoor32(c.commType, c.handle), c.args);
    WireCaller<TelnetClient> caller{client};
    twoHands(caller);
    ASSERT_EQ(caller.failure, "");
    // The BBS keeps the caller's line after its door: what the door sent is whole once it has
    // ended and the line has gone quiet.
    ASSERT_TRUE(exitedCleanly(door.wait(20000))) << door.stderrText();
    caller.settle();
    EXPECT_TRUE(matchesGolden(std::string("visits/door_") + c.name + ".bytes", client.wire));
    EXPECT_TRUE(matchesGolden(std::string("visits/door_") + c.name + ".after.txt",
                              dataFolderText(door.dataDir(), door.dir())));
}

INSTANTIATE_TEST_SUITE_P(
    Door, DoorBytes,
    testing::Values(DoorCase{"pipes", DoorWay::Pipes, 0, "0", {}, false},
                    DoorCase{
                        "telnet_socket", DoorWay::Socket, 2, "{fd}", {"--telnet", "--bbs", "MYS"}, true}),
    [](const testing::TestParamInfo<DoorCase>& param) { return std::string(param.param.name); });

// Waits (bounded, 20 s) until the server runs no node.
bool nodesEnded(const ServeProcess& server) {
    for (int round = 0; round < 400; ++round) {
        if (server.nodes().empty()) return true;
        ::usleep(50'000);
    }
    return false;
}

// Waits (bounded, 20 s) until the server's log holds `text`.
bool waitForLog(const ServeProcess& server, const std::string& text) {
    for (int round = 0; round < 400; ++round) {
        if (server.log().find(text) != std::string::npos) return true;
        ::usleep(50'000);
    }
    return false;
}

// The server's greeting names the node the caller got, which is whichever number was free when the
// call came (a node that has just ended may not have let go of its number yet): the one byte
// sequence of a recording that may vary, written as a token.
std::string withNodeToken(std::string wire) {
    static const std::regex greeting("(Karvel [0-9.]+ on [^\r\n]*, node )[0-9]+");
    return std::regex_replace(wire, greeting, "$1<n>");
}

// A telnet caller of karvel serve from the connection to the hang-up: the negotiation, the
// registration, two hands and the goodbye; then the same name called again on a second line while
// the first is still on, and refused.
TEST(ServeBytes, ATelnetCallerRegistersPlaysTwoHandsAndASecondLoginIsRefused) {
    FixedCards cards;
    ServeProcess server("golden-telnet");
    {
        TelnetClient client(server.port());
        WireCaller<TelnetClient> caller{client};
        caller.step("Your name: ", "Golda\r");
        caller.step("(Y/N)? ", "y");
        caller.step("more): ", "golden-pass-1\r");
        caller.step("again: ", "golden-pass-1\r");
        caller.step("or C for CP437: ", "\r");
        twoHandsAndLeave(caller);
        ASSERT_EQ(caller.failure, "");
        EXPECT_TRUE(matchesGolden("visits/serve_telnet.bytes", withNodeToken(client.wire)));
    }
    // The first visit's node gone, the next two calls get nodes 1 and 2.
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    TelnetClient first(server.port());
    WireCaller<TelnetClient> firstCaller{first};
    firstCaller.step("Your name: ", "Golda\r");
    firstCaller.step("Password: ", "golden-pass-1\r");
    firstCaller.step("or C for CP437: ", "\r");
    firstCaller.step("instructions", "");
    ASSERT_EQ(firstCaller.failure, "");
    TelnetClient again(server.port());
    WireCaller<TelnetClient> secondCaller{again};
    secondCaller.step("Your name: ", "Golda\r");
    secondCaller.step("Password: ", "golden-pass-1\r");
    // Refused, and asked for a name again: the recording ends there, the line quiet.
    secondCaller.step("on another node already.", "");
    ASSERT_EQ(secondCaller.failure, "");
    again.hangUp();
    EXPECT_TRUE(matchesGolden("visits/serve_telnet_already_online.bytes", withNodeToken(again.wire)));
    // The refused caller's node has logged its end before the first caller hangs up, so that the
    // log's lines come in one order.
    ASSERT_TRUE(waitForLog(server, "ended at the login")) << server.log();
    first.hangUp();
    // Every node has written what it had once it has ended.
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    EXPECT_TRUE(matchesGolden("visits/serve_telnet.after.txt", dataFolderText(server.dir(), server.dir())));
}

// An rlogin caller from a trusted BBS on 127.0.0.1 (its tag ALPHA): the handshake's answer, the
// title, the menu and Escape; and a call from 127.0.0.2, which no BBS is trusted at, refused with
// its one line.
TEST(ServeBytes, ARloginCallerFromATrustedBbsAndOneFromAnUntrustedAddress) {
    FixedCards cards;
    ServeProcess server("golden-rlogin", 4, "exempt_loopback = true",
                        std::vector<std::string>{"--rlogin", "127.0.0.1:0"});
    std::ofstream(server.dir() / "karvel.toml", std::ios::app)
        << "\n[[trusted_bbs]]\naddress = \"127.0.0.1\"\ntag = \"ALPHA\"\n";
    server.restart();
    ASSERT_NE(server.rloginPort(), 0) << server.output;
    const std::string hello =
        std::string(1, '\0') + "Rita Remote" + '\0' + "[ALPHA]Rita Remote" + '\0' + "ansi-bbs/38400" + '\0';
    {
        TelnetClient client(server.rloginPort(),
                            {.terminalType = "", .shows = host::Charset::Cp437, .telnet = false});
        client.sendRaw(hello);
        WireCaller<TelnetClient> caller{client};
        caller.step("instructions", "n");
        caller.step("Quit", "\r");
        caller.step("gamble?", "2\r");
        caller.step("wish to hold.", "\x1b[D\r");
        caller.step("play again", "n");
        caller.hungUp();
        ASSERT_EQ(caller.failure, "");
        EXPECT_TRUE(matchesGolden("visits/serve_rlogin.bytes", client.wire));
    }
    // Rita's node gone, the refusal is logged from node 1.
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    TelnetClient stranger(
        server.rloginPort(),
        {.terminalType = "", .shows = host::Charset::Cp437, .telnet = false, .from = "127.0.0.2"});
    stranger.sendRaw(hello);
    WireCaller<TelnetClient> strangerCaller{stranger};
    strangerCaller.hungUp();
    ASSERT_EQ(strangerCaller.failure, "");
    EXPECT_TRUE(matchesGolden("visits/serve_rlogin_untrusted.bytes", stranger.wire));
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    EXPECT_TRUE(matchesGolden("visits/serve_rlogin.after.txt", dataFolderText(server.dir(), server.dir())));
}

// SSH callers of karvel serve, the channel's bytes as libssh's client receives them: Golda, stored
// with a password, logs in with it on an "ansi" terminal (CP437 by its type), keeps the set at the
// question and plays two hands; then "new" on an xterm registers Nova and plays them too.
TEST(ServeBytes, SshCallersLogInByPasswordAndRegisterAsNew) {
    FixedCards cards;
    ServeProcess server("golden-ssh", 4, "exempt_loopback = true",
                        std::vector<std::string>{"--ssh", "127.0.0.1:0"});
    ASSERT_NE(server.sshPort(), 0) << server.output;
    {
        host::AccountStore store(server.dir() / "karvel.db");
        store.create("Golda", 10, 0, host::today());
        store.setPasswordHash("Golda", host::hashPassword("golden-pass-1", host::PasswordCost::minimal()));
    }
    {
        SshCaller client(server.sshPort(), {.user = "Golda",
                                            .password = "golden-pass-1",
                                            .terminalType = "ansi",
                                            .shows = host::Charset::Cp437});
        WireCaller<SshCaller> caller{client};
        caller.step("or C for", "\r");
        twoHandsAndLeave(caller);
        ASSERT_EQ(caller.failure, "");
        EXPECT_EQ(client.errorStream, "");
        EXPECT_TRUE(matchesGolden("visits/serve_ssh_password.bytes", client.wire));
    }
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    {
        SshCaller client(server.sshPort(), {.user = "new", .password = "anything"});
        WireCaller<SshCaller> caller{client};
        caller.step("Your name: ", "Nova\r");
        caller.step("(Y/N)? ", "y");
        caller.step("more): ", "golden-pass-2\r");
        caller.step("again: ", "golden-pass-2\r");
        caller.step("or C for", "\r");
        twoHandsAndLeave(caller);
        ASSERT_EQ(caller.failure, "");
        EXPECT_EQ(client.errorStream, "");
        EXPECT_TRUE(matchesGolden("visits/serve_ssh_new.bytes", client.wire));
    }
    ASSERT_TRUE(nodesEnded(server)) << server.log();
    EXPECT_TRUE(matchesGolden("visits/serve_ssh.after.txt", dataFolderText(server.dir(), server.dir())));
}

struct PlayCase {
    const char* name;
    const char* charsetOption;
    host::Charset shows;
};

void PrintTo(const PlayCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayBytes : public testing::TestWithParam<PlayCase> {};

// karvel play under a pseudo-terminal, the set named on the command line so that no locale decides
// it (the C locale and TERM=xterm besides): two hands, and the terminal as the game leaves it.
TEST_P(PlayBytes, MatchTheRecording) {
    const PlayCase& c = GetParam();
    FixedCards cards;
    TempFolder dir(std::string("golden-play-") + c.name);
    const std::string data = (dir / "data").string();
    PtyTerminal terminal(
        {KARVEL_BINARY, "play", c.charsetOption, "--data", data, "--user", "Golda", "--", "10", "1000", "1"},
        {{"LC_ALL", "C"}, {"LANG", "C"}, {"TERM", "xterm"}}, c.shows);
    WireCaller<PtyTerminal> caller{terminal};
    twoHandsAndLeave(caller);
    ASSERT_EQ(caller.failure, "");
    ASSERT_TRUE(exitedCleanly(terminal.wait(20000)));
    EXPECT_TRUE(matchesGolden(std::string("visits/play_") + c.name + ".bytes",
                              withFolderToken(terminal.wire, dir.path())));
    EXPECT_TRUE(
        matchesGolden(std::string("visits/play_") + c.name + ".after.txt", dataFolderText(data, dir.path())));
}

INSTANTIATE_TEST_SUITE_P(Play, PlayBytes,
                         testing::Values(PlayCase{"utf8", "--utf8", host::Charset::Utf8},
                                         PlayCase{"cp437", "--cp437", host::Charset::Cp437}),
                         [](const testing::TestParamInfo<PlayCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace karvel::test
