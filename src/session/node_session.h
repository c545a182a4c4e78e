// One caller's visit on one node: HostServices over a Connection. The session lends the game the
// caller's record from the account store and writes it back whenever it changed, turns the
// game's idle calls into waits on the input that cost no CPU, keeps the caller's online time,
// and ends the visit when the time is used up, the caller stops typing, or the line drops.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codec/ansi_encoder.h"
#include "codec/key_translator.h"
#include "data/account_store.h"
#include "data/config.h"
#include "data/hand_text.h"
#include "data/host_log.h"
#include "data/node_claim.h"
#include "host/host_services.h"
#include "session/connection.h"
#include "session/ledger.h"

namespace karvel::host {

// The session's clock, replaceable so that tests can run hours of a visit in no time.
struct SessionClock {
    std::function<std::int64_t()> nowMs;           // monotonic milliseconds
    std::function<void(std::int32_t ms)> sleepMs;  // gives up the processor for ms
};
SessionClock realClock();

struct SessionTiming {
    // A cap that is no cap: the wait lasts until the session's next duty, a key or a hang-up.
    static constexpr int untilNextDuty = std::numeric_limits<int>::max();
    // How long one idle call waits on the input at most. Whatever the cap, the wait ends at the
    // next moment the session must act without a key (the next minute of online time, the
    // inactivity warning and end, a held sequence's window), and at once on a key or a hang-up.
    int idleWaitMs = 250;
    // How long the start of a translated key sequence (a lone Escape too) waits for its next
    // byte before it is given to the game as typed.
    int escapeWindowMs = 100;
    // Empty polls in a row, with no idle call between them, after which each empty poll waits
    // on the input, at most pollGuardWaitMs and never past the next minute of online time: a game
    // whose idle routine does nothing still costs no CPU.
    int pollGuardAfter = 2000;
    int pollGuardWaitMs = 5;
};

// Waits capped only by the session's next duty, for every host: a key, a hang-up (the door's
// hang-up signals through its self-pipe) or the server's shutdown signal ends a wait at once, and
// no host has a duty on a clock of its own, so a cap would only add wakes: a server holds many
// idle callers at once, each of them woken about once a minute.
inline constexpr SessionTiming uncappedTiming{.idleWaitMs = SessionTiming::untilNextDuty,
                                              .pollGuardWaitMs = SessionTiming::untilNextDuty};

struct NodeSessionSetup {
    Connection& connection;
    Charset charset = Charset::Utf8;
    bool ansi = true;  // the caller's terminal understands ANSI
    std::uint16_t node = 1;
    std::string callerName;
    // Where the caller's account lives: '' for our own callers, a BBS's tag for a door's. Every
    // store call of the visit uses it, and the log names the caller by callerKey(name, origin).
    std::string callerOrigin{};
    // How the caller came in, for the hand journal: "local", "telnet", "door", ...
    std::string wayIn{"local"};
    // The claim of this node's number, where the session tells `karvel who` what the caller does.
    NodeClaim* nodeClaim{};
    AccountStore& store;
    const Config& config;
    HostLog& log;
    std::string systemPath;  // ends in '/'
    SessionClock clock = realClock();
    SessionTiming timing{};
    // A host above us with a time limit of its own (a BBS running us as a door): the minutes it
    // allowed at the start. Minutes spent and staked since count against it as against the level's
    // daily minutes, and the tighter of the two is the caller's time left.
    std::optional<std::int32_t> outsideMinutes{};
    // Told after every write of the record that reached the store, with the record as written, as
    // it was at the start of the visit, and the whole minutes online the session has counted into
    // it so far.
    std::function<void(const UserAccount& now, const UserAccount& atStart, std::int64_t minutesOnline)>
        onSaved{};
    // How long a hand in play when the server's shutdown signal comes may go on to its settlement;
    // a hand still open after that is void, its stake given back. A caller with no hand in play
    // is let go at once.
    std::int64_t shutdownGraceMs = 0;
};

enum class VisitEnd {
    Returned,  // the game returned to the host
    TimeUp,    // the caller's minutes for the day were used up
    Inactive,  // no key within the inactivity time-out
    Dropped,   // the connection was lost
    Refused,   // the visit could not begin (no time left, a level without limits)
    NotSaved,  // the store refused a write: the visit ended before another stake could be taken
};

using GameEntry = void (*)(int argumentCount, const std::vector<std::string>& arguments);

// How long a refusal the caller can read stays on screen without a key: a BBS redraws its own
// screen the moment the door ends.
inline constexpr int refusalHoldMs = 10'000;

class NodeSession final : public HostServices {
  public:
    // Loads the caller's record (counters rolled to today); throws StoreError, or
    // std::runtime_error for an unknown caller.
    explicit NodeSession(NodeSessionSetup setup);
    ~NodeSession() override;
    NodeSession(const NodeSession&) = delete;
    NodeSession& operator=(const NodeSession&) = delete;

    // Runs one visit of the game with these command-line values (element 0 is added). The record
    // is written back before it returns, whatever ended the visit.
    VisitEnd run(GameEntry entry, const std::vector<std::string>& values);

