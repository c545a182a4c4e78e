// A program run under a pseudo-terminal the test is the other side of: 80 × 24, the program's
// environment as given, and `wire` holding every byte the terminal received (after the line
// discipline's output processing, as a terminal emulator would get them). Its terminal side
// answers cursor-position requests like a terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/terminal_side.h"

namespace karvel::test {

class PtyTerminal {
  public:
    // Starts `argv` (argv[0] the program's path) under a new pseudo-terminal with `environment`
    // (NAME, value pairs) set on top of the test's own; throws std::runtime_error when it cannot.
    PtyTerminal(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment, host::Charset shows);
    ~PtyTerminal();  // kills the program if it still runs (SIGKILL, by its pid) and reaps it
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    void type(std::string_view keys);
    // Reads what arrives for up to timeoutMs; false once the program's side is closed.
    bool pump(int timeoutMs);
    bool waitFor(std::string_view text, int timeoutMs = 15000);
    // Waits until the terminal is closed (the program and everything it started have let go).
    bool waitForClose(int timeoutMs = 15000);
    // Waits for the program to end; its status as waitpid gives it, -1 on time-out.
    int wait(int timeoutMs);
    void mark() { terminal_.mark(); }
    bool closed() const { return closed_; }
    std::string plainSinceMark() const { return terminal_.plainSinceMark(); }

  private:
    TerminalSide terminal_;

  public:
    const std::string& wire;
    ScreenModel& screen;

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool closed_ = false;
};

}  // namespace karvel::test
