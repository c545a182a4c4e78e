// Setting up, configuring, starting and stopping ENiGMA½ for the door's integration test.
#include "support/enigma_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/shell.h"

namespace karvel::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port free now: the system's pick for a socket bound and closed at once.
std::uint16_t freePort() {
    // The port in `addr` stays 0, which asks the kernel to pick one; getsockname then reads the
    // pick back.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Tells whether something listens on the port by connecting to it and hanging up at once. On
// loopback a port nobody listens on refuses immediately, so launch() can poll with this.
bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string tail(const std::string& text, std::size_t size) {
    return text.size() <= size ? text : "…" + text.substr(text.size() - size);
}

// Waits up to `ms` for the child to end; true once it has (reaped).
bool reaped(pid_t pid, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

EnigmaProcess::EnigmaProcess(const std::string& tag) : folder_("enigma-" + tag) {
    // The set-up is made once per snapshot; a missing prerequisite is a failure that names it.
    const auto setUp = shell(quoted(std::string(KARVEL_SOURCE_DIR) + "/scripts/install-enigma") + " 2>&1");
    // The script's last line of output is taken as the install folder: "step\n/x/y\n" loses its
    // final newline here and then gives "/x/y". Without the trimming the last line would be empty.
    std::string path = setUp.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    path = path.substr(path.rfind('\n') == std::string::npos ? 0 : path.rfind('\n') + 1);
    if (setUp.status != 0 || !fs::exists(fs::path(path) / "main.js"))
        throw std::runtime_error("scripts/install-enigma could not set ENiGMA½ up:\n" + setUp.output);
    install_ = path;
    // At most three launches, each on a newly picked port. Any runtime_error from launch() is
    // retried, so a lasting failure unrelated to the port happens three times before the test sees
    // it.
    for (int attempt = 0;; ++attempt) {
        port_ = freePort();
        try {
            launch();
            return;
        } catch (const std::runtime_error&) {
            // Another program may have taken the port between our look and ENiGMA's bind.
            if (attempt == 2) throw;
        }
    }
}

void EnigmaProcess::launch() {
    // Run again for each attempt, because the configuration depends on the port.
    const auto configured = shell(
        "node " + quoted(std::string(KARVEL_SOURCE_DIR) + "/tests/enigma/configure.js") + " " +
        quoted(install_.string()) + " " + quoted(folder_.path().string()) + " " + std::to_string(port_) +
        " " + quoted(KARVEL_BINARY) + " " + quoted(std::string(KARVEL_SOURCE_DIR) + "/docs/doors.md"));
    if (configured.status != 0)
        throw std::runtime_error("tests/enigma/configure.js failed: " + configured.output);
    // Both strings are built before the fork, so the child has little to do but system calls
    // before exec.
    const std::string config = (folder_ / "config").string() + "/";
    const std::string out = (folder_ / "enigma.out").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork for ENiGMA½");
    if (pid_ == 0) {
        // Gone with the test, even when the test itself is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Truncated at each attempt, so enigma.out holds the latest launch only. Close-on-exec
        // drops this descriptor in node, while the copies dup2 makes stay open.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::chdir(install_.c_str()) != 0) ::_exit(126);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::execlp("node", "node", "main.js", "--config", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The waitpid above has already reaped the child; -1 keeps later code from signalling
            // a process number the system may have given to another.
            pid_ = -1;
            throw std::runtime_error("ENiGMA½ ended before it listened:\n" + output());
        }
        // A constructor that throws never gets to its destructor, so the child must be killed and
        // reaped here.
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("ENiGMA½ did not listen within 60 s:\n" + output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

EnigmaProcess::~EnigmaProcess() {
    // With a pid of -1, kill would signal every process the test is allowed to signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Ten seconds to shut down, then SIGKILL. The child is reaped before folder_ is destroyed,
    // which happens after this body, so it no longer writes into a folder being removed.
    if (!reaped(pid_, 10000)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Walks /proc for processes whose parent is pid_ and whose executable is the karvel binary.
// Grandchildren are not found, and a /proc that cannot be opened gives an empty list.
std::vector<pid_t> EnigmaProcess::doors() const {
    std::vector<pid_t> found;
    std::error_code error;
    // The exe links in /proc hold resolved paths, so the binary's own path is resolved before
    // comparing.
    const fs::path karvel = fs::weakly_canonical(KARVEL_BINARY, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // From "71 (a) b) S 40 1" this reads state S and parent 40, starting after the last
        // parenthesis.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        // A zombie has ended and merely waits for its parent to reap it.
        if (parent != pid_ || state == 'Z') continue;
        if (fs::read_symlink(entry.path() / "exe", error) == karvel) found.push_back(std::stoi(name));
    }
    return found;
}

std::vector<DoorExit> EnigmaProcess::doorExits() const {
    const std::string log = fileText(folder_ / "logs" / "enigma-bbs.log");
    // Matches the log's raw text, so the three fields must stand side by side in this order:
    // "exitCode":0,"signal":15,"msg":"Door exited" gives {0, 15}.
    const std::regex exited(R"re("exitCode":(-?[0-9]+),"signal":(-?[0-9]+),"msg":"Door exited")re");
    std::vector<DoorExit> exits;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), exited); it != std::sregex_iterator(); ++it)
        exits.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    return exits;
}

std::string EnigmaProcess::output() const {
    return "--- standard output and error:\n" + tail(fileText(folder_ / "enigma.out"), 3000) +
           "\n--- logs/enigma-bbs.log:\n" + tail(fileText(folder_ / "logs" / "enigma-bbs.log"), 6000);
}

}  // namespace karvel::test
