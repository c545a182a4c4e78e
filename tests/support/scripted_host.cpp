// The scripted host's operations.
#include "support/scripted_host.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "codec/line_editor.h"

namespace karvel::test {

// Seeding the C library's generator makes code that draws from std::rand get the same numbers in
// each run with the same seed.
ScriptedHost::ScriptedHost(host::Charset charset, unsigned seed) : encoder(charset) {
    std::srand(seed);
}

ScriptedHost::~ScriptedHost() {
    // run leaves the host installed when it returns; clearing it here keeps a pointer to a
    // destroyed host from staying behind.
    installHost(nullptr);
}

void ScriptedHost::queue(Arrival arrival) {
    arrival.atUs = std::max(arrival.atUs, nowUs_);
    // Keeps the queue sorted by time. upper_bound places an arrival behind those of the same time,
    // so equal times keep the order in which they were queued.
    auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), arrival.atUs,
                               [](std::int64_t t, const Arrival& a) { return t < a.atUs; });
    arrivals_.insert(at, arrival);
    lastArrivalUs_ = std::max(lastArrivalUs_, arrival.atUs);
}

void ScriptedHost::type(std::string_view bytes, std::int64_t atMs) {
    // Typed bytes go behind everything already queued, whatever time is asked: after a key at 500
    // ms, type("x", 0) arrives at 500 ms too. hookKey has no such rule and can slip in between
    // earlier arrivals.
    std::int64_t at = std::max(atMs * 1000, nowUs_);
    if (!arrivals_.empty()) at = std::max(at, arrivals_.back().atUs);
    for (char c : bytes) queue({at, false, static_cast<std::uint8_t>(c)});
}

void ScriptedHost::hookKey(std::uint16_t code, std::int64_t atMs) {
    queue({atMs * 1000, true, code});
}

void ScriptedHost::flush() {
    std::string bytes = encoder.take();
    // The mirror hears of each flush, even an empty one, so this must stay before the early
    // return.
    if (mirror != nullptr) mirror->flushed(bytes);
    if (bytes.empty()) return;
    raw += bytes;
    // The screen model takes UTF-8, so with another charset only `raw` is filled and the screen
    // stays as it was.
    if (encoder.charset() == host::Charset::Utf8) screen.feed(bytes);
}

void ScriptedHost::afterCall() {
    if (flushEachCall) flush();
}

void ScriptedHost::print(std::string_view text) {
    printed += text;
    encoder.text(text);
    if (mirror != nullptr) mirror->text(text);
    // Comes last, so that a flush after each call finds the operation in both the encoder and the
    // mirror.
    afterCall();
}
void ScriptedHost::putChar(char c) {
    printed += c;
    encoder.text(std::string_view(&c, 1));
    if (mirror != nullptr) mirror->text(std::string_view(&c, 1));
    afterCall();
}
void ScriptedHost::moveCursor(int col, int row) {
    encoder.moveCursor(col, row);
    if (mirror != nullptr) mirror->moveCursor(col, row);
    afterCall();
}
void ScriptedHost::setAttribute(int attr) {
    encoder.setAttribute(attr);
    if (mirror != nullptr) mirror->setAttribute(attr);
    afterCall();
}
void ScriptedHost::setColour(int colour) {
    // Only the four foreground bits are kept, so setting a colour also puts the background back to
    // black.
    encoder.setAttribute(colour & 0x0F);
    if (mirror != nullptr) mirror->setAttribute(colour & 0x0F);
    afterCall();
}
void ScriptedHost::clearToEndOfLine() {
    encoder.clearToEndOfLine();
    if (mirror != nullptr) mirror->clearToEndOfLine();
    afterCall();
}

void ScriptedHost::offerDueHookKeys() {
    // Stops at the first typed byte: a hook key queued behind it waits until the game has taken
    // that byte, even when its own time has passed.
    while (!arrivals_.empty() && arrivals_.front().isHook && arrivals_.front().atUs <= nowUs_) {
        const auto code = arrivals_.front().value;
        // Removed before the handler runs, so a handler that reads keys itself is not offered the
        // same one again. Without a handler the key is used up all the same and recorded with the
        // answer 0.
        arrivals_.pop_front();
        const int taken = hook != nullptr ? hook(code) : 0;
        hookOffers.emplace_back(code, taken);
    }
}

void ScriptedHost::giving() {
    if (beforeKey) beforeKey(keysGiven);
    ++keysGiven;
}

