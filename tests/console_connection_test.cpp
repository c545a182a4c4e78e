// The console connection on a pseudo-terminal: raw mode for the object's life and given back on
// every way out, reads that never block, a hang-up, the size warning, and the locale and TERM.
#include "session/console_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

// Opens a fresh 24-row, 80-column pseudo-terminal for each test. The tests hand the slave end to
// ConsoleConnection and play the caller at the master end: they write keys there, read back what
// was sent, and look at the slave's modes to see whether raw mode is on or given back.
class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        winsize size{24, 80, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    }
    // A test that closes the master itself must set it to -1, or the same descriptor number would
    // be closed twice.
    void TearDown() override {
        if (master >= 0) close(master);
        close(slave);
    }
    termios modeNow() const {
        termios mode{};
        tcgetattr(slave, &mode);
        return mode;
    }
    bool cooked() const {
        const termios mode = modeNow();
        return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
    }
    // Collects output until the line has been quiet for 200 ms, so each call that ends in silence
    // costs at least that long, and no output gives an empty string.
    std::string readMaster() {
        std::string got;
        char buffer[512];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    int master = -1, slave = -1;
};

TEST_F(Pty, RawForTheLifeOfTheObject) {
    ASSERT_TRUE(cooked());
    {
        // The inner scope ends the object's life before the second look at the modes.
        ConsoleConnection console(slave, slave);
        const termios raw = modeNow();
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still reaches the handler
    }
    EXPECT_TRUE(cooked());
}

