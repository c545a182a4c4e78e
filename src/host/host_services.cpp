// Forwarding from the game's free functions to the installed host.
#include "host/host_services.h"

#include <fmt/args.h>
#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>

namespace karvel {

namespace {
// Holds one process-wide pointer to the host and passes the game's calls on to it. installHost has
// to run first; from then on the forwarding functions fetch the host through currentHost, which
// aborts when there is none. The header's print and logLine templates take the same path once
// formatPrintf has built their text.
HostServices* installed = nullptr;
}

// The host is borrowed, not owned: it must outlive its use here, and a later call simply replaces
// it.
void installHost(HostServices* host) {
    installed = host;
}

HostServices& currentHost() {
    if (installed == nullptr) {
        std::fputs("karvel: the game was entered with no host installed\n", stderr);
        std::abort();
    }
    return *installed;
}

std::string formatPrintf(const char* format, std::initializer_list<PrintArgument> arguments) {
    fmt::dynamic_format_arg_store<fmt::printf_context> store;
    // A PrintArgument made from a std::string holds only its c_str(), so that string must live
    // until formatting is done.
    for (const PrintArgument& argument : arguments) {
        if (argument.isText)
            store.push_back(argument.text);
        else
            store.push_back(argument.number);
    }
    return fmt::vsprintf(fmt::string_view(format), store);
}

void putChar(char c) {
    currentHost().putChar(c);
}
void moveCursor(int col, int row) {
    currentHost().moveCursor(col, row);
}
void setAttribute(int attr) {
    currentHost().setAttribute(attr);
}
void setColour(int colour) {
    currentHost().setColour(colour);
}
void clearToEndOfLine() {
    currentHost().clearToEndOfLine();
}
std::uint8_t pollKey() {
    return currentHost().pollKey();
}
// The conversion to string_view stops at the NUL, so "YN\r" offers three keys; keys must not be
// null.
char waitForKeys(const char* keys) {
    return currentHost().waitForKeys(keys);
}
void inputLine(char* buffer, int maxLength, int mode) {
    currentHost().inputLine(buffer, maxLength, mode);
}
void installKeyHook(KeyHook handler) {
    currentHost().installKeyHook(handler);
}
void delayMs(std::int32_t ms) {
    currentHost().delayMs(ms);
}
std::int16_t minutesLeft() {
    return currentHost().minutesLeft();
}
void hostCheckpoint() {
    currentHost().hostCheckpoint();
}
// A host leaves by throwing ReturnToHost through this frame; the abort keeps the noreturn promise
// that leaveGame relies on.
void returnToHost() {
    currentHost().returnToHost();
    std::fputs("karvel: the host's returnToHost came back\n", stderr);  // a host fault: never go on
    std::abort();
}
// out goes through uncleared: isOs2 presets it to in, so registers the host leaves alone read as
// unchanged.
void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) {
    currentHost().softwareInterrupt(number, in, out);
}
UserAccount& userAccount() {
    return currentHost().userAccount();
}
std::span<const LevelLimits> levelLimits() {
    return currentHost().levelLimits();
}
const HostConfig& hostConfig() {
    return currentHost().hostConfig();
}
std::uint16_t nodeNumber() {
    return currentHost().nodeNumber();
}
std::string systemPath() {
    return currentHost().systemPath();
}

}  // namespace karvel
