// Bytes on the real wire of `karvel serve` per hand and per menu key, against a greedy reference
// encoding of the same screen changes and the floor under every encoding of them
// (tests/support/shortest_encoding.h, which works from the screen model alone; the reference is not
// a bound, the floor is). Loopback telnet callers register, press keys at the main menu and play
// hands, one key at a time as a person types; everything the server sends them after the login is
// captured, telnet commands counted apart.
//
// The capture is cut into pieces where the server pauses: when a key's answer is complete (its
// last text has arrived and the line has then been quiet for a while), and where the answer
// itself stops for a moment (the deal shows one card at a time). The reference is counted over
// those pieces, and again over the answers alone, which leaves out the screens between the
// cards; and once more over the pieces with blank cells the same in any foreground, to show what
// that would save. The floor is over the answers alone. Cards are dealt at random on the server,
// so the figures per hand are averages over several callers' hands.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shortest_encoding.h"
#include "support/telnet_client.h"

namespace {

using namespace karvel::test;
using karvel::host::Charset;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int callersPerCharset = 4;
constexpr int menuKeysPerCaller = 20;  // four times round the five items: back where it began
constexpr int handsPerCaller = 6;
// A pause this long between two arrivals is the server waiting (a delay in its drawing); a line
// quiet this long after a key's last text is the server waiting for the caller.
constexpr auto pauseGap = 150ms;
constexpr auto answerQuiet = 400ms;
constexpr auto answerTimeout = 30s;

// What one key's answer cost.
struct Answer {
    std::size_t wire = 0;          // data bytes of the answer
    std::size_t atPauses = 0;      // shortest, cut at every pause
    std::size_t atAnswer = 0;      // shortest of the answer as one piece
    std::size_t byBackground = 0;  // shortest at every pause, a blank the same in any foreground
    std::size_t floor = 0;         // no encoding of the answer's change can be shorter
    std::size_t pieces = 0;        // pieces the pauses cut it into
    std::size_t changedCells = 0;  // cells the answer changed, from the screen before to after
    std::vector<ShortestEncoding::ChangedRun> changes;
    std::string bytes;  // the answer's data bytes
    Answer& operator+=(const Answer& a) {
        wire += a.wire, atPauses += a.atPauses, atAnswer += a.atAnswer, pieces += a.pieces;
        byBackground += a.byBackground, floor += a.floor;
        changedCells += a.changedCells;
        return *this;
    }
};

// A caller whose every byte from the server after start() is counted.
class WireCaller {
  public:
    WireCaller(TelnetClient& client, Charset charset)
        : client_(client),
          atPauses_(charset),
          atAnswers_(charset),
          byBackground_(charset, ShortestEncoding::Blanks::ByBackground) {}

    // What arrived so far is the login's: counting starts here, with the screen as it stands.
    bool start() {
        if (!quiet()) return false;
        atPauses_.feed(client_.data);
        atAnswers_.feed(client_.data);
        byBackground_.feed(client_.data);
        fed_ = client_.data.size();
        byBackground_.shortest = 0;
        atPauses_.wire = atPauses_.shortest = atAnswers_.wire = atAnswers_.shortest = 0;
        atPauses_.changedCells = atAnswers_.changedCells = 0;
        dataAtStart_ = client_.data.size();
        wireAtStart_ = client_.wire.size();
        return true;
    }

    // Types `keys` and waits for the whole answer: `expect` shown (any byte if empty), then quiet.
    bool press(const std::string& keys, const std::string& expect, Answer& answer) {
        const std::size_t since = client_.data.size();
        const Snapshot before = snapshot();
        client_.type(keys);
        const auto deadline = Clock::now() + answerTimeout;
        auto lastArrival = Clock::now();
        bool seen = false;
        for (;;) {
            const std::size_t had = client_.data.size();
            if (!client_.pump(20)) return fail("the line closed after " + describe(keys));
            const auto now = Clock::now();
            if (client_.data.size() > had) {
                if (had > fed_ && now - lastArrival >= pauseGap) feedPiece(had);
                lastArrival = now;
            }
            if (!seen) seen = answered(expect, since);
            if (seen && now - lastArrival >= answerQuiet) break;
            if (now > deadline)
                return fail("no \"" + expect + "\" after " + describe(keys) + "; screen:\n" +
                            client_.screen.dump());
        }
        feedPiece(client_.data.size());
        atAnswers_.feed(std::string_view(client_.data).substr(since));
        answer.wire = client_.data.size() - since;
        answer.atPauses = atPauses_.shortest - before.atPauses;
        answer.atAnswer = atAnswers_.shortest - before.atAnswer;
        answer.byBackground = byBackground_.shortest - before.byBackground;
        answer.floor = atAnswers_.floor - before.floor;
        answer.pieces = atPauses_.pieces - before.pieces;
        answer.changedCells = atAnswers_.changedCells - before.changedCells;
        answer.changes = atAnswers_.lastChanges;
        answer.bytes = client_.data.substr(since);
        return true;
    }