    // HostServices.
    void print(std::string_view text) override;
    void putChar(char c) override;
    void moveCursor(int col, int row) override;
    void setAttribute(int attr) override;
    void setColour(int colour) override;
    void clearToEndOfLine() override;
    std::uint8_t pollKey() override;
    char waitForKeys(std::string_view keys) override;
    void inputLine(char* buffer, int maxLength, int mode) override;
    void installKeyHook(KeyHook handler) override { hook_ = handler; }
    void delayMs(std::int32_t ms) override;
    void logLine(int level, std::string_view text) override;
    std::int16_t minutesLeft() override;
    void hostCheckpoint() override;
    [[noreturn]] void returnToHost() override;
    void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) override;
    UserAccount& userAccount() override { return account_; }
    // The table as the game looks the caller up in it, by exact level: the entry that applies to
    // the caller (the highest level at or below theirs) first, under the caller's own level.
    std::span<const LevelLimits> levelLimits() override;
    const HostConfig& hostConfig() override { return hostConfig_; }
    std::uint16_t nodeNumber() override { return setup_.node; }
    std::string systemPath() override { return setup_.systemPath; }

    const UserAccount& account() const { return account_; }
    const AnsiEncoder& encoder() const { return encoder_; }

  private:
    struct VisitOver {
        VisitEnd reason;
    };

    // Book-keeping done at every host call: online time, and the record written if it changed;
    // a write the store refuses ends the visit.
    void hostCall();
    void accrueTime();
    // Writes what the ledger says changed since the last save; false (logged once) when the store
    // refused it. After a refusal nothing more is written by this visit.
    bool saveIfChanged(bool force = false);
    // The store's write of one change; a store kept busy past a few time-outs throws StoreBusy.
    SavedCounters writeChange(const CounterChange& change);
    // Forfeits the hands this visit leaves open, each with its log line.
    void forfeitOpenHands();
    // Gives the stakes of the hands still open back (each hand void, with its log line).
    void voidOpenHands();
    // The server's shutdown: a caller with a hand in play is told the visit ends after it and the
    // connection holds the shutdown back until then, or until the grace is over, when the hand is
    // void. Tells the connections (nodeShutdownHeld) whether a hand is in play.
    void checkShutdown();
    // Writes "menu" or "hand" into the node claim when it changed.
    void tellStatus();
    // Makes the node activity file if it is missing and logs once when it cannot be written, which
    // the game itself would pass over in silence.
    void prepareNodeFile();
    void warnOfTimeLeft();
    // Sends what the encoder holds; a lost line ends the visit.
    void flushOutput();
    // Takes what the connection has, waiting at most timeoutMs; a lost line ends the visit.
    void receive(int timeoutMs);
    // Gives a held key-sequence beginning up once its window has passed.
    void expireHeldSequence();
    // Milliseconds from now until the session must next act without a key (0 when it is due).
    // The next minute of online time always counts, since the record's write, the time-left
    // notices and the end of the caller's time all follow from it; `limits` adds the inactivity
    // warning and end, which only the idle waits check.
    std::int64_t msUntilNextDuty(bool limits) const;
    // Waits (bounded) for input as an idle call does; checks the time and inactivity limits.
    void idleWait(int maxMs);
    // The next typed byte for a prompt, waiting as long as it takes; hook keys are dropped.
    std::uint8_t nextPromptByte();
    // Ends the visit with a few words on the message line.
    [[noreturn]] void endVisit(VisitEnd reason, const char* words);
    void checkLimits();
    void showOnMessageLine(const std::string& text, int attr);
    // Writes on `row` from `col`, `width` columns, and puts the cursor and colour back.
    void showOnRow(int row, int col, int width, const std::string& text, int attr);
    void clearEmptyNodeRecord();
    // The visit's three steps. begin lends the host to the game; play runs the game, or refuses the
    // visit, and says how it ended; finish logs the end and writes what the visit leaves behind.
    void begin();
    VisitEnd play(GameEntry entry, const std::vector<std::string>& values);
    void finish(VisitEnd end);
    // What comes before the game: the node's abandoned hands, the node file, the first save and
    // the caller's limits; the way the visit ends when it cannot begin.
    std::optional<VisitEnd> admit();
    // The end of a visit that a fault in the game cut short: the stakes and winnings are kept.
    void finishAfterFault();
    void logVisitEnd(VisitEnd end);
    void endHosting();
    // Keeps a refusal on the caller's screen until a key or refusalHoldMs, whichever comes first.
    void holdRefusal();

    NodeSessionSetup setup_;
    AnsiEncoder encoder_;
    KeyTranslator translator_;
    HostConfig hostConfig_;
    UserAccount account_{};
    std::optional<Ledger> ledger_;  // made once the store has given the caller's record
    std::string who_;               // the caller as the log names them
    std::time_t since_ = 0;
    const char* statusShown_ = nullptr;
    std::uint8_t lastKey_ = 0;  // the last key handed to the game
    std::vector<LevelLimits> lentLevels_;
    KeyHook hook_ = nullptr;

    std::deque<KeyEvent> events_;  // typed keys not yet handed out, oldest first
    std::string incoming_;
    std::int64_t visitStartMs_ = 0;
    std::int64_t accruedMinutes_ = 0;
    int lastTimeNotice_ = 6;  // the last notice of time left on row 24: 5, 1, or 0 for time up
    std::int64_t lastInputMs_ = 0;
    std::int64_t lastHeldByteMs_ = 0;
    std::int64_t emptyPollsInRow_ = 0;
    bool inactivityWarned_ = false;
    bool running_ = false;
    std::optional<std::int64_t> shutdownSeenMs_;  // when the session first saw the shutdown signal
};

const char* visitEndName(VisitEnd end);

}  // namespace karvel::host
