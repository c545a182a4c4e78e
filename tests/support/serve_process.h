// `karvel serve` as a child process of a test: a fresh data folder, a free loopback port (port 0),
// the port read from its first line, and a bounded stop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karvel::test {

// Limits of the system the server is started under (none when left at 0).
struct ServeLimits {
    long openFilesSoft = 0;  // RLIMIT_NOFILE's soft limit
    long openFilesHard = 0;  // and its hard limit (the soft one when 0)
    long processes = 0;      // RLIMIT_NPROC, counted for `user`
    // Runs the server as this user and group (its folder given to it): root's processes are not
    // held to RLIMIT_NPROC, a plain user's are.
    uid_t user = 0;
};

class ServeProcess {
  public:
    // Makes a fresh data folder named after `tag` with karvel.toml for `nodeCount` nodes (see
    // writeConfig for `overrides`); starts the server and waits until it listens. `moreArguments`
    // go after the data folder and telnet address ({"--ssh", "127.0.0.1:0"}).
    explicit ServeProcess(const std::string& tag, int nodeCount = 4, const std::string& overrides = "",
                          std::vector<std::string> moreArguments = {}, ServeLimits limits = {});
    // Starts another server on the data folder of an earlier one, as it stands; the folder is left
    // for its first server to remove.
    struct ExistingFolder {
        std::filesystem::path dir;
    };
    explicit ServeProcess(const ExistingFolder& folder);
    ~ServeProcess();  // stops the server (SIGKILL if it does not stop) and removes a folder it made
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t sshPort() const { return sshPort_; }        // 0 unless SSH was turned on
    std::uint16_t rloginPort() const { return rloginPort_; }  // 0 unless rlogin was turned on
    // Stops the server (SIGTERM) and starts it again on the same folder and arguments.
    void restart();
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_; }
    // Sends a signal to the server.
    void signal(int number);
    // Waits for the server to end; its exit status as waitpid gives it, -1 on time-out.
    int wait(int timeoutMs);
    // The server's children now: its nodes and its store keeper.
    std::vector<pid_t> children() const;
    // The node processes the server runs now (its children but the store keeper).
    std::vector<pid_t> nodes() const;
    // Its store keepers now (one while it runs).
    std::vector<pid_t> storeKeepers() const;
    // The process of node `node` (the one holding its number), or -1.
    pid_t nodeProcess(int node) const;

    std::string log() const;  // karvel.log as it stands
    std::vector<std::string> logLines() const;
    std::string nodeFile() const;  // TAVREN.ON as it stands ("" when missing)
    std::string output;            // what the server printed before it listened
    // Once the server has ended: `output` with everything it and its children printed after it,
    // read until the last of them has closed its standard output (at most `timeoutMs`).
    std::string outputToEnd(int timeoutMs = 10000);

  private:
    void launch();

    std::vector<std::string> arguments_;
    ServeLimits limits_;
    std::uint16_t sshPort_ = 0, rloginPort_ = 0;
    std::filesystem::path dir_;
    bool ownsFolder_ = true;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
    int output_ = -1;
};

// Whether `pid` is a server's store keeper (by the process name it gives itself).
bool isStoreKeeper(pid_t pid);

// Writes karvel.toml: the default text with `nodes` set, and each "key = value" line of
// `overrides` in place of the default line for that key (or in [serve] when there is none).
void writeConfig(const std::filesystem::path& dir, int nodeCount, const std::string& overrides = "");

}  // namespace karvel::test