std::uint8_t ScriptedHost::pollKey() {
    // Output goes out before the clock moves or a key is given, so the screen shows what the game
    // drew before it asked.
    flush();
    ++polls;
    nowUs_ += pollStepUs;
    // Hook keys queued among the bytes are offered when their turn comes.
    for (;;) {
        offerDueHookKeys();
        if (arrivals_.empty()) {
            // Idle time counts from the last queued arrival, and delays count towards it. With an
            // arrival at 2 s, the first poll past 7 s throws; with nothing ever queued and no
            // delays, 50,000 polls return 0 and the next one throws.
            if (nowUs_ > lastArrivalUs_ + exhaustedAfterUs) throw ScriptExhausted{};
            return 0;
        }
        const Arrival& next = arrivals_.front();
        if (next.atUs > nowUs_) return 0;
        if (next.isHook) continue;
        // `next` refers into the queue, so the value is copied before pop_front destroys the
        // element.
        const auto byte = static_cast<std::uint8_t>(next.value);
        arrivals_.pop_front();
        giving();
        return byte;
    }
}

std::uint8_t ScriptedHost::nextByteBlocking() {
    flush();
    for (;;) {
        offerDueHookKeys();
        // A blocking read has no idle allowance as pollKey has: with nothing queued no key could
        // ever come, so it throws at once.
        if (arrivals_.empty()) throw ScriptExhausted{};
        Arrival next = arrivals_.front();
        // The clock jumps straight to the arrival, and no poll is counted. A hook key thereby
        // becomes due, and the next round offers it.
        nowUs_ = std::max(nowUs_, next.atUs);
        if (next.isHook) continue;
        arrivals_.pop_front();
        giving();
        return static_cast<std::uint8_t>(next.value);
    }
}

char ScriptedHost::waitForKeys(std::string_view keys) {
    for (;;) {
        const auto byte = nextByteBlocking();
        // Letters match in either case, and the answer is the key as spelled in `keys`: with "YN",
        // a typed 'y' returns 'Y'. Bytes that match none are used up and dropped.
        for (char k : keys) {
            const bool letter = std::isalpha(static_cast<unsigned char>(k)) != 0;
            if (static_cast<unsigned char>(k) == byte ||
                (letter && std::tolower(static_cast<unsigned char>(k)) == std::tolower(byte)))
                return k;
        }
    }
}

// The buffer needs room for the text and its closing NUL. The echo goes to the encoder and the
// mirror but not into `printed`, and the echo of the last key stays in the encoder until the next
// flush.
void ScriptedHost::inputLine(char* buffer, int maxLength, int mode) {
    host::LineEditor editor(maxLength, host::lineModeFor(mode));
    while (!editor.done()) {
        const std::string echo = editor.feed(nextByteBlocking());
        encoder.text(echo);
        if (mirror != nullptr) mirror->text(echo);
    }
    const std::string& text = editor.text();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

void ScriptedHost::installKeyHook(KeyHook handler) {
    hook = handler;
}

void ScriptedHost::delayMs(std::int32_t ms) {
    flush();
    delays.push_back(ms);
    // A delay of zero or less is recorded but does not turn the clock back. Hook keys that fall
    // due during a delay are offered only at the next read of a key.
    if (ms > 0) nowUs_ += static_cast<std::int64_t>(ms) * 1000;
}

void ScriptedHost::logLine(int level, std::string_view text) {
    (void)level;
    log.emplace_back(text);
}

std::int16_t ScriptedHost::minutesLeft() {
    for (const auto& entry : limits)
        if (entry.level == account.securityLevel) {
            // The first entry for the account's level decides: level 10 with 60 daily minutes and
            // a counter of 15 leaves 45. An overdrawn counter gives a negative figure, and the
            // clamp keeps the cast to 16 bits from wrapping. A level without an entry has 0
            // minutes.
            const std::int32_t left = entry.dailyMinutes - account.timeCounter;
            return static_cast<std::int16_t>(std::clamp<std::int32_t>(left, -32768, 32767));
        }
    return 0;
}

void ScriptedHost::hostCheckpoint() {
    ++checkpoints;
}

void ScriptedHost::returnToHost() {
    // Set before the throw, so that run still reports the return when the code it runs swallows
    // the exception.
    returned = true;
    flush();
    throw ReturnToHost{};
}

void ScriptedHost::softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) {
    // The poll count is stored with the call, so that a test can tell how far the game had come in
    // its polling.
    interrupts.push_back({number, in, polls});
    // The registers are copied first, so an interrupt that is not modelled here changes nothing,
    // and the answer below overwrites only AX.
    out = in;
    // The OS/2 presence test: AX comes back unchanged when OS/2 is absent.
    if (number == 0x2F && in.ax == 0x4010 && os2Present) out.ax = 0;
}

}  // namespace karvel::test
