// The door's child process, its line as the BBS would set it up, and the bridge that carries a
// terminal's or pipes' bytes to the test's caller.
#include "support/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/child_wait.h"
#include "support/serve_process.h"
#include "support/shell.h"

namespace karvel::test {

namespace fs = std::filesystem;

namespace {

// Replaces the child's standard error with a file, so the test can read what it said.
void stderrTo(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

[[noreturn]] void execDoor(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(KARVEL_BINARY, args.data());
    ::_exit(127);
}

void writeAllTo(int fd, const char* data, std::size_t size, bool socket) {
    while (size > 0) {
        const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A loopback listener on a free port; throws when there is none.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

DoorProcess::DoorProcess(const std::string& tag, DoorWay way) : way_(way) {
    ::signal(SIGPIPE, SIG_IGN);  // a write into the pipe of a door that ended must not end the test
    dir_ = fs::temp_directory_path() / ("karvel-door-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dataDir());
    fs::create_directories(nodeDir());
    writeConfig(dataDir(), 4);
    listener_ = listenOnLoopback(port_);
    if (way_ == DoorWay::Connect) doorListener_ = listenOnLoopback(doorPort_);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
}

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (bridge_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] auto n = ::write(stopPipe_[1], &stop, 1);
        bridge_.join();
    }
    for (int fd : {listener_, doorListener_, bbsSocket_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void DoorProcess::start(const std::string& name, const std::string& text,
                        const std::vector<std::string>& args) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) throw std::runtime_error("the caller did not connect");
    // Only a socket the door is to inherit stays open across exec.
    const int caller = ::accept4(listener_, nullptr, nullptr, way_ == DoorWay::Socket ? 0 : SOCK_CLOEXEC);
    if (caller < 0) throw std::runtime_error("cannot take the caller's connection");

    std::string drop = text;
    for (auto at = drop.find("{fd}"); at != std::string::npos; at = drop.find("{fd}"))
        drop.replace(at, 4, std::to_string(caller));
    const fs::path dropPath = nodeDir() / name;
    std::ofstream(dropPath, std::ios::binary) << drop;

    std::vector<std::string> argv{KARVEL_BINARY, "door", "--data", dataDir().string()};
    if (way_ == DoorWay::Connect) argv.insert(argv.end(), {"--connect", connectAddress()});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dropPath.string());
    const fs::path errors = dir_ / "stderr.txt";

    if (way_ == DoorWay::Socket) {
        bbsSocket_ = caller;
        pid_ = ::fork();
        if (pid_ == 0) {
            // As Synchronet's socket mode: standard input and output lead nowhere.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            stderrTo(errors);
            execDoor(argv);
        }
        return;
    }
    if (way_ == DoorWay::Connect) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            stderrTo(errors);
            execDoor(argv);
        }
        bridge_ = std::thread([this, caller] {
            pollfd waits[2] = {{doorListener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            const int door = ::poll(waits, 2, 10'000) == 1 && waits[0].revents != 0
                                 ? ::accept4(doorListener_, nullptr, nullptr, SOCK_CLOEXEC)
                                 : -1;
            if (door < 0) {
                ::close(caller);  // the door never came: the caller sees the line end
                return;
            }
            bridge(caller, door, door);
        });
        return;
    }
    if (way_ == DoorWay::Pipes) {
        int toDoor[2], fromDoor[2];
        if (::pipe2(toDoor, O_CLOEXEC) != 0 || ::pipe2(fromDoor, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make pipes");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toDoor[0], STDIN_FILENO);
            ::dup2(fromDoor[1], STDOUT_FILENO);
            stderrTo(errors);
            execDoor(argv);
        }
        ::close(toDoor[0]);
        ::close(fromDoor[1]);
        bridge_ = std::thread([this, caller, in = fromDoor[0], out = toDoor[1]] { bridge(caller, in, out); });
        return;
    }
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    // Typed before the door exists: on the terminal's input queue before the door can read it.
    writeAllTo(master, typedAhead_.data(), typedAhead_.size(), false);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(master);
        if (::login_tty(slave) != 0) ::_exit(126);
        // As Synchronet's standard I/O mode: TERM=pc3 for an ANSI caller, no COLUMNS or LINES.
        ::setenv("TERM", "pc3", 1);
        ::unsetenv("COLUMNS");
        ::unsetenv("LINES");
        if (way_ != DoorWay::TerminalAll) stderrTo(errors);
        execDoor(argv);
    }
    ::close(slave);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    bridge_ = std::thread([this, master, caller] { bridge(caller, master, master); });
}

void DoorProcess::bridge(int caller, int sideIn, int sideOut) {
    bool doorOpen = true, callerOpen = true;
    const bool oneSide = sideIn == sideOut;
    // Every descriptor handed over is closed here, each once.
    const auto closeAll = [&] {
        ::close(caller);
        if (sideIn >= 0) ::close(sideIn);
        if (!oneSide && sideOut >= 0) ::close(sideOut);
    };
    char buffer[8192];
    while (doorOpen || callerOpen) {
        pollfd p[3] = {{stopPipe_[0], POLLIN, 0},
                       {callerOpen ? caller : -1, POLLIN, 0},
                       {doorOpen ? sideIn : -1, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) continue;
        if (p[0].revents != 0) break;
        if (p[1].revents != 0) {
            const ssize_t n = ::recv(caller, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // The caller hung up: the BBS closes the door's terminal or input.
                callerOpen = false;
                if (oneSide) break;  // the terminal goes for both directions
                ::close(sideOut);
                sideOut = -1;
            } else {
                writeAllTo(sideOut, buffer, static_cast<std::size_t>(n), false);
            }
        }
        if (p[2].revents != 0) {
            const ssize_t n = ::read(sideIn, buffer, sizeof buffer);
            if (n <= 0)
                doorOpen = false;  // the door ended (EOF, or EIO from the terminal)
            else
                writeAllTo(caller, buffer, static_cast<std::size_t>(n), true);
        }
        if (!doorOpen && oneSide) callerOpen = false;
    }
    closeAll();
}

std::string DoorProcess::connectAddress() const {
    return "127.0.0.1:" + std::to_string(doorPort_);
}

void DoorProcess::signal(int number) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

int DoorProcess::wait(int timeoutMs) {
    return waitForChild(pid_, timeoutMs, reaped_);
}

std::string DoorProcess::log() const {
    return fileText(dataDir() / "karvel.log");
}

std::string DoorProcess::nodeFile() const {
    return fileText(dataDir() / "TAVREN.ON");
}

std::string DoorProcess::stderrText() const {
    return fileText(dir_ / "stderr.txt");
}

}  // namespace karvel::test
