// The local terminal as a Connection: raw mode for the life of the object, given back on every
// way out (normal end, exceptions, and the signals that end a process, crashes included).
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "codec/ansi_encoder.h"
#include "session/connection.h"

namespace karvel::host {

// The character set the locale's terminal expects: UTF-8 when LC_ALL/LC_CTYPE/LANG say so,
// else CP437's raw bytes.
Charset charsetFromLocale();
// Whether a terminal of this TERM understands ANSI: unset, empty or "dumb" does not.
bool ansiFromTerm(const char* term);

class ConsoleConnection final : public Connection {
  public:
    // Puts the terminal on inFd into raw mode; throws std::runtime_error when inFd is no terminal.
    // With `signalKeys` false, Ctrl-C and the like reach the game as keys (a door's caller is
    // remote: the keys must not end the program).
    explicit ConsoleConnection(int inFd = 0, int outFd = 1, bool signalKeys = true);
    ~ConsoleConnection() override;
    ConsoleConnection(const ConsoleConnection&) = delete;
    ConsoleConnection& operator=(const ConsoleConnection&) = delete;

    void send(std::string_view bytes) override;
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return in_; }
    std::string peer() const override { return "console"; }

    struct Size {
        int cols = 0, rows = 0;
    };
    std::optional<Size> size() const;
    // Gives the terminal back now (the destructor does it too); idempotent.
    void restore();

  private:
    int in_, out_;
    std::string pending_;
    bool gone_ = false;
};

// While it lives, a signal that ends the process while a console is raw also empties one node's
// record of the node activity file, so that the other programs of the system stop showing a
// caller who is gone. The game's own ways out empty the record themselves; this covers the
// endings that skip them. The file is never created or truncated. One guard at a time.
class NodeRecordSignalGuard {
  public:
    // Throws std::logic_error when another guard is armed. Node 0, or a file name too long for
    // the handler's buffer, arms nothing.
    NodeRecordSignalGuard(const std::string& file, std::uint16_t node);
    ~NodeRecordSignalGuard();
    NodeRecordSignalGuard(const NodeRecordSignalGuard&) = delete;
    NodeRecordSignalGuard& operator=(const NodeRecordSignalGuard&) = delete;

  private:
    bool armed_ = false;
};

// Warns when the terminal is smaller than the game's 80 × 24 and asks whether to go on; true to
// go on. Nothing is asked on a terminal that is large enough or whose size is unknown.
bool confirmTerminalSize(ConsoleConnection& console, Charset charset);

}  // namespace karvel::host
