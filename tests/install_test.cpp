// make install's layout, laid out under a DESTDIR from this build tree (make install's last step),
// the installed binary run from there with no build tree to lean on, the systemd unit it installs
// (checked by systemd's own verifier, and run as it runs the server), make uninstall, and what
// make install installs first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/config.h"
#include "server/server.h"
#include "support/http_get.h"
#include "support/serve_process.h"
#include "support/shell.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A loopback port nobody listens on now.
std::uint16_t freePort() {
    // The address keeps port 0 from its zero initialisation, so bind lets the kernel pick an
    // unused port and getsockname reads the pick back. Closing the socket frees the port for the
    // server under test.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port comes back in host byte order because callers print it into command lines and
    // config text.
    return ntohs(address.sin_port);
}

// A server started from a command line of the test's choosing (the staged binary, the unit's
// arguments), read until it listens, stopped by SIGTERM (SIGKILL after ten seconds).
class Server {
  public:
    // Returns once the listening line has been read, the output has ended or 20 seconds have
    // passed. A server that never listened raises no error here, so a test has to look at output
    // itself.
    explicit Server(const std::vector<std::string>& argv) {
        int out[2];
        // O_CLOEXEC closes the original pipe ends at exec, while the copies dup2 puts on stdout
        // and stderr lack that flag and stay open in the new program.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            // These pointers borrow the strings in argv, and the closing null marks the end of the
            // list for execv. execv does no PATH search, so argv[0] has to be a path. If it fails,
            // the child exits with 127.
            std::vector<const char*> args;
            for (const auto& a : argv) args.push_back(a.c_str());
            args.push_back(nullptr);
            ::execv(args[0], const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        ::close(out[1]);
        // With the parent's write end closed just above, the child's exit brings end of file, and
        // read does not block on a pipe the parent itself holds open.
        fd_ = out[0];
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // The whole text gathered so far is searched each time, since the listening line may
        // arrive split over two reads.
        while (output.find("karvel: listening on") == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // The 200 ms limit brings a silent server's loop back to the deadline check. A
            // time-out or an interrupted poll just goes round again.
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // End of file means the program has gone, so waiting out the deadline would gain
            // nothing. What it printed before that is kept in output.
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // With WNOHANG, waitpid gives 0 while the child still runs. Any other result ends the
        // loop, normally the child's pid, which also means it has been reaped and leaves no
        // zombie.
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd_);
    }
    // A copy would signal and reap the same process and close the same descriptor a second time.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Filled only by the constructor. Whatever the server prints after the listening line was read
    // is not collected.
    std::string output;

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

class Install : public ::testing::Test {
  protected:
    // Every test gets a freshly staged tree. The process id in its name keeps test processes
    // running side by side apart, and removing the folder first clears leftovers of an earlier
    // run. A failed assertion here skips the test's body.
    void SetUp() override {
        stage = fs::temp_directory_path() / ("karvel-install-test-" + std::to_string(::getpid()));
        fs::remove_all(stage);
        // DESTDIR goes in front of each absolute install path, so /etc/logrotate.d/karvel lands in
        // the stage's etc/logrotate.d and the real system is left alone.
        const ShellResult r = shell("DESTDIR=" + quoted(stage.string()) + " cmake --install " +
                                    quoted(KARVEL_BUILD_DIR) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // remove_all takes a missing path as nothing to do, so tests that never made the moved tree or
    // the data folder need no special case.
    void TearDown() override {
        fs::remove_all(stage);
        fs::remove_all(moved());
        fs::remove_all(data());
    }
    fs::path under(const std::string& path, const fs::path& root) const {
        // relative_path drops the leading slash. Without that, joining an absolute path would
        // discard root and yield the live system's file instead of the staged one.
        return root / fs::path(path).relative_path();
    }
    fs::path under(const std::string& path) const { return under(path, stage); }
    // This and the data folder sit beside the stage, not in it, so they never show up in
    // stagedFiles.
    fs::path moved() const { return stage.string() + "-moved"; }
    fs::path data() const { return stage.string() + "-data"; }

    // Paths are given as the installed system would see them, starting with a slash. Directories
    // are left out, so an empty one left behind goes unnoticed here.
    std::set<std::string> stagedFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(stage))
            if (!entry.is_directory()) files.insert("/" + fs::relative(entry.path(), stage).string());
        return files;
    }

    // The unit's ExecStart, split into words.
    std::vector<std::string> execStart() const {
        const std::string unit = fileText(under(prefix + "/lib/systemd/system/karvel.service"));
        std::smatch m;
        std::vector<std::string> words;
        // The pattern wants a whole line starting with ExecStart=. Without one the list stays
        // empty, which the caller's size check catches.
        if (!std::regex_search(unit, m, std::regex("\nExecStart=([^\n]*)\n"))) return words;
        std::istringstream in(m[1].str());
        for (std::string word; in >> word;) words.push_back(word);
        return words;
    }

    fs::path stage;
    const std::string prefix = KARVEL_INSTALL_PREFIX;
    // Must stay below prefix: members are initialised in the order they are declared, and this one
    // reads prefix.
    const std::string web = prefix + "/share/karvel/web";
};

TEST_F(Install, LaysOutExactlyTheBinaryItsPageTheUnitItsUserAndTheLogRotation) {
    const std::set<std::string> expected{prefix + "/bin/karvel",
                                         web + "/index.html",
                                         web + "/xterm.js",
                                         web + "/xterm.css",
                                         web + "/addon-webgl.js",
                                         prefix + "/lib/systemd/system/karvel.service",
                                         prefix + "/lib/sysusers.d/karvel.conf",
                                         "/etc/logrotate.d/karvel"};
    // Comparing whole sets fails on an extra file as well as on a missing one, so a newly
    // installed file has to be added above.
    EXPECT_EQ(stagedFiles(), expected);
    const auto perms = fs::status(under(prefix + "/bin/karvel")).permissions();
    // The unit runs the binary as the user karvel, so execute permission for others matters.
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
    const ShellResult version = shell(quoted(under(prefix + "/bin/karvel").string()) + " --version");
    EXPECT_EQ(version.output, "karvel 1.1\n");
    EXPECT_EQ(fileText(under(web + "/index.html")), fileText(fs::path(KARVEL_SOURCE_DIR) / "web/index.html"));
}

TEST_F(Install, TheInstalledServerServesItsPageWithTheTreeMovedAndNoBuildPathInIt) {
    // Nothing of this build's tree is compiled in: the old way named its web folder.
    const std::string binary = fileText(under(prefix + "/bin/karvel"));
    EXPECT_EQ(binary.find(std::string(KARVEL_BUILD_DIR) + "/web"), std::string::npos);
    // The installed tree moved whole (as a staged one is when it is packed): the page is found
    // from where the binary is.
    fs::rename(stage, moved());
    fs::create_directories(data());
    writeConfig(data(), 2);
    const std::uint16_t telnet = freePort(), page = freePort();
    Server server({under(prefix + "/bin/karvel", moved()).string(), "serve", "--data", data().string(),
                   "--listen", "127.0.0.1:" + std::to_string(telnet), "--web",
                   "127.0.0.1:" + std::to_string(page)});
    ASSERT_NE(server.output.find("karvel: listening on"), std::string::npos) << server.output;
    const std::string answer = httpGet(page, "/");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer.substr(0, 300);
    // The start of the installed page has to appear in the answer, which ties the reply to the
    // file in the moved tree and not just to any 200.
    EXPECT_NE(answer.find(fileText(under(web + "/index.html", moved())).substr(0, 200)), std::string::npos);
    const std::string terminal = httpGet(page, "/xterm.js");
    EXPECT_EQ(terminal.substr(0, terminal.find("\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(Install, AServerToldToServeThePageRefusesToStartWithoutIt) {
    fs::remove_all(under(web));
    fs::create_directories(data());
    writeConfig(data(), 2);
    const std::string page = "127.0.0.1:" + std::to_string(freePort());
    // If the server starts after all, timeout ends it after 20 seconds and exits with 124, so the
    // check for status 1 fails instead of the test hanging.
    const ShellResult r =
        shell("timeout 20 " + quoted(under(prefix + "/bin/karvel").string()) + " serve --data " +
              quoted(data().string()) + " --listen 127.0.0.1:" + std::to_string(freePort()) + " --web " +
              page + " </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    // Pins the whole first line, including the order of the folders named: web in the data folder,
    // the installed share folder, then web beside the binary.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
              "karvel: the web page's files are missing: no index.html in " + (data() / "web").string() +
                  ", " + under(web).string() + ", " + under(prefix + "/bin/web").string() +
                  " (make install puts them in PREFIX/share/karvel/web)");
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
}

TEST_F(Install, TheUnitRunsTheInstalledServerAsItsOwnUserWithTheAddressesOfKarvelToml) {
    const std::string unit = fileText(under(prefix + "/lib/systemd/system/karvel.service"));
    // Each setting is looked for with a newline on both sides, so a commented-out or longer line
    // does not count. The explicit std::string is needed because the braced list must have a
    // single element type.
    for (const std::string& line :
         {"ExecStart=" + prefix + "/bin/karvel serve --data /var/lib/karvel", std::string("User=karvel"),
          std::string("StateDirectory=karvel"), std::string("StateDirectoryMode=0700"),
          std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE"),
          std::string("ExecReload=kill -HUP $MAINPID"), std::string("KillSignal=SIGTERM"),
          std::string("Restart=on-failure"), std::string("NoNewPrivileges=yes"),
          std::string("ProtectSystem=strict"), std::string("PrivateTmp=yes")})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << "missing: " << line;
    // The home folder given here is the same one the unit passes to --data.
    EXPECT_NE(fileText(under(prefix + "/lib/sysusers.d/karvel.conf"))
                  .find("\nu karvel - \"Karvel BBS game server\" /var/lib/karvel\n"),
              std::string::npos);
}

TEST_F(Install, TheUnitsServerListensWhereKarvelTomlSays) {
    // The unit's own command line, its data folder swapped for a scratch one whose karvel.toml
    // names the addresses.
    std::vector<std::string> argv = execStart();
    // The four words are the binary, serve, --data and the folder. The swaps below go by these
    // positions, so a changed ExecStart stops the test here.
    ASSERT_EQ(argv.size(), 4u);
    ASSERT_EQ(argv[0], prefix + "/bin/karvel");
    argv[0] = under(argv[0]).string();
    ASSERT_EQ(argv[2], "--data");
    argv[3] = data().string();
    fs::create_directories(data());
    const std::uint16_t telnet = freePort(), page = freePort();
    writeConfig(data(), 2,
                "listen = \"127.0.0.1:" + std::to_string(telnet) +
                    "\"\nweb_listen = \"127.0.0.1:" + std::to_string(page) + "\"\n");
    Server server(argv);
    // The space after the port keeps a longer number from matching: 4100 is not found in 41005.
    EXPECT_NE(server.output.find("karvel: listening on 127.0.0.1:" + std::to_string(telnet) + " "),
              std::string::npos)
        << server.output;
    EXPECT_NE(server.output.find("karvel: web page on http://127.0.0.1:" + std::to_string(page) + "/"),
              std::string::npos)
        << server.output;
}

TEST_F(Install, TheUnitsStopTimeOutLeavesRoomForTheLongestGrace) {
    const std::string unit = fileText(under(prefix + "/lib/systemd/system/karvel.service"));
    std::smatch m;
    // Only a bare number of seconds matches; a value with a unit, such as 2min, fails here.
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nTimeoutStopSec=([0-9]+)\n"))) << unit;
    // The hand's grace, the nodes' own end after it, and up to ten seconds for the store keeper.
    const int needed = host::maxStopGraceSeconds + host::ServerOptions{}.shutdownGraceMs / 1000 + 10;
    // Strictly greater: if 40 seconds were needed, 40 would fail and 41 pass. systemd by default
    // kills a service still running when this time is up.
    EXPECT_GT(std::stoi(m[1]), needed);
}

TEST_F(Install, SystemdVerifiesTheUnit) {
    // The verifier insists that ExecStart's program exists, so the copy it reads points at the staged one.
    const fs::path copy = stage / "karvel.service";
    // The bar serves as sed's delimiter because both paths are full of slashes.
    const ShellResult made =
        shell("sed 's|" + prefix + "/bin/karvel|" + under(prefix + "/bin/karvel").string() + "|' " +
              quoted(under(prefix + "/lib/systemd/system/karvel.service").string()) + " > " +
              quoted(copy.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const ShellResult verified = shell("systemd-analyze verify " + quoted(copy.string()));
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The verifier can print warnings and still exit with 0, so silence is demanded too.
    EXPECT_EQ(verified.output, "");
}

TEST_F(Install, LogRotationRenamesTheLogAndNeedsNoSignal) {
    const std::string rotate = fileText(under("/etc/logrotate.d/karvel"));
    EXPECT_NE(rotate.find("\n/var/lib/karvel/karvel.log {\n"), std::string::npos);
    // Without copytruncate logrotate renames the log instead of emptying it in place, and without
    // postrotate no command runs afterwards to tell the server.
    EXPECT_EQ(rotate.find("copytruncate"), std::string::npos);
    EXPECT_EQ(rotate.find("postrotate"), std::string::npos);
    // Debug mode parses the configuration and reports what it would do, without touching any log.
    const ShellResult checked =
        shell("logrotate --debug " + quoted(under("/etc/logrotate.d/karvel").string()));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(Install, UninstallLeavesNothingBehindAndNeedsNoBuildTree) {
    // Guards the check below, which an empty stage would pass without uninstall doing anything.
    ASSERT_FALSE(stagedFiles().empty());
    // BUILD points at a folder that does not exist, so an uninstall that reads its file list from
    // the build tree would fail.
    const ShellResult r =
        shell("make -s -C " + quoted(KARVEL_SOURCE_DIR) + " uninstall DESTDIR=" + quoted(stage.string()) +
              " PREFIX=" + quoted(prefix) + " BUILD=/nonexistent");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(stagedFiles(), std::set<std::string>{});
    // stagedFiles ignores directories, so the removal of karvel's own share folder is checked
    // separately.
    EXPECT_FALSE(fs::exists(under(prefix + "/share/karvel")));
}

// make install (and make play) build karvel with only what building and running it need; the
// tests' and the developer's tools come with make test.
TEST(InstallDependencies, InstallNeedsNoneOfTheTestTools) {
    for (const char* target : {"install PREFIX=/tmp/nowhere", "play", "build"}) {
        // With -n make prints the commands instead of running them, so nothing is installed. The
        // target goes in unquoted so that the shell splits off PREFIX as its own argument.
        const ShellResult dry = shell("make -n -C " + quoted(KARVEL_SOURCE_DIR) + " " + target);
        ASSERT_EQ(dry.status, 0) << target << ": " << dry.output;
        // The newline straight after the script's name shows that it is called with no arguments.
        EXPECT_NE(dry.output.find("scripts/install-deps\n"), std::string::npos)
            << target << ": " << dry.output;
        EXPECT_EQ(dry.output.find("--test"), std::string::npos) << target << ": " << dry.output;
    }
    const ShellResult test = shell("make -n -C " + quoted(KARVEL_SOURCE_DIR) + " test");
    EXPECT_NE(test.output.find("scripts/install-deps --test\n"), std::string::npos) << test.output;

    const ShellResult sets =
        shell(quoted(std::string(KARVEL_SOURCE_DIR) + "/scripts/install-deps") + " --print");
    ASSERT_EQ(sets.status, 0) << sets.output;
    std::smatch m;
    // The build line may be the first or a later one, hence the alternative at the start. That
    // makes the package list group 2.
    ASSERT_TRUE(std::regex_search(sets.output, m, std::regex("(^|\n)build: ([^\n]*)\n"))) << sets.output;
    std::set<std::string> build;
    std::istringstream words(m[2].str());
    // Whole words go into the set, so a name like clang is not mistaken for part of a longer
    // package name.
    for (std::string word; words >> word;) build.insert(word);
    for (const char* tool : {"cmake", "g++", "libsqlite3-dev", "libssh-dev", "libboost-dev"})
        EXPECT_EQ(build.count(tool), 1u) << tool << " is needed to build karvel";
    for (const char* tool : {"chromium", "clang", "libgtest-dev", "libgmock-dev", "libbenchmark-dev",
                             "hyperfine", "libvterm-dev", "tmux", "sshpass", "ansilove", "clang-format"})
        EXPECT_EQ(build.count(tool), 0u) << tool << " is a test or developer's tool";
    EXPECT_NE(sets.output.find("\ntest: "), std::string::npos);
    EXPECT_NE(sets.output.find("web/ without its devDependencies"), std::string::npos) << sets.output;
}

}  // namespace
}  // namespace karvel::test
