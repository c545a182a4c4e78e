// A real ENiGMA½ BBS as a child process of a test, with Karvel on its doors menu as docs/doors.md
// says to start it. The set-up is scripts/install-enigma's (made once, then reused), the
// configuration the test's own from tests/enigma/configure.js (telnet on a free loopback port,
// everything else off, every path in the test's folder); the start is bounded, the stop by
// process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace karvel::test {

// How ENiGMA½ saw a door end (its log's "Door exited" line).
struct DoorExit {
    int code = -1;
    int signal = 0;
};

class EnigmaProcess {
  public:
    // Sets ENiGMA½ up (scripts/install-enigma), writes its configuration and starts it; throws
    // std::runtime_error naming what is missing or what it printed when it cannot.
    explicit EnigmaProcess(const std::string& tag);
    ~EnigmaProcess();  // SIGTERM, then SIGKILL after a bounded wait; the folder goes too
    EnigmaProcess(const EnigmaProcess&) = delete;
    EnigmaProcess& operator=(const EnigmaProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The data folder of every Karvel door of this BBS: karvel-data in the folder they start in.
    std::filesystem::path karvelData() const { return folder_ / "karvel-data"; }
    // Karvel door processes this BBS runs now (its children running the karvel binary).
    std::vector<pid_t> doors() const;
    // Every door ENiGMA½ saw end so far, in order.
    std::vector<DoorExit> doorExits() const;
    // The end of what ENiGMA½ printed and logged: for failure messages.
    std::string output() const;

  private:
    void launch();

    TempFolder folder_;
    std::filesystem::path install_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace karvel::test
