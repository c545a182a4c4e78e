// The node session: the host's side of a visit. Output goes through the ANSI encoder into the
// connection and is flushed before every wait; input goes through the key translator into a queue
// of typed bytes and hook keys, handed out in the order they were typed.
#include "session/node_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "codec/line_editor.h"
#include "data/abandoned_hands.h"
#include "data/node_record.h"
#include "host/node_file.h"
#include "session/telnet_connection.h"

namespace karvel::host {

namespace {

constexpr std::int64_t msPerMinute = 60'000;
constexpr int messageRow = 21;  // the game's message line, inside its box (columns 2..78)
constexpr int messageCol = 2;
constexpr int messageWidth = 77;
constexpr std::size_t outputHighWater = 16 * 1024;
constexpr int noticeRow = 24;  // below the game's screens, which never write there
constexpr int noticeCol = 1;
constexpr int noticeWidth = 79;  // column 80 of the last row would scroll some terminals
constexpr int saveAttemptsWhileBusy = 5;
// A wait on the caller this long or longer lets go of the store's connection (opened again by the
// next save): a node idle at a prompt then holds no locks on the store's files.
constexpr std::int64_t storeReleaseWaitMs = 5'000;
constexpr const char* notSavedWords = "The system cannot record your game; please try again later.";

std::string centred(std::string_view text, std::size_t width) {
    if (text.size() >= width) return std::string(text.substr(0, width));
    const std::size_t left = (width - text.size()) / 2;
    std::string line(left, ' ');
    line += text;
    line.resize(width, ' ');
    return line;
}

}  // namespace

SessionClock realClock() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
            [](std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

const char* visitEndName(VisitEnd end) {
    switch (end) {
        case VisitEnd::Returned:
            return "returned";
        case VisitEnd::TimeUp:
            return "time up";
        case VisitEnd::Inactive:
            return "inactive";
        case VisitEnd::Dropped:
            return "dropped";
        case VisitEnd::Refused:
            return "refused";
        case VisitEnd::NotSaved:
            return "not saved";
    }
    return "?";
}

NodeSession::NodeSession(NodeSessionSetup setup) : setup_(std::move(setup)), encoder_(setup_.charset) {
    hostConfig_.nodeCount = setup_.config.nodeCount;
    hostConfig_.systemName = setup_.config.systemName;
    const std::string day = today();
    who_ = callerKey(setup_.callerName, setup_.callerOrigin);
    auto record = setup_.store.beginVisit(setup_.callerName, day, setup_.callerOrigin);
    if (!record)
        throw std::runtime_error(
            fmt::format("{}: there is no caller named \"{}\"", setup_.store.file(), who_));
    account_ = record->account;
    ledger_.emplace(account_, day, setup_.node, setup_.wayIn);
    // The ANSI flag belongs to the terminal in use, not to the caller.
    if (setup_.ansi)
        account_.flags |= ansiFlag;
    else
        account_.flags &= ~ansiFlag;
    visitStartMs_ = setup_.clock.nowMs();
    lastInputMs_ = visitStartMs_;
    since_ = std::time(nullptr);
}

NodeSession::~NodeSession() {
    if (running_) installHost(nullptr);
}

// --- book-keeping ---

void NodeSession::accrueTime() {
    const std::int64_t elapsed = (setup_.clock.nowMs() - visitStartMs_) / msPerMinute;
    while (accruedMinutes_ < elapsed) {
        ledger_->countMinute(account_);
        ++accruedMinutes_;
    }
}

bool NodeSession::saveIfChanged(bool force) {
    if (ledger_->refused()) return false;
    const std::optional<CounterChange> change = ledger_->changeToSave(account_, force);
    if (!change) return true;
    SavedCounters stored;
    try {
        stored = writeChange(*change);
    } catch (const StoreError& e) {
        ledger_->refuse();
        setup_.log.write(setup_.node, who_,
                         fmt::format("the game cannot be recorded, visit ended: {}", e.what()));
        return false;
    }
    ledger_->saved(account_, *change, stored);
    nodeShutdownHeld = ledger_->handInPlay() ? 1 : 0;
    if (setup_.onSaved) setup_.onSaved(ledger_->lastSaved(), ledger_->atStart(), accruedMinutes_);
    tellStatus();
    return true;
}

SavedCounters NodeSession::writeChange(const CounterChange& change) {
    // Many nodes at once can keep the store locked past one busy time-out; that is a queue, not a
    // fault, and is waited out a few times over before it counts as one.
    for (int attempt = 1;; ++attempt) {
        try {
            return setup_.store.saveChanges(setup_.callerName, setup_.callerOrigin, change);
        } catch (const StoreBusy&) {
            if (attempt == saveAttemptsWhileBusy) throw;
        }
    }
}

void NodeSession::tellStatus() {
    if (setup_.nodeClaim == nullptr) return;
    const char* doing = ledger_->handInPlay() ? "hand" : "menu";
    if (doing == statusShown_) return;
    statusShown_ = doing;
    setup_.nodeClaim->setStatus({setup_.node, who_, setup_.wayIn, since_, doing});
}

void NodeSession::forfeitOpenHands() {
    // A hand the store cannot mark stays open there, and the next start on this data folder
    // forfeits and logs it: logged here too, it would be logged twice.
    for (const OpenHand& hand : ledger_->closeOpenHands()) {
        try {
            if (!setup_.store.forfeitHand(hand.id)) continue;
        } catch (const StoreError&) {
            continue;
        }
        setup_.log.write(setup_.node, who_, forfeitText(hand.kind, hand.stake));
    }
    nodeShutdownHeld = 0;
}

void NodeSession::voidOpenHands() {
    for (const OpenHand& hand : ledger_->closeOpenHands()) {
        try {
            if (!setup_.store.voidHand(hand.id)) continue;
        } catch (const StoreError&) {
            continue;  // left open: the next start on this data folder forfeits it
        }
        ledger_->givenBack(account_, hand);
        setup_.log.write(setup_.node, who_, voidText(hand.kind, hand.stake));
    }
    nodeShutdownHeld = 0;
}

void NodeSession::checkShutdown() {
    nodeShutdownHeld = ledger_->handInPlay() ? 1 : 0;
    if (nodeShutdownRequested == 0 || !ledger_->handInPlay()) return;
    const std::int64_t now = setup_.clock.nowMs();
    if (!shutdownSeenMs_) {
        shutdownSeenMs_ = now;
        showOnRow(noticeRow, noticeCol, noticeWidth,
                  "The system is going down: this hand is played out, then the visit ends.", 0x0E);
        flushOutput();
    }
    if (now - *shutdownSeenMs_ < setup_.shutdownGraceMs) return;
    voidOpenHands();
    showOnRow(noticeRow, noticeCol, noticeWidth,
              "The system is going down: this hand is void, and your stake is given back.", 0x0E);
    flushOutput();  // the connection says goodbye here, and the visit ends as for a dropped line
}

void NodeSession::hostCall() {
    accrueTime();
    if (!saveIfChanged()) endVisit(VisitEnd::NotSaved, notSavedWords);
    checkShutdown();
}

void NodeSession::prepareNodeFile() {
    const std::string path = setup_.systemPath + nodeActivityFileName;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        (void)createNodeFile(path.c_str(), setup_.config.nodeCount);
    const int fd = openNodeFile(path.c_str());
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    setup_.log.write(
        setup_.node, who_,
        fmt::format("{}: cannot be written ({}); other programs will not see this node's activity", path,
                    std::strerror(errno)));
}

void NodeSession::flushOutput() {
    if (!encoder_.pending().empty()) setup_.connection.send(encoder_.take());
    if (!setup_.connection.flush()) throw VisitOver{VisitEnd::Dropped};
}

void NodeSession::receive(int timeoutMs) {
    incoming_.clear();
    if (!setup_.connection.receive(incoming_, std::max(timeoutMs, 0))) throw VisitOver{VisitEnd::Dropped};
    if (incoming_.empty()) return;
    const std::int64_t now = setup_.clock.nowMs();
    std::vector<KeyEvent> out;
    for (char c : incoming_) translator_.feed(static_cast<std::uint8_t>(c), out);
    events_.insert(events_.end(), out.begin(), out.end());
    lastInputMs_ = now;
    if (translator_.holding()) lastHeldByteMs_ = now;
    if (inactivityWarned_) {
        inactivityWarned_ = false;
        showOnMessageLine("", 0x07);
    }
}

void NodeSession::expireHeldSequence() {
    if (!translator_.holding()) return;
    if (setup_.clock.nowMs() - lastHeldByteMs_ < setup_.timing.escapeWindowMs) return;
    std::vector<KeyEvent> out;
    translator_.expire(out);
    events_.insert(events_.end(), out.begin(), out.end());
}

void NodeSession::showOnMessageLine(const std::string& text, int attr) {
    showOnRow(messageRow, messageCol, messageWidth, text, attr);
}

void NodeSession::showOnRow(int row, int col, int width, const std::string& text, int attr) {
    const int wasCol = encoder_.cursorCol(), wasRow = encoder_.cursorRow(), was = encoder_.attribute();
    const bool known = wasCol > 0 && wasRow > 0 && was >= 0;
    if (!known)
        encoder_.raw(
            "\x1b"
            "7");  // the terminal keeps what the encoder lost track of
    encoder_.moveCursor(col, row);
    encoder_.setAttribute(attr);
    encoder_.text(centred(text, static_cast<std::size_t>(width)));
    if (known) {
        encoder_.moveCursor(wasCol, wasRow);
        encoder_.setAttribute(was);
    } else {
        encoder_.raw(
            "\x1b"
            "8");
        encoder_.forgetState();
    }
}

void NodeSession::endVisit(VisitEnd reason, const char* words) {
    showOnMessageLine(words, 0x0F);
    encoder_.setAttribute(0x07);
    encoder_.moveCursor(1, 23);
    flushOutput();
    throw VisitOver{reason};
}

void NodeSession::warnOfTimeLeft() {
    const int left = minutesLeft();
    const int notice = left <= 0 ? 0 : left <= 1 ? 1 : left <= 5 ? 5 : 6;
    if (notice >= lastTimeNotice_) return;
    lastTimeNotice_ = notice;
    if (notice == 0)
        showOnRow(noticeRow, noticeCol, noticeWidth,
                  "Your time for today is up: this hand is played out, then the visit ends.", 0x0E);
    else
        showOnRow(noticeRow, noticeCol, noticeWidth,
                  fmt::format("{} minute{} of your time left today.", left, left == 1 ? "" : "s"), 0x0E);
    flushOutput();
}

void NodeSession::checkLimits() {
    accrueTime();
    checkShutdown();
    // A hand in play is played out: its stake is taken, and its settlement is the caller's.
    if (minutesLeft() <= 0 && !ledger_->handInPlay())
        endVisit(VisitEnd::TimeUp, "Your time for today is used up. Goodbye!");
    warnOfTimeLeft();
    const std::int64_t quiet = setup_.clock.nowMs() - lastInputMs_;
    const std::int64_t limit = static_cast<std::int64_t>(setup_.config.inactivityMinutes) * msPerMinute;
    if (quiet >= limit) endVisit(VisitEnd::Inactive, "No key for a long while: this visit ends. Goodbye!");
    if (quiet >= limit - msPerMinute && !inactivityWarned_) {
        inactivityWarned_ = true;
        showOnMessageLine("Are you still there? Press a key, or this visit ends in a minute.", 0x0E);
        flushOutput();
    }
}

std::int64_t NodeSession::msUntilNextDuty(bool limits) const {
    // The end of the caller's time falls on a minute of online time: minutes left only change as
    // accrueTime counts one (a stake the game takes is a host call, not a wait).
    std::int64_t due = visitStartMs_ + (accruedMinutes_ + 1) * msPerMinute;
    if (limits) {
        const std::int64_t limit = static_cast<std::int64_t>(setup_.config.inactivityMinutes) * msPerMinute;
        if (!inactivityWarned_) due = std::min(due, lastInputMs_ + limit - msPerMinute);
        due = std::min(due, lastInputMs_ + limit);
    }
    if (translator_.holding()) due = std::min(due, lastHeldByteMs_ + setup_.timing.escapeWindowMs);
    if (shutdownSeenMs_ && ledger_->handInPlay())
        due = std::min(due, *shutdownSeenMs_ + setup_.shutdownGraceMs);
    return std::max<std::int64_t>(due - setup_.clock.nowMs(), 0);
}

void NodeSession::idleWait(int maxMs) {
    emptyPollsInRow_ = 0;
    checkLimits();
    flushOutput();
    if (!events_.empty()) return;
    // checkLimits has just done whatever was due, so the wait is never a spin on a past duty.
    const std::int64_t timeout = std::min<std::int64_t>(msUntilNextDuty(true), maxMs);
    if (timeout >= storeReleaseWaitMs) letGoOfStore(setup_.store);
    receive(static_cast<int>(timeout));
    expireHeldSequence();
    checkLimits();
}

std::uint8_t NodeSession::nextPromptByte() {
    for (;;) {
        hostCall();
        if (events_.empty()) idleWait(setup_.timing.idleWaitMs);
        while (!events_.empty()) {
            const KeyEvent event = events_.front();
            events_.pop_front();
            if (!event.isHook) return static_cast<std::uint8_t>(event.value);
            // A cursor key at a prompt is not one of its keys; it is not kept for later either.
        }
    }
}

void NodeSession::clearEmptyNodeRecord() {
    // A visit that ended without the game's own way out leaves "Using Karvel" in this node's
    // record; the other programs of the system must not go on seeing a caller there.
    emptyNodeRecord((setup_.systemPath + nodeActivityFileName).c_str(), setup_.node);
}

void NodeSession::holdRefusal() {
    try {
        flushOutput();
        const std::int64_t until = setup_.clock.nowMs() + refusalHoldMs;
        for (std::int64_t left; events_.empty() && (left = until - setup_.clock.nowMs()) > 0;)
            receive(static_cast<int>(left));
    } catch (const VisitOver&) {
        // The caller is gone: the visit stays refused.
    }
    events_.clear();
}

std::span<const LevelLimits> NodeSession::levelLimits() {
    lentLevels_.clear();
    if (const LevelLimits* limits = setup_.config.limitsFor(account_.securityLevel))
        lentLevels_.push_back({account_.securityLevel, limits->dailyMinutes, limits->dailyKb});
    lentLevels_.insert(lentLevels_.end(), setup_.config.levels.begin(), setup_.config.levels.end());
    return lentLevels_;
}

// --- the visit ---

VisitEnd NodeSession::run(GameEntry entry, const std::vector<std::string>& values) {
    begin();
    VisitEnd end;
    try {
        end = play(entry, values);
    } catch (...) {
        finishAfterFault();
        throw;
    }
    finish(end);
    return end;
}

void NodeSession::begin() {
    installHost(this);
    running_ = true;
    tellStatus();
}

VisitEnd NodeSession::play(GameEntry entry, const std::vector<std::string>& values) {
    VisitEnd end = VisitEnd::Returned;
    try {
        if (const std::optional<VisitEnd> refused = admit()) {
            end = *refused;
        } else {
            // The game starts in the plain pen: its first clear (a form feed, then its title's own)
            // is then one the encoder can hold back and send once.
            encoder_.setAttribute(0x07);
            std::vector<std::string> arguments{"KARVEL"};
            arguments.insert(arguments.end(), values.begin(), values.end());
            entry(static_cast<int>(arguments.size()), arguments);
        }
    } catch (const ReturnToHost&) {
        end = VisitEnd::Returned;
    } catch (const VisitOver& over) {
        end = over.reason;
    }
    try {
        flushOutput();
    } catch (const VisitOver&) {
        if (end != VisitEnd::Dropped && end != VisitEnd::Refused) end = VisitEnd::Dropped;
    }
    return end;
}

std::optional<VisitEnd> NodeSession::admit() {
    // Hands a killed visit left open on this node, which this visit holds now.
    try {
        forfeitAbandonedHands(setup_.store, setup_.log, setup_.systemPath, setup_.node);
    } catch (const StoreError& e) {
        setup_.log.write(setup_.node, who_, e.what());
    }
    prepareNodeFile();
    if (!saveIfChanged(true)) {
        encoder_.text(std::string("\n") + notSavedWords + "\n");
        return VisitEnd::NotSaved;
    }
    if (setup_.config.limitsFor(account_.securityLevel) == nullptr) {
        setup_.log.write(setup_.node, who_,
                         fmt::format("security level {} is below the level table's lowest level ({}); "
                                     "visit refused",
                                     account_.securityLevel, setup_.config.lowestLevel()));
        encoder_.text(
            fmt::format("\nYour security level ({}) has no daily limits on this system.\n"
                        "Please ask the system operator.\n",
                        account_.securityLevel));
        holdRefusal();
        return VisitEnd::Refused;
    }
    if (minutesLeft() <= 0) {
        encoder_.text("\nYou have used all your time for today. Please call again tomorrow.\n");
        holdRefusal();
        return VisitEnd::Refused;
    }
    return std::nullopt;
}

void NodeSession::finish(VisitEnd end) {
    logVisitEnd(end);
    if (end != VisitEnd::Returned) clearEmptyNodeRecord();
    endHosting();
    saveIfChanged(true);
    forfeitOpenHands();
}

void NodeSession::finishAfterFault() {
    // Whatever went wrong in the game, the caller's stakes and winnings are kept.
    saveIfChanged(true);
    forfeitOpenHands();
    clearEmptyNodeRecord();
    endHosting();
}

void NodeSession::endHosting() {
    installHost(nullptr);
    running_ = false;
}

void NodeSession::logVisitEnd(VisitEnd end) {
    switch (end) {
        case VisitEnd::Dropped:
            // The server's shutdown ends a visit as a dropped line does; the node logs it as what it is.
            if (nodeShutdownRequested == 0)
                setup_.log.write(setup_.node, who_,
                                 fmt::format("connection to {} lost; visit ended", setup_.connection.peer()));
            break;
        case VisitEnd::TimeUp:
            setup_.log.write(setup_.node, who_, "time for today used up; visit ended");
            break;
        case VisitEnd::Inactive:
            setup_.log.write(
                setup_.node, who_,
                fmt::format("no key for {} minutes; visit ended", setup_.config.inactivityMinutes));
            break;
        case VisitEnd::Returned:
            // The game's own ways out, told apart by the key that took them.
            setup_.log.write(setup_.node, who_,
                             lastKey_ == 0x1B                ? "visit ended: Escape at the menu"
                             : std::tolower(lastKey_) == 'n' ? "visit ended: declined to play again"
                                                             : "visit ended: quit");
            break;
        case VisitEnd::Refused:
            setup_.log.write(setup_.node, who_, "visit refused before the game began");
            break;
        default:
            break;
    }
}

// --- HostServices ---

void NodeSession::print(std::string_view text) {
    hostCall();
    encoder_.text(text);
    if (encoder_.queuedBound() > outputHighWater && encoder_.pending().size() > outputHighWater)
        flushOutput();
}

void NodeSession::putChar(char c) {
    print(std::string_view(&c, 1));
}

void NodeSession::moveCursor(int col, int row) {
    hostCall();
    encoder_.moveCursor(col, row);
}

void NodeSession::setAttribute(int attr) {
    hostCall();
    encoder_.setAttribute(attr);
}

void NodeSession::setColour(int colour) {
    hostCall();
    encoder_.setAttribute(colour & 0x0F);
}

void NodeSession::clearToEndOfLine() {
    hostCall();
    encoder_.clearToEndOfLine();
}

std::uint8_t NodeSession::pollKey() {
    hostCall();
    flushOutput();
    if (events_.empty()) receive(0);
    // The start of a sequence the translator may yet turn into a key: its next byte is waited
    // for here, within the escape window, so the game never sees a sequence cut in half.
    while (events_.empty() && translator_.holding()) {
        const std::int64_t left = lastHeldByteMs_ + setup_.timing.escapeWindowMs - setup_.clock.nowMs();
        if (left <= 0) {
            expireHeldSequence();
            break;
        }
        receive(static_cast<int>(left));
    }
    if (events_.empty()) {
        if (++emptyPollsInRow_ > setup_.timing.pollGuardAfter)
            receive(static_cast<int>(
                std::min<std::int64_t>(msUntilNextDuty(false), setup_.timing.pollGuardWaitMs)));
        if (events_.empty()) return 0;
    }
    emptyPollsInRow_ = 0;
    const KeyEvent event = events_.front();
    events_.pop_front();
    if (event.isHook) {
        // Offered from within this host operation, as a BBS host does; the reader picks it up
        // once pollKey has nothing, which is now.
        if (hook_ != nullptr) hook_(event.value);
        return 0;
    }
    lastKey_ = static_cast<std::uint8_t>(event.value);
    return lastKey_;
}

char NodeSession::waitForKeys(std::string_view keys) {
    flushOutput();
    for (;;) {
        const std::uint8_t byte = nextPromptByte();
        for (char k : keys) {
            const auto key = static_cast<unsigned char>(k);
            const bool letter = std::isalpha(key) != 0;
            if (key == byte || (letter && std::tolower(key) == std::tolower(byte))) {
                lastKey_ = key;
                return k;
            }
        }
    }
}

void NodeSession::inputLine(char* buffer, int maxLength, int mode) {
    LineEditor editor(maxLength, lineModeFor(mode));
    flushOutput();
    while (!editor.done()) {
        const std::string echo = editor.feed(nextPromptByte());
        if (!echo.empty()) encoder_.text(echo);
    }
    const std::string& text = editor.text();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

void NodeSession::delayMs(std::int32_t ms) {
    hostCall();
    flushOutput();
    if (ms > 0) setup_.clock.sleepMs(ms);
}

void NodeSession::logLine(int level, std::string_view text) {
    (void)level;  // one log for all levels: the game writes only level 0
    // The game's settlement line: its payout has just come off the counter, and the two go into
    // the store together, before the line goes into the log.
    ledger_->noteLogLine(text);
    hostCall();
    setup_.log.write(setup_.node, who_, text);
}

std::int16_t NodeSession::minutesLeft() {
    accrueTime();
    const LevelLimits* limits = setup_.config.limitsFor(account_.securityLevel);
    const std::int32_t daily = limits != nullptr ? limits->dailyMinutes : 0;
    std::int64_t left = static_cast<std::int64_t>(daily) - account_.timeCounter;
    if (setup_.outsideMinutes)
        left = std::min<std::int64_t>(
            left, static_cast<std::int64_t>(*setup_.outsideMinutes) -
                      (static_cast<std::int64_t>(account_.timeCounter) - ledger_->atStart().timeCounter));
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(left, -32768, 32767));
}

void NodeSession::hostCheckpoint() {
    // Every change is written at the host call after it; here only what is still unwritten
    // (time just accrued) goes out.
    hostCall();
}

void NodeSession::returnToHost() {
    try {
        flushOutput();
    } catch (const VisitOver&) {
        // The way out is taken either way; run() notes the lost line.
    }
    throw ReturnToHost{};
}

void NodeSession::softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) {
    hostCall();
    out = in;
    switch (number) {
        case 0x2F:
            if (in.ax == 0x4010) return;  // the OS/2 presence test: AX unchanged means absent
            if (in.ax == 0x1680) {
                out.ax = 0;  // time slice released
                idleWait(setup_.timing.idleWaitMs);
            }
            return;
        case 0x15:
            if (in.ax == 0x1000) idleWait(setup_.timing.idleWaitMs);  // DESQview's give-up call
            return;
        case 0x28:
        case 0x38:
        case 0xF4:
            idleWait(setup_.timing.idleWaitMs);
            return;
        default:
            return;  // nothing else (the OS/2 window title among them) exists here
    }
}

}  // namespace karvel::host
