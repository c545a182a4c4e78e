// The host interface: everything the game takes from the BBS host it runs under, and the free
// functions through which the game calls it. The game is written against this file alone; which
// host is installed (the local terminal, a telnet node, the scripted host of the tests) it never
// learns.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace karvel {

// The caller's live record, changed in place by the game (only the two counters).
struct UserAccount {
    std::uint16_t securityLevel = 0;
    std::int32_t timeCounter = 0;  // minutes used today; adding takes from the caller
    std::int32_t kbCounter = 0;    // kilobytes downloaded today
    std::uint32_t flags = 0;
};
inline constexpr std::uint32_t ansiFlag = 2;  // UserAccount.flags: the terminal understands ANSI

struct LevelLimits {
    std::uint16_t level = 0;
    std::int16_t dailyMinutes = 0;
    std::int16_t dailyKb = 0;
};

struct HostConfig {
    std::int16_t nodeCount = 0;
    std::string systemName;
};

// The registers of a software interrupt, 16 bits each.
struct RegisterBlock {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, carry = 0, flags = 0;
};

// Offered each key that pollKey cannot deliver, as scan code × 256 + character; 1 when taken.
using KeyHook = int (*)(std::uint16_t keyCode);

// Thrown by a host's returnToHost to unwind the game back to the host's own frame. The game
// never catches it (it catches nothing at all).
struct ReturnToHost {};

class HostServices {
  public:
    virtual ~HostServices() = default;

    // Output. Texts are CP437 with ANSI sequences; print receives the already formatted text.
    virtual void print(std::string_view text) = 0;
    virtual void putChar(char c) = 0;
    virtual void moveCursor(int col, int row) = 0;  // 1-based, columns 1..80, rows 1..24
    virtual void setAttribute(int attr) = 0;        // PC attribute: background × 16 + foreground
    virtual void setColour(int colour) = 0;         // 0..15, also for the echo of inputLine
    virtual void clearToEndOfLine() = 0;

    // Input.
    virtual std::uint8_t pollKey() = 0;                   // next typed byte, 0 if none; never waits
    virtual char waitForKeys(std::string_view keys) = 0;  // letters match either case, return as listed
    virtual void inputLine(char* buffer, int maxLength, int mode) = 0;  // buffer has maxLength + 1 bytes
    virtual void installKeyHook(KeyHook handler) = 0;

    // Time and the system.
    virtual void delayMs(std::int32_t ms) = 0;
    virtual void logLine(int level, std::string_view text) = 0;
    virtual std::int16_t minutesLeft() = 0;
    virtual void hostCheckpoint() = 0;
    [[noreturn]] virtual void returnToHost() = 0;
    virtual void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) = 0;

    // The host's data, lent for the visit.
    virtual UserAccount& userAccount() = 0;
    virtual std::span<const LevelLimits> levelLimits() = 0;
    virtual const HostConfig& hostConfig() = 0;
    virtual std::uint16_t nodeNumber() = 0;
    virtual std::string systemPath() = 0;  // ends in its separator
};

// The host the game's free functions forward to. Installed by the host before it calls the game.
void installHost(HostServices* host);
HostServices& currentHost();

// One argument of the game's printf-style calls: a whole number, widened with its sign, or a text.
struct PrintArgument {
    bool isText = false;
    long long number = 0;
    const char* text = nullptr;

    template <std::integral Number>
    PrintArgument(Number value) : number(static_cast<long long>(value)) {}
    PrintArgument(const char* value) : isText(true), text(value) {}
    PrintArgument(const std::string& value) : isText(true), text(value.c_str()) {}
};

// printf-style, type-safe: a 32-bit argument under %ld or %i prints its full signed value.
std::string formatPrintf(const char* format, std::initializer_list<PrintArgument> arguments);

template <typename... Args>
void print(const char* format, const Args&... args) {
    currentHost().print(formatPrintf(format, {PrintArgument(args)...}));
}
template <typename... Args>
void logLine(int level, const char* format, const Args&... args) {
    currentHost().logLine(level, formatPrintf(format, {PrintArgument(args)...}));
}

void putChar(char c);
void moveCursor(int col, int row);
void setAttribute(int attr);
void setColour(int colour);
void clearToEndOfLine();
std::uint8_t pollKey();
char waitForKeys(const char* keys);
void inputLine(char* buffer, int maxLength, int mode);
void installKeyHook(KeyHook handler);
void delayMs(std::int32_t ms);
std::int16_t minutesLeft();
void hostCheckpoint();
[[noreturn]] void returnToHost();
void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out);
UserAccount& userAccount();
std::span<const LevelLimits> levelLimits();
const HostConfig& hostConfig();
std::uint16_t nodeNumber();
std::string systemPath();

}  // namespace karvel
