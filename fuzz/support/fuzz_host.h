// The smallest host the game's output code can run under while it is fuzzed: everything it prints
// goes through the real ANSI encoder, input is never waited for (a pause is answered with Enter at
// once), and nothing touches the file system or the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ansi_encoder.h"
#include "host/host_services.h"

namespace karvel::fuzz {

class FuzzHost : public HostServices {
  public:
    explicit FuzzHost(host::Charset charset = host::Charset::Utf8);
    ~FuzzHost() override;
    FuzzHost(const FuzzHost&) = delete;
    FuzzHost& operator=(const FuzzHost&) = delete;

    void print(std::string_view text) override;
    void putChar(char c) override;
    void moveCursor(int col, int row) override;
    void setAttribute(int attr) override;
    void setColour(int colour) override;
    void clearToEndOfLine() override;
    std::uint8_t pollKey() override { return 0; }
    char waitForKeys(std::string_view keys) override;
    void inputLine(char* buffer, int maxLength, int mode) override;
    void installKeyHook(KeyHook) override {}
    void delayMs(std::int32_t) override {}
    void logLine(int, std::string_view) override {}
    std::int16_t minutesLeft() override { return 60; }
    void hostCheckpoint() override {}
    [[noreturn]] void returnToHost() override;
    void softwareInterrupt(int, const RegisterBlock&, RegisterBlock&) override {}
    UserAccount& userAccount() override { return account_; }
    std::span<const LevelLimits> levelLimits() override { return limits_; }
    const HostConfig& hostConfig() override { return config_; }
    std::uint16_t nodeNumber() override { return 1; }
    std::string systemPath() override { return "/nonexistent/"; }

    host::AnsiEncoder encoder;
    std::size_t pauses = 0;  // how often the game waited for keys

  private:
    UserAccount account_{10, 0, 0, ansiFlag};
    std::vector<LevelLimits> limits_{{10, 60, 1000}};
    HostConfig config_{1, "Fuzz BBS"};
};

}  // namespace karvel::fuzz
