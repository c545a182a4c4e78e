// `karvel door` started the way a BBS starts a door: under a pseudo-terminal of its own, with an
// inherited socket (plain or telnet), or over plain pipes. The test's caller is always a
// TelnetClient on a loopback port: for a socket it is the other end of the very socket the door
// inherits; for a terminal or pipes a bridge copies between it and the door's side, and the
// caller hanging up closes the door's terminal or input as a BBS does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace karvel::test {

// TerminalAll: under a terminal that is standard error too, as a BBS that runs its doors on a
// pseudo-terminal gives them (stderrText() is then empty). Connect: the BBS listens on a loopback
// port of its own and the door connects to it with --connect (ENiGMA½'s socket I/O); its standard
// input and output lead nowhere.
enum class DoorWay { Terminal, TerminalAll, Socket, Pipes, Connect };

class DoorProcess {
  public:
    // A fresh folder named after `tag` holding the data folder (data/) and the BBS's node folder
    // (node/), and a loopback port to connect the caller to.
    explicit DoorProcess(const std::string& tag, DoorWay way);
    ~DoorProcess();  // kills a door still running (SIGKILL), stops the bridge, removes the folder
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path dataDir() const { return dir_ / "data"; }
    std::filesystem::path nodeDir() const { return dir_ / "node"; }

    // Takes the caller's connection, writes the drop file `name` into the node folder with
    // `text` ("{fd}" in it becomes the socket's descriptor number in the door) and starts
    // `karvel door --data DATA ARGS... DROPFILE`.
    void start(const std::string& name, const std::string& text, const std::vector<std::string>& args);
    // Bytes already waiting on the door's terminal when it starts (DoorWay::Terminal): what the
    // caller typed into the BBS just before. Call before start().
    void typeAhead(std::string bytes) { typedAhead_ = std::move(bytes); }
    // The address the door is told to connect to (DoorWay::Connect).
    std::string connectAddress() const;
    // The BBS's own copy of the caller's socket (DoorWay::Socket), still open after the door ends.
    int bbsSocket() const { return bbsSocket_; }
    pid_t pid() const { return pid_; }
    void signal(int number);
    // Waits for the door to end; its status as waitpid gives it, -1 on time-out.
    int wait(int timeoutMs);

    std::string log() const;       // karvel.log as it stands
    std::string nodeFile() const;  // TAVREN.ON as it stands
    std::string stderrText() const;

  private:
    void bridge(int caller, int sideIn, int sideOut);

    std::filesystem::path dir_;
    DoorWay way_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    int bbsSocket_ = -1;
    int doorListener_ = -1;  // DoorWay::Connect: where the door connects
    std::uint16_t doorPort_ = 0;
    std::string typedAhead_;
    int stopPipe_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::thread bridge_;
};

}  // namespace karvel::test
