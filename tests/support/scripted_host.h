// The scripted host: HostServices for tests. Keys and hook keys are queued with the virtual time at
// which they arrive; delayMs advances a virtual clock and every poll advances it by pollStepUs, so a
// budget of polls is a span of time. Everything the game sends goes through the real encoder into
// a screen model, and the host records log lines, delays, interrupts, checkpoints and the visit's
// end.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ansi_encoder.h"
#include "host/host_services.h"
#include "support/screen_model.h"
#include "support/temp_folder.h"

namespace karvel::test {

// Thrown when the game waits for input and the script has none left to give.
struct ScriptExhausted {};

// Sees every output call the game makes and every flush, beside the encoder: the encoder
// equivalence test runs a second encoder through it.
class OutputMirror {
  public:
    virtual ~OutputMirror() = default;
    virtual void text(std::string_view cp437) = 0;
    virtual void moveCursor(int col, int row) = 0;
    virtual void setAttribute(int attr) = 0;
    virtual void clearToEndOfLine() = 0;
    // The host flushed; `sent` is what the encoder gave (may be empty).
    virtual void flushed(std::string_view sent) = 0;
};

struct InterruptCall {
    int number;
    RegisterBlock in;
    std::size_t poll;  // how many polls came before it
};

class ScriptedHost : public HostServices {
  public:
    static constexpr std::int64_t pollStepUs = 100;
    // Idle time after the last queued input at which a waiting game is stopped.
    static constexpr std::int64_t exhaustedAfterUs = 5'000'000;

    explicit ScriptedHost(host::Charset charset = host::Charset::Utf8, unsigned seed = 1);
    ~ScriptedHost() override;

    // Script. Times are virtual milliseconds since the start; a time in the past means "now".
    void type(std::string_view bytes, std::int64_t atMs = 0);
    void hookKey(std::uint16_t code, std::int64_t atMs = 0);

    // Runs one visit through extensionMain with these command-line values (element 0 is added).
    // Returns true when the game returned to the host, false when the script ran out.
    bool runVisit(const std::vector<std::string>& values);
    // Runs any piece of game code with this host installed; same result as runVisit.
    template <typename F>
    bool run(F&& body) {
        installHost(this);
        try {
            body();
        } catch (const ReturnToHost&) {
            flush();
            return true;
        } catch (const ScriptExhausted&) {
            flush();
            return false;
        }
        flush();
        return returned;
    }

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
    void installKeyHook(KeyHook handler) override;
    void delayMs(std::int32_t ms) override;
    void logLine(int level, std::string_view text) override;
    std::int16_t minutesLeft() override;
    void hostCheckpoint() override;
    [[noreturn]] void returnToHost() override;
    void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) override;
    UserAccount& userAccount() override { return account; }
    std::span<const LevelLimits> levelLimits() override { return limits; }
    const HostConfig& hostConfig() override { return config; }
    std::uint16_t nodeNumber() override { return node; }
    std::string systemPath() override { return path.string() + "/"; }

    std::int64_t nowUs() const { return nowUs_; }
    std::int64_t nowMs() const { return nowUs_ / 1000; }
    // Sends what the encoder holds to the screen model and the raw record.
    void flush();

    // The host's data, free for tests to set before a visit.
    UserAccount account{10, 0, 0, ansiFlag};
    std::vector<LevelLimits> limits{{10, 60, 1000}, {20, 120, 5000}};
    HostConfig config{4, "Test BBS"};
    std::uint16_t node = 1;
    TempFolder folder{"scripted-host"};          // a fresh folder per host, removed with it
    std::filesystem::path path = folder.path();  // the host's system folder: the folder above
    bool os2Present = false;

    // Records.
    host::AnsiEncoder encoder;
    ScreenModel screen;
    std::string raw;      // every byte sent, as the terminal got it
    std::string printed;  // every text the game printed, as it gave it (CP437, sequences and all)
    // Flush after every output call, so that raw and the screen follow each step of the drawing
    // rather than only what stands at each pause.
    bool flushEachCall = false;
    OutputMirror* mirror = nullptr;
    std::vector<std::string> log;
    std::vector<std::int32_t> delays;
    std::vector<InterruptCall> interrupts;
    std::vector<std::pair<std::uint16_t, int>> hookOffers;  // code offered, handler's answer
    std::size_t polls = 0;
    // Called with a typed byte's index (0 for the first) just before the game is given it: the
    // screen then stands as the game left it to wait for that key.
    std::function<void(std::size_t)> beforeKey;
    std::size_t keysGiven = 0;
    int checkpoints = 0;
    bool returned = false;
    KeyHook hook = nullptr;

  private:
    struct Arrival {
        std::int64_t atUs;
        bool isHook;
        std::uint16_t value;
    };
    void offerDueHookKeys();
    void giving();  // beforeKey, then the count
    void afterCall();
    // The next typed byte, waiting (without polling) until it arrives; throws when none is left.
    std::uint8_t nextByteBlocking();
    void queue(Arrival arrival);

    std::deque<Arrival> arrivals_;
    std::int64_t nowUs_ = 0;
    std::int64_t lastArrivalUs_ = 0;
};

}  // namespace karvel::test