    std::size_t dataBytes() const { return client_.data.size() - dataAtStart_; }
    // Telnet commands (and doubled 0xFF bytes): over the whole call, and since start().
    std::size_t telnetBytes() const { return client_.wire.size() - client_.data.size(); }
    std::size_t telnetBytesSinceStart() const {
        return (client_.wire.size() - wireAtStart_) - (client_.data.size() - dataAtStart_);
    }
    std::string failure;

  private:
    struct Snapshot {
        std::size_t atPauses, atAnswer, pieces, changedCells, byBackground, floor;
    };
    Snapshot snapshot() const {
        return {atPauses_.shortest,      atAnswers_.shortest,    atPauses_.pieces,
                atAnswers_.changedCells, byBackground_.shortest, atAnswers_.floor};
    }

    void feedPiece(std::size_t upTo) {
        atPauses_.feed(std::string_view(client_.data).substr(fed_, upTo - fed_));
        byBackground_.feed(std::string_view(client_.data).substr(fed_, upTo - fed_));
        fed_ = upTo;
    }

    // The expected text in what arrived since the key, or on the screen once anything arrived:
    // the server sends only changes, so a text may stand with some of its letters unsent.
    bool answered(const std::string& expect, std::size_t since) const {
        if (client_.data.size() <= since) return false;
        if (expect.empty()) return true;
        std::string plain;
        const std::string& d = client_.data;
        for (std::size_t i = since; i < d.size(); ++i) {
            if (d[i] == '\x1b' && i + 1 < d.size() && d[i + 1] == '[') {
                i += 2;
                while (i < d.size() && !(d[i] >= 0x40 && d[i] <= 0x7E)) ++i;
                continue;
            }
            plain += d[i];
        }
        if (plain.find(expect) != std::string::npos) return true;
        for (int row = 1; row <= 24; ++row)
            if (client_.screen.rowText(row).find(expect) != std::string::npos) return true;
        return false;
    }

    // Waits until the line has been quiet for a while.
    bool quiet() {
        auto lastArrival = Clock::now();
        const auto deadline = lastArrival + answerTimeout;
        while (Clock::now() - lastArrival < answerQuiet) {
            const std::size_t had = client_.data.size();
            if (!client_.pump(20)) return fail("the line closed before the count began");
            if (client_.data.size() > had) lastArrival = Clock::now();
            if (Clock::now() > deadline) return fail("the line never went quiet");
        }
        return true;
    }

    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
    static std::string describe(const std::string& keys) {
        std::string shown;
        for (char c : keys)
            shown += c == '\x1b' ? std::string("ESC") : c == '\r' ? std::string("CR") : std::string(1, c);
        return "the key " + shown;
    }