TEST_F(Pty, AnExceptionGivesTheTerminalBack) {
    try {
        ConsoleConnection console(slave, slave);
        // Unwinding destroys the console before the handler is entered, so the check after the try
        // block already sees the result.
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(cooked());
}

TEST_F(Pty, ReadsWhatArrivedAndNeverBlocks) {
    ConsoleConnection console(slave, slave);
    std::string in;
    // Nothing has arrived yet: that is still true, with the string left empty, since false is kept
    // for a hang-up.
    EXPECT_TRUE(console.receive(in, 0));
    EXPECT_EQ(in, "");
    // Five bytes without a line end: a terminal still in line mode would hold them back until
    // Enter.
    ASSERT_EQ(write(master, "ab\x1bOA", 5), 5);
    EXPECT_TRUE(console.receive(in, 1000));
    EXPECT_EQ(in, "ab\x1bOA");
    console.send("\x1b[2J\r\n\xE2\x99\xA5");
    EXPECT_TRUE(console.flush());
    // The exact comparison also shows that the five typed bytes were not echoed. With output
    // translation the \r\n would arrive as \r\r\n.
    EXPECT_EQ(readMaster(), "\x1b[2J\r\n\xE2\x99\xA5");  // bytes as sent: no output translation
}

TEST_F(Pty, AHangUpEndsTheConnection) {
    ConsoleConnection console(slave, slave);
    close(master);
    master = -1;
    std::string in;
    EXPECT_FALSE(console.receive(in, 1000));
    // The hang-up lasts: a second call, this time without waiting, must report it again.
    EXPECT_FALSE(console.receive(in, 0));
}

// A pseudo-terminal and a node activity file of three nodes, every byte of it 'x'.
class PtyNodeFile : public Pty {
  protected:
    void SetUp() override {
        Pty::SetUp();
        // 93 bytes in all. Node n's record starts at (n - 1) * 31, so node 2 has bytes 31..61.
        file = dir / "TAVREN.ON";
        std::ofstream(file, std::ios::binary) << std::string(3 * 31, 'x');
    }
    void TearDown() override {
        std::error_code ignored;
        Pty::TearDown();
    }
    // Forks a child that runs `body` with the terminal raw, then is sent `sig`; returns its wait status.
    template <typename Body>
    int inChild(int sig, Body body) {
        const pid_t child = fork();
        if (child == 0) {
            try {  // the child must never run on into the rest of the tests
                ConsoleConnection console(slave, slave);
                body();
                // The console is still alive here, so only the signal's handling can give the
                // terminal back. Guards declared static in `body` are still armed too.
                std::raise(sig);
            } catch (...) {
                _exit(2);
            }
            // Reached only when the signal did not end the process. The parent then sees a normal
            // exit, and its WIFSIGNALED check fails; a throw from the console or the guard shows
            // up the same way, as exit code 2.
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return status;
    }
    test::TempFolder temp{"console-test"};
    // Initialised from `temp`, so it must stay declared after it.
    std::filesystem::path dir = temp.path();
    std::filesystem::path file;
};

class PtySignal : public PtyNodeFile, public ::testing::WithParamInterface<int> {};

TEST_P(PtySignal, GivesTheTerminalBackEmptiesTheNodeRecordAndStillEndsTheProcess) {
    const int sig = GetParam();
    const int status = inChild(sig, [this] {
        // Static, so that the guard outlives this lambda and is still armed when inChild raises
        // the signal.
        static NodeRecordSignalGuard guard(file.string(), 2);  // a crash skips every destructor
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
    }
    // Parent and child share one terminal, so the modes the child left behind can be read here.
    EXPECT_TRUE(cooked());
    EXPECT_NE(readMaster().find("\x1b[0m"), std::string::npos);  // colours reset, too
    EXPECT_EQ(test::fileText(file), std::string(31, 'x') + std::string(31, '\0') + std::string(31, 'x'));
}

// The abbreviated signal name, such as INT or TERM, becomes the last part of each test's name.
INSTANTIATE_TEST_SUITE_P(Signals, PtySignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

TEST_F(PtyNodeFile, AGuardThatWasDisarmedLeavesTheRecordAlone) {
    // An automatic guard this time: it is destroyed when the lambda returns, before the signal is
    // raised, while the console is still there to be restored.
    const int status = inChild(SIGTERM, [this] { NodeRecordSignalGuard guard(file.string(), 1); });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(cooked());
    EXPECT_EQ(test::fileText(file), std::string(3 * 31, 'x'));
}

TEST_F(PtyNodeFile, AMissingFileIsNotMadeByTheSignal) {
    std::filesystem::remove(file);
    // The guard has to accept a path that does not exist; if it threw, the child would exit with 2
    // instead of dying by the signal.
    const int status = inChild(SIGTERM, [this] { static NodeRecordSignalGuard guard(file.string(), 1); });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PtyNodeFile, ARecordPastTheFirstOnesIsEmptiedWhereItBelongs) {
    // Node 5 of a five-node file whose fourth record is empty: only bytes 124..154 change.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(31, '\0') << std::string(31, 'y');
    const int status = inChild(SIGTERM, [this] { static NodeRecordSignalGuard guard(file.string(), 5); });
    EXPECT_TRUE(WIFSIGNALED(status));
    // The file stays 155 bytes long: 93 of 'x', the fourth record that was empty before, and the
    // fifth emptied now.
    EXPECT_EQ(test::fileText(file), std::string(3 * 31, 'x') + std::string(2 * 31, '\0'));
}

TEST_F(PtyNodeFile, ARecordPastTheEndOfTheFileIsLeftAbsent) {
    // Nothing was ever written for node 5 of a three-node file: there is nothing to empty.
    const int status = inChild(SIGTERM, [this] { static NodeRecordSignalGuard guard(file.string(), 5); });
    EXPECT_TRUE(WIFSIGNALED(status));
    // Node 5 would start at byte 124, past the end at 93. A write there would lengthen the file,
    // which the exact comparison would catch.
    EXPECT_EQ(test::fileText(file), std::string(3 * 31, 'x'));
}

TEST(NodeRecordGuard, OnlyOneIsArmedAtATime) {
    {
        NodeRecordSignalGuard first("/nonexistent/TAVREN.ON", 1);
        // The refusal depends on a guard being alive, not on the node: the second one asks for
        // another node and is still turned away.
        EXPECT_THROW(NodeRecordSignalGuard("/nonexistent/TAVREN.ON", 2), std::logic_error);
    }
    EXPECT_NO_THROW(NodeRecordSignalGuard("/nonexistent/TAVREN.ON", 2));  // the first one is gone
}

TEST_F(Pty, ASmallTerminalAsksBeforeGoingOn) {
    // Rows come first in winsize, whereas the message names columns first: 60 by 20.
    winsize small{20, 60, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &small), 0);
    ConsoleConnection console(slave, slave);
    // The answer is typed ahead, so the question finds it waiting and the test does not hang.
    ASSERT_EQ(write(master, "n", 1), 1);
    EXPECT_FALSE(confirmTerminalSize(console, Charset::Utf8));
    EXPECT_NE(readMaster().find("Your terminal is 60 \xC3\x97 20"), std::string::npos);
    ASSERT_EQ(write(master, "Y", 1), 1);
    EXPECT_TRUE(confirmTerminalSize(console, Charset::Cp437));
    // CP437 has no multiplication sign, so the message falls back to a plain x.
    EXPECT_NE(readMaster().find("Your terminal is 60 x 20"), std::string::npos);
}

TEST_F(Pty, A80By24TerminalIsNotAsked) {
    ConsoleConnection console(slave, slave);
    // No key was typed, so a question here would have nothing to answer it.
    EXPECT_TRUE(confirmTerminalSize(console, Charset::Utf8));
    EXPECT_EQ(readMaster(), "");
}

TEST(Console, RefusesSomethingThatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_THROW(ConsoleConnection(fds[0], fds[1]), std::runtime_error);
    close(fds[0]);
    close(fds[1]);
}

TEST(Console, AnsiComesFromTerm) {
    // A null pointer is what getenv returns when TERM is not set.
    EXPECT_FALSE(ansiFromTerm(nullptr));
    EXPECT_FALSE(ansiFromTerm(""));
    EXPECT_FALSE(ansiFromTerm("dumb"));
    EXPECT_TRUE(ansiFromTerm("xterm-256color"));
    EXPECT_TRUE(ansiFromTerm("screen"));
    EXPECT_TRUE(ansiFromTerm("ansi"));
}

TEST(Console, CharsetComesFromTheLocale) {
    // LC_ALL outranks LC_CTYPE and LANG, so the settings of the machine running the test do not
    // matter.
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(charsetFromLocale(), Charset::Utf8);
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(charsetFromLocale(), Charset::Cp437);
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace karvel::host
