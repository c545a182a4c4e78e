// Starting and stopping karvel serve for tests.
#include "support/serve_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "data/config.h"
#include "server/store_keeper.h"
#include "support/child_wait.h"

namespace karvel::test {

namespace fs = std::filesystem;

namespace {

// Runs the karvel binary as a forked child on a data folder and observes it from outside, through
// an output pipe, signals, waitpid and /proc. Both constructors and restart() end in launch(),
// which returns once the output names a listening port and throws if it doesn't. pid_, output_ and
// reaped_ describe the current child, so the old one has to be stopped and its pipe closed before
// launch() replaces them. The process queries build on children(), which reads /proc afresh at
// each call, so two calls in a row may differ.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

void writeConfig(const fs::path& dir, int nodeCount, const std::string& overrides) {
    std::string text = host::defaultConfigText();
    // The node count goes first, so a "nodes = ..." line in `overrides` is applied later and wins.
    std::string all = "nodes = " + std::to_string(nodeCount) + "\n" + overrides;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const std::string key = line.substr(0, line.find(' '));
        // Anchored at a line start so that a key does not match the tail of a longer one; $1 puts
        // the newline back. With "nodes = 4", "\nnodes = 8" becomes "\nnodes = 4".
        const std::regex old("(^|\n)" + key + " = [^\n]*");
        if (std::regex_search(text, old))
            text = std::regex_replace(text, old, "$1" + line);
        else  // a setting the default text leaves out (its default depends on the machine)
            text.replace(text.find("[serve]\n") + 8, 0, line + "\n");
    }
    std::ofstream(dir / "karvel.toml", std::ios::binary) << text;
}

ServeProcess::ServeProcess(const std::string& tag, int nodeCount, const std::string& overrides,
                           std::vector<std::string> moreArguments, ServeLimits limits)
    : arguments_(std::move(moreArguments)), limits_(limits) {
    // The pid keeps test programs running at once apart; within one program, servers alive
    // together need different tags, since the next line wipes the folder.
    dir_ = fs::temp_directory_path() / ("karvel-serve-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeConfig(dir_, nodeCount, overrides);
    // Comes after writeConfig so that karvel.toml changes owner too, and before launch(), whose
    // child gives up its rights.
    if (limits_.user != 0) {
        ::chown(dir_.c_str(), limits_.user, limits_.user);
        // The iterator does not yield the folder itself, hence the separate chown above.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            ::chown(entry.path().c_str(), limits_.user, limits_.user);
    }
    launch();
}

void ServeProcess::restart() {
    ::kill(pid_, SIGTERM);
    // SIGKILL cannot be caught or ignored, so after a time-out the waitpid without a limit still
    // ends.
    if (wait(10000) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
    // launch() searches all of `output`; the old server's listening line would match at once and
    // give its old port.
    output.clear();
    reaped_ = false;
    launch();
}

// arguments_ and limits_ stay empty, so this server gets neither extra arguments nor limits.
ServeProcess::ServeProcess(const ExistingFolder& folder) : dir_(folder.dir), ownsFolder_(false) {
    launch();
}

void ServeProcess::launch() {
    int out[2];
    // Both ends close at exec, but the child's dup2 copies on 1 and 2 do not carry the flag and
    // stay open for the server.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child leaves by _exit, so the test program's exit handlers and buffered output are not
    // run twice: 126 when a limit or user cannot be set, 127 when exec fails.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        // The limits are set before the user changes, since raising a hard limit takes privilege.
        // openFilesHard counts only when openFilesSoft is set: 64 and 0 give 64 for both.
        if (limits_.openFilesSoft > 0) {
            const auto hard = static_cast<rlim_t>(limits_.openFilesHard > 0 ? limits_.openFilesHard
                                                                            : limits_.openFilesSoft);
            const rlimit files{static_cast<rlim_t>(limits_.openFilesSoft), hard};
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
        }
        if (limits_.processes > 0) {
            const rlimit processes{static_cast<rlim_t>(limits_.processes),
                                   static_cast<rlim_t>(limits_.processes)};
            if (::setrlimit(RLIMIT_NPROC, &processes) != 0) ::_exit(126);
            // The leak checker needs a process of its own at exit, which the limit may refuse.
            const char* asan = std::getenv("ASAN_OPTIONS");
            // Appended last, so it overrides a detect_leaks already in the variable.
            const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        // The user goes last: after setuid the process may no longer change its groups.
        if (limits_.user != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(limits_.user) != 0 || ::setuid(limits_.user) != 0))
            ::_exit(126);
        // argv keeps a pointer into this string, so it must live until execv.
        const std::string data = dir_.string();
        std::vector<const char*> argv{KARVEL_BINARY, "serve",    "--data",
                                      data.c_str(),  "--listen", "127.0.0.1:0"};
        for (const auto& a : arguments_) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        ::execv(KARVEL_BINARY, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    // With the parent's write end closed, a server that dies early brings end of file and ends the
    // loop without using up the 20 seconds.
    while (!std::regex_search(output, m, listening)) {
        pollfd p{out[0], POLLIN, 0};
        // The short poll lets the deadline be checked while the server is silent.
        if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 200) < 0) break;
        // A closed pipe may report POLLHUP alone; read then returns 0 and the loop ends.
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    output_ = out[0];  // kept open, as a terminal would be, until the server is gone
    // The loop also ends on time-out, end of file or error, so the search is repeated to tell
    // these from success.
    if (!std::regex_search(output, m, listening)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Keeps the destructor from signalling this pid again when restart() was the caller.
        reaped_ = true;
        ::close(out[0]);
        throw std::runtime_error("karvel serve did not start: " + output);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    const std::regex ssh("SSH callers on 127\\.0\\.0\\.1:([0-9]+)"),
        rlogin("rlogin .* on 127\\.0\\.0\\.1:([0-9]+)");
    // Only what has arrived by now is searched, so these lines must come before the telnet line or
    // together with it.
    if (std::regex_search(output, m, ssh)) sshPort_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    if (std::regex_search(output, m, rlogin)) rloginPort_ = static_cast<std::uint16_t>(std::stoi(m[1]));
}

ServeProcess::~ServeProcess() {
    // A reaped pid may already belong to another process, so it gets no signal.
    if (!reaped_) {
        ::kill(pid_, SIGTERM);
        if (wait(10000) == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Node processes that outlived a killed server.
    for (pid_t node : nodes()) ::kill(node, SIGKILL);
    ::close(output_);
    if (!ownsFolder_) return;
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which would end the program from a
    // destructor.
    fs::remove_all(dir_, ignored);
}

std::string ServeProcess::outputToEnd(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{output_, POLLIN, 0};
        // Time-outs and interrupted polls are both retried until the deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return output;
}

void ServeProcess::signal(int number) {
    ::kill(pid_, number);
}

int ServeProcess::wait(int timeoutMs) {
    return waitForChild(pid_, timeoutMs, reaped_);
}

std::vector<pid_t> ServeProcess::children() const {
    std::vector<pid_t> found;
    // The main thread's id equals the pid, so this lists the children that thread forked.
    const std::string children = readFile(fmt::format("/proc/{}/task/{}/children", pid_, pid_));
    std::istringstream in(children);
    for (pid_t p; in >> p;) found.push_back(p);
    return found;
}

bool isStoreKeeper(pid_t pid) {
    std::string name = readFile(fmt::format("/proc/{}/comm", pid));
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // The kernel keeps at most 15 characters of a process name, so a longer title would not match.
    return name == host::storeKeeperTitle;
}

std::vector<pid_t> ServeProcess::nodes() const {
    std::vector<pid_t> found;
    for (pid_t p : children())
        if (!isStoreKeeper(p)) found.push_back(p);
    return found;
}

std::vector<pid_t> ServeProcess::storeKeepers() const {
    std::vector<pid_t> found;
    for (pid_t p : children())
        if (isStoreKeeper(p)) found.push_back(p);
    return found;
}

// /proc shows descriptors as links to resolved paths, so the lock path is made canonical first; a
// temporary folder behind a symlink would not match otherwise.
pid_t ServeProcess::nodeProcess(int node) const {
    // The node's process is the one that holds its number's lock file open.
    const fs::path lock = fs::weakly_canonical(dir_ / "nodes" / fmt::format("{}.lock", node));
    for (pid_t pid : nodes()) {
        std::error_code ec;
        // A process that ended since nodes() listed it sets `ec` and gives an empty loop.
        for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == lock) return pid;
        }
    }
    return -1;
}

std::string ServeProcess::log() const {
    return readFile(dir_ / "karvel.log");
}

std::vector<std::string> ServeProcess::logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    // A final newline adds no empty line: "a\nb\n" gives two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ServeProcess::nodeFile() const {
    return readFile(dir_ / "TAVREN.ON");
}

}  // namespace karvel::test