    TelnetClient& client_;
    ShortestEncoding atPauses_, atAnswers_, byBackground_;
    std::size_t fed_ = 0;  // bytes of data given to atPauses_ so far
    std::size_t dataAtStart_ = 0, wireAtStart_ = 0;
};

struct CallerResult {
    std::vector<Answer> menuKeys;
    std::vector<Answer> hands;  // Replay Last Bet, DEAL, play again: every hand after the first
    Answer firstHand;
    std::size_t dataBytes = 0, telnetBytes = 0, telnetBytesAfterLogin = 0;
    std::string failure;
};

CallerResult call(std::uint16_t port, Charset charset, int index) {
    CallerResult result;
    TelnetClient client(port,
                        {.terminalType = charset == Charset::Utf8 ? "xterm" : "syncterm", .shows = charset});
    CallerScript script(client);
    const std::string name = fmt::format("Wire {} {}", charset == Charset::Utf8 ? "Utf" : "Pc", index);
    if (!script.registerAs(name, "wire-password") || !script.toMenu()) {
        result.failure = name + ": " + script.failure;
        return result;
    }
    WireCaller caller(client, charset);
    auto failed = [&] {
        result.failure = name + ": " + caller.failure;
        return result;
    };
    if (!caller.start()) return failed();
    for (int k = 0; k < menuKeysPerCaller; ++k) {
        Answer a;
        if (!caller.press("\x1b[C", "", a)) return failed();
        result.menuKeys.push_back(a);
    }
    for (int h = 0; h < handsPerCaller; ++h) {
        Answer hand, a;
        if (h == 0) {
            // Time is the menu's selection: Enter asks for the stake, one minute, typed and
            // entered; once the cards are dealt the hold cursor goes onto DEAL, and stays there.
            if (!caller.press("\r", "gamble?", a)) return failed();
            hand += a;
            if (!caller.press("1", "", a)) return failed();
            hand += a;
            if (!caller.press("\r", "wish to hold.", a)) return failed();
            hand += a;
            if (!caller.press("\x1b[D", "", a)) return failed();
            hand += a;
        } else {
            // Back at the menu the selection is Last Bet: Enter stakes the minute again and deals.
            if (!caller.press("\r", "wish to hold.", a)) return failed();
            hand += a;
        }
        if (!caller.press("\r", "play again", a)) return failed();
        hand += a;
        if (!caller.press("y", "Quit", a)) return failed();
        hand += a;
        if (h == 0)
            result.firstHand = hand;
        else
            result.hands.push_back(hand);
    }
    result.dataBytes = caller.dataBytes();
    result.telnetBytes = caller.telnetBytes();
    result.telnetBytesAfterLogin = caller.telnetBytesSinceStart();
    return result;
}

double ratio(std::size_t a, std::size_t b) {
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

void reportAverage(const char* what, const std::vector<Answer>& answers) {
    Answer sum;
    std::size_t least = SIZE_MAX, most = 0;
    for (const Answer& a : answers) {
        sum += a;
        least = std::min(least, a.wire);
        most = std::max(most, a.wire);
    }
    const double n = static_cast<double>(answers.size());
    auto mean = [n](std::size_t total) { return static_cast<double>(total) / n; };
    std::printf(
        "  %-9s %3zu of them: %7.1f bytes (least %zu, most %zu), greedy reference %7.1f (ratio %.3f)\n", what,
        answers.size(), mean(sum.wire), least, most, mean(sum.atPauses), ratio(sum.wire, sum.atPauses));
    std::printf(
        "            answers as one piece: reference %.1f (ratio %.3f); blanks by background: %.1f "
        "(ratio %.3f); %.1f pieces, %.1f cells changed, floor %.1f\n",
        mean(sum.atAnswer), ratio(sum.wire, sum.atAnswer), mean(sum.byBackground),
        ratio(sum.wire, sum.byBackground), mean(sum.pieces), mean(sum.changedCells), mean(sum.floor));
}

// Which cells one menu key changes: the runs of changed cells on each row.
void reportMenuKey(int k, const Answer& a) {
    std::string runs;
    for (const auto& r : a.changes) runs += fmt::format(" r{}:{}-{}", r.row, r.fromCol, r.toCol);
    std::string shown;
    for (unsigned char c : a.bytes)
        shown += c == 0x1B               ? std::string("\\e")
                 : c < 0x20 || c >= 0x7F ? fmt::format("\\x{:02X}", c)
                                         : std::string(1, static_cast<char>(c));
    std::printf("    key %d: %zu bytes, reference %zu, floor %zu, %zu cells changed:%s\n      %s\n", k + 1,
                a.wire, a.atPauses, a.floor, a.changedCells, runs.c_str(), shown.c_str());
}

}  // namespace

int main() {
    try {
        ServeProcess server("serve-wire", 2 * callersPerCharset,
                            "exempt_loopback = true\ninactivity_minutes = 30");
        std::vector<CallerResult> results(2 * callersPerCharset);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2 * callersPerCharset; ++i)
            threads.emplace_back([&, i] {
                results[static_cast<std::size_t>(i)] =
                    call(server.port(), i < callersPerCharset ? Charset::Utf8 : Charset::Cp437, i);
            });
        for (auto& t : threads) t.join();
        for (const auto& r : results)
            if (!r.failure.empty()) {
                std::fprintf(stderr, "%s\n", r.failure.c_str());
                return 1;
            }

        std::printf(
            "karvel serve, loopback telnet, %d callers per character set, %d menu keys and %d hands each\n",
            callersPerCharset, menuKeysPerCaller, handsPerCaller);
        for (const Charset charset : {Charset::Utf8, Charset::Cp437}) {
            const std::size_t first = charset == Charset::Utf8 ? 0 : callersPerCharset;
            std::vector<Answer> keys, hands, firstHands;
            std::size_t data = 0, telnet = 0, telnetAfter = 0;
            for (std::size_t i = first; i < first + callersPerCharset; ++i) {
                keys.insert(keys.end(), results[i].menuKeys.begin(), results[i].menuKeys.end());
                hands.insert(hands.end(), results[i].hands.begin(), results[i].hands.end());
                firstHands.push_back(results[i].firstHand);
                data += results[i].dataBytes;
                telnet += results[i].telnetBytes;
                telnetAfter += results[i].telnetBytesAfterLogin;
            }
            std::printf("%s (aim: a hand at most 1.02 x the greedy reference, a menu key under 60 bytes)\n",
                        charset == Charset::Utf8 ? "utf8" : "cp437");
            reportAverage("menu key", keys);
            reportAverage("hand", hands);
            reportAverage("1st hand", firstHands);
            std::printf(
                "  after the login %zu data bytes in all; telnet commands %zu bytes over the calls, %zu "
                "after "
                "the login\n",
                data, telnet, telnetAfter);
            std::printf("  the first caller's first five menu keys (row r, columns from-to):\n");
            for (int k = 0; k < 5; ++k)
                reportMenuKey(k, results[first].menuKeys[static_cast<std::size_t>(k)]);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serve_wire_bytes: %s\n", e.what());
        return 1;
    }
}
