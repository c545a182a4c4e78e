// karvel play and karvel accounts as a system operator and a caller meet them: in a real
// terminal (tmux with its own socket, in a fresh folder), whole hands with the keyboard, the
// bytes on the wire, the character set asked of the terminal under the C locale, what survives
// the process, and the clear refusals of bad set-ups.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "data/account_store.h"
#include "data/data_folder.h"
#include "data/node_claim.h"
#include "data/online_mark.h"
#include "support/screen_model.h"
#include "support/shell.h"
#include "support/temp_folder.h"
#include "support/tmux_session.h"

namespace karvel {
namespace {

namespace fs = std::filesystem;

using test::fileText;
using test::quoted;
using test::shell;
using Result = test::ShellResult;

const std::string karvel = KARVEL_BINARY;

class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The unprivileged copy of karvel in one test must be able to reach the data folder.
        fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        data = dir / "data";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(data, fs::perms::owner_all, ignored);
    }
    Result accounts(const std::string& args) {
        return shell(quoted(karvel) + " accounts --data " + quoted(data.string()) + " " + args);
    }
    // Today's figures of one caller, as `karvel accounts show` prints them.
    std::pair<int, int> usedFigures(const std::string& name) {
        const Result r = accounts("show " + name);
        std::smatch m;
        std::regex time("Time used: +(-?[0-9]+) minutes"), kb("Kb used: +(-?[0-9]+) Kb");
        int minutes = -9999, kilobytes = -9999;
        if (std::regex_search(r.output, m, time)) minutes = std::stoi(m[1]);
        if (std::regex_search(r.output, m, kb)) kilobytes = std::stoi(m[1]);
        return {minutes, kilobytes};
    }
    test::TempFolder temp{"play-test"};
    std::filesystem::path dir = temp.path();
    std::filesystem::path data;
};

using test::Tmux;

// The outcome of each hand from the log, as the change it made to the caller's counter.
int paidBack(const std::string& logLine) {
    std::smatch m;
    if (std::regex_search(logLine, m, std::regex("User wins ([0-9]+) "))) return std::stoi(m[1]);
    return 0;
}

std::vector<std::string> handLines(const fs::path& log) {
    std::vector<std::string> hands;
    std::istringstream in(fileText(log));
    for (std::string line; std::getline(in, line);)
        if (line.find("Karvel 1.1 : User") != std::string::npos) hands.push_back(line);
    return hands;
}

TEST_F(Folder, WholeHandsWithTheKeyboardThenQuitLeavesACleanTerminal) {
    const std::string play =
        quoted(karvel) + " play --data " + quoted(data.string()) + " --user Tess -- 30 200 1";
    Tmux tmux(dir, "sh -c " + quoted(play + "; stty -a > stty.txt; echo VISIT-OVER; sleep 600"));
    ASSERT_SHOWN(tmux, "Do you want to see the instructions [y,N]?");
    EXPECT_NE(tmux.screen().find("\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84"), std::string::npos);  // ▄▄▄ as UTF-8
    EXPECT_NE(tmux.screen().find("Orvanth Presents ..."), std::string::npos);

    // A Time hand: letters and a minus sign are not taken at the wager prompt.
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Quick Tutor");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "would you like to gamble?");
    tmux.type("x-");
    tmux.type("4");
    ASSERT_SHOWN(tmux, "gamble? 4\n");
    tmux.keys("BSpace");
    tmux.type("5");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Please select the cards you wish to hold.");
    tmux.keys("Enter");   // hold the first card
    tmux.type("\x1bOD");  // SS3 Left: from the first card round to DEAL
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Would you like to play again [Y,n]?");
    EXPECT_NE(tmux.screen().find("You've got"), std::string::npos);
    const std::string faces = tmux.screen();
    EXPECT_TRUE(
        faces.find("\xE2\x99\xA5") != std::string::npos || faces.find("\xE2\x99\xA6") != std::string::npos ||
        faces.find("\xE2\x99\xA3") != std::string::npos || faces.find("\xE2\x99\xA0") != std::string::npos)
        << faces;

    // A Kb hand: the menu moved with the terminal's own cursor key (ESC [ D), the hold cursor
    // still on DEAL.
    tmux.type("y");
    ASSERT_SHOWN(tmux, "Replay Last Bet (5 Min)");  // the menu offers the last stake again
    tmux.keys("Left");
    ASSERT_SHOWN(tmux, "Play for more Kb");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "For how many Kb would you like to gamble?");
    tmux.type("50");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Please select the cards you wish to hold.");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Would you like to play again [Y,n]?");
    tmux.type("n");
    ASSERT_SHOWN(tmux, "VISIT-OVER");

    const std::string stty = fileText(dir / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;

    // What the hands did is in the store, as `karvel accounts show` prints it.
    const auto hands = handLines(data / "karvel.log");
    ASSERT_EQ(hands.size(), 2u);
    const int minutesUsed = 5 - paidBack(hands[0]);
    const int kbUsed = 50 - paidBack(hands[1]);
    const auto [minutes, kb] = usedFigures("Tess");
    EXPECT_GE(minutes, minutesUsed);  // a minute of online time may have passed, too
    EXPECT_LE(minutes, minutesUsed + 1);
    EXPECT_EQ(kb, kbUsed);

    // ... and on the status panel of the next visit, which a lone Escape at the menu ends.
    Tmux again(dir, "sh -c " + quoted(play + "; echo SECOND-OVER; sleep 600"));
    ASSERT_SHOWN(again, "Do you want to see the instructions [y,N]?");
    again.keys("Enter");
    ASSERT_SHOWN(again, "Quick Tutor");
    EXPECT_NE(again.screen().find("(" + std::to_string(1000 - kbUsed) + " Kb)"), std::string::npos)
        << again.screen();
    again.keys("Escape");
    ASSERT_SHOWN(again, "SECOND-OVER");
}

TEST_F(Folder, Cp437SendsTheGlyphBytesAsTheyAre) {
    const std::string play = quoted(karvel) + " play --cp437 --data " + quoted(data.string()) + " --user Cyd";
    Tmux tmux(dir, "sh -c " + quoted("while [ ! -e go ]; do sleep 0.05; done; " + play +
                                     "; stty -a > stty.txt; echo OVER; sleep 600"));
    tmux.pipeTo(dir / "wire.bin");
    std::ofstream(dir / "go") << "";
    ASSERT_SHOWN(tmux, "Do you want to see the instructions [y,N]?");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Quick Tutor");
    tmux.keys("Left");                             // from Time round to Quit
    ASSERT_SHOWN(tmux, "Return to Karvel BBS !");  // the configured system name
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "OVER");
    const std::string stty = fileText(dir / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    const std::string wire = fileText(dir / "wire.bin");
    EXPECT_NE(wire.find("\xDC\xDC\xDC"), std::string::npos);      // ▄▄▄ of the title bands
    EXPECT_NE(wire.find("\xDA\xC4\xC4\xC4"), std::string::npos);  // ┌─── of the table frame
    EXPECT_EQ(wire.find("\xE2\x94\x80"), std::string::npos);      // no UTF-8 box drawing at all
}

TEST_F(Folder, SigkillRightAfterTheStakeLeavesItCharged) {
    const std::string play =
        "exec " + quoted(karvel) + " play --data " + quoted(data.string()) + " --user Kim";
    Tmux tmux(dir, play);
    ASSERT_SHOWN(tmux, "Do you want to see the instructions [y,N]?");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Quick Tutor");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "would you like to gamble?");
    tmux.type("7");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "(53 Min)");  // the status panel shows the stake taken
    const int pid = tmux.panePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto [minutes, kb] = usedFigures("Kim");
    EXPECT_GE(minutes, 7);
    EXPECT_LE(minutes, 8);
    EXPECT_EQ(kb, 0);
}

// A signal that ends the visit at the main menu: the terminal is given back, and this node's
// record in the node activity file is emptied while the other nodes' records stay as they were.
class EndingSignal : public Folder, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndEmptiesTheNodeRecord) {
    const int sig = GetParam();
    host::openDataFolder(data, true);
    // Four nodes' records: node 2 has a caller in another program, node 3 a full 30-byte text.
    std::string before(4 * 31, '\0');
    before.replace(31, 12, "Using Door 7");
    before.replace(62, 30, std::string(30, 'z'));
    std::ofstream(data / "TAVREN.ON", std::ios::binary) << before;

    const std::string play = quoted(karvel) + " play --data " + quoted(data.string()) + " --user Max";
    Tmux tmux(
        dir,
        "sh -c " + quoted(play + "; echo $? > status.txt; stty -a > stty.txt; echo TERMINATED; sleep 600"));
    ASSERT_SHOWN(tmux, "Do you want to see the instructions [y,N]?");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Quick Tutor");
    const std::string playing = fileText(data / "TAVREN.ON");
    ASSERT_EQ(playing.size(), before.size());
    ASSERT_EQ(playing.substr(0, 17), std::string("Using Karvel 1.1\0", 17));  // the game is on node 1
    const Result child = shell("pgrep -P " + std::to_string(tmux.panePid()) + " -x karvel");
    const int pid = std::atoi(child.output.c_str());
    ASSERT_GT(pid, 0) << child.output;

    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_SHOWN(tmux, "TERMINATED");
    EXPECT_EQ(fileText(dir / "status.txt"), std::to_string(128 + sig) + "\n");  // ended by the signal
    const std::string after = fileText(data / "TAVREN.ON");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 31), std::string(31, '\0'));
    EXPECT_EQ(after.substr(31), before.substr(31));
    const std::string stty = fileText(dir / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

// A terminal the test is: karvel play under a pseudo-terminal whose other side feeds a screen
// model as a UTF-8 or a CP437 terminal shows bytes, and answers cursor-position requests from it
// (or, silent, answers none).
enum class Answers { Utf8, Cp437, Nothing };

struct PtyRun {
    std::string wire;   // every byte karvel sent
    std::string after;  // what it printed after the visit's last screen
    int status = -1;
};

PtyRun playOnPty(const fs::path& data, Answers answers) {
    PtyRun run;
    winsize size{24, 80, 0, 0};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        // The C locale, as on a fresh container, and a TERM that says nothing of the set.
        ::setenv("LC_ALL", "C", 1);
        ::setenv("LANG", "C", 1);
        ::setenv("TERM", "xterm", 1);
        const std::string dataArg = data.string();
        ::execl(karvel.c_str(), karvel.c_str(), "play", "--data", dataArg.c_str(), "--user", "Pat", "--",
                "30", "200", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    test::ScreenModel screen;
    const auto show = [&](std::string_view bytes) {
        if (answers == Answers::Utf8)
            screen.feed(bytes);
        else
            screen.feedCp437(bytes);
    };
    // The caller's keys, each sent once the screen shows what it answers.
    const std::vector<std::pair<std::string, std::string>> script{
        {"instructions [y,N]?", "\r"}, {"Quick Tutor", "\x1b[D"}, {"Return to", "\r"}};
    std::size_t step = 0, shownAt = 0;
    std::string pending;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the program ended and closed the terminal
            run.wire.append(buffer, static_cast<std::size_t>(n));
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto at = pending.find("\x1b[6n"); at != std::string::npos; at = pending.find("\x1b[6n")) {
                show(pending.substr(0, at));
                pending.erase(0, at + 4);
                if (answers == Answers::Nothing) continue;
                const std::string report = "\x1b[" + std::to_string(screen.cursorRow()) + ";" +
                                           std::to_string(screen.cursorCol()) + "R";
                EXPECT_EQ(::write(master, report.data(), report.size()), static_cast<ssize_t>(report.size()));
            }
            // Bytes that may begin a request wait for the rest of it.
            std::size_t keep = 0;
            for (std::size_t k = std::min<std::size_t>(3, pending.size()); k > 0 && keep == 0; --k)
                if (std::string_view("\x1b[6n").starts_with(
                        std::string_view(pending).substr(pending.size() - k)))
                    keep = k;
            show(std::string_view(pending).substr(0, pending.size() - keep));
            pending.erase(0, pending.size() - keep);
        }
        std::string shown;
        for (int row = 1; row <= 24; ++row) shown += screen.rowText(row);
        if (step < script.size() && shown.find(script[step].first) != std::string::npos) {
            shownAt = run.wire.size();
            EXPECT_EQ(::write(master, script[step].second.data(), script[step].second.size()),
                      static_cast<ssize_t>(script[step].second.size()));
            if (++step == script.size()) shownAt = run.wire.size();
        }
    }
    if (step == script.size()) run.after = run.wire.substr(shownAt);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.status = status;
    ::close(master);
    return run;
}

// Under the C locale karvel play asks the terminal, as the telnet login does: a UTF-8 terminal
// gets UTF-8, a CP437 one CP437, one that does not answer CP437; and it says which it chose.
TEST_F(Folder, UnderTheCLocalePlayAsksTheTerminalWhichCharacterSetItShows) {
    struct Case {
        Answers answers;
        bool utf8;
        const char* said;
    };
    const Case cases[] = {
        {Answers::Utf8, true, "karvel: UTF-8, as the terminal showed it (the locale is not UTF-8)"},
        {Answers::Cp437, false, "karvel: CP437, as the terminal showed it (the locale is not UTF-8)"},
        {Answers::Nothing, false, "karvel: CP437, as the terminal did not answer (the locale is not UTF-8)"},
    };
    for (const Case& c : cases) {
        const PtyRun run = playOnPty(data, c.answers);
        const std::string which = c.utf8 ? "UTF-8 terminal" : "CP437 or silent terminal";
        ASSERT_FALSE(run.after.empty()) << which << ": the visit did not end\n" << run.wire;
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << which << ": " << run.status;
        // ▄▄▄ of the title bands, in the set chosen.
        EXPECT_EQ(run.wire.find("\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84") != std::string::npos, c.utf8)
            << which;
        EXPECT_EQ(run.wire.find("\xDC\xDC\xDC") != std::string::npos, !c.utf8) << which;
        // Said before the visit and again after it, when the title screen has wiped the first.
        EXPECT_NE(run.wire.find(c.said), run.wire.rfind(c.said)) << which << "\n" << run.wire;
        EXPECT_NE(run.after.find(c.said), std::string::npos) << which << "\n" << run.after;
    }
}

TEST_F(Folder, FirstUseMakesTheFolderAndSaysSo) {
    Tmux tmux(dir, "sh -c " + quoted(quoted(karvel) + " play --data " + quoted(data.string()) +
                                     " --user Ann -- 1 2 3 4; echo FIRST-OVER; sleep 600"));
    ASSERT_SHOWN(tmux, "Press [ENTER] to continue.");  // four values: the game's usage screen
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "FIRST-OVER");
    const std::string told = tmux.screen();
    EXPECT_NE(told.find("made the data folder"), std::string::npos) << told;
    EXPECT_NE(told.find("made the account \"Ann\" at level 10"), std::string::npos) << told;
    EXPECT_TRUE(fs::exists(data / "karvel.toml"));
    EXPECT_TRUE(fs::exists(data / "karvel.db"));
    EXPECT_TRUE(fs::exists(data / "karvel.log"));
    EXPECT_NE(fileText(data / "karvel.toml").find("# "), std::string::npos);  // commented
}

// One message, one line, a non-zero exit.
void expectRefusal(const Result& r, const std::string& message) {
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "karvel: " + message + "\n");
}

TEST_F(Folder, ABrokenConfigurationIsRefusedWithFileAndLine) {
    fs::create_directories(data);
    std::ofstream(data / "karvel.toml") << "[system]\nname = \"Mine\"\nnodes = 0\n";
    expectRefusal(shell(quoted(karvel) + " play --data " + quoted(data.string()) + " </dev/null"),
                  (data / "karvel.toml").string() + ":3: nodes must be a whole number from 1 to 32767");
    EXPECT_FALSE(fs::exists(data / "karvel.db"));  // nothing starts on a bad configuration
}

TEST_F(Folder, AFolderThatIsNoFolderIsRefused) {
    std::ofstream(data) << "not a folder";
    expectRefusal(shell(quoted(karvel) + " play --data " + quoted(data.string()) + " </dev/null"),
                  data.string() + ": is not a folder");
}

TEST_F(Folder, AnUnreadableFolderIsRefused) {
    // The superuser reads every folder, so as root a copy of the binary (the build folder may not be
    // open to others) runs as the unprivileged "nobody".
    std::string program = quoted(karvel);
    if (::geteuid() == 0) {
        fs::copy_file(karvel, dir / "karvel");
        program = "setpriv --reuid=65534 --regid=65534 --clear-groups " + quoted((dir / "karvel").string());
    }
    fs::create_directories(data);
    fs::permissions(data, fs::perms::none);
    expectRefusal(shell(program + " play --data " + quoted(data.string()) + " </dev/null"),
                  data.string() + ": the data folder cannot be used: Permission denied");
}

TEST_F(Folder, ALockedDatabaseIsRefusedAndNothingIsWritten) {
    {
        auto folder = host::openDataFolder(data, true);
        folder.store->create("Lee", 10, 0, host::today());
        folder.store->saveCounters("Lee", UserAccount{10, 12, 34, 0}, host::today());
    }
    host::Database holder(data / "karvel.db");
    holder.exec("BEGIN EXCLUSIVE");
    const std::string locked =
        (data / "karvel.db").string() +
        ": the database is locked by another program (while running \"BEGIN IMMEDIATE\")";
    expectRefusal(shell(quoted(karvel) + " play --data " + quoted(data.string()) + " --user Lee </dev/null"),
                  locked);
    expectRefusal(accounts("reset Lee"), locked);
    holder.exec("ROLLBACK");
    EXPECT_EQ(usedFigures("Lee"), std::make_pair(12, 34));
}

TEST_F(Folder, PlayIsRefusedWhileTheCallerIsOnlineOrEveryNodeIsTaken) {
    host::openDataFolder(data, true);
    const std::string play = quoted(karvel) + " play --data " + quoted(data.string()) + " --user ";
    {
        // The online mark karvel serve's login holds for a caller on one of its nodes.
        auto online = host::OnlineMarker::claim(data / host::onlineFolderName, "quinn");
        ASSERT_TRUE(online);
        const Result r = shell(play + "Quinn </dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "karvel: Quinn is on another node already.\n");
    }
    {
        std::vector<host::NodeClaim> held;
        for (std::uint16_t n = 1; n <= 4; ++n) held.push_back(*host::NodeClaim::claim(data, n));
        const Result r = shell(play + "Quinn </dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "karvel: All 4 nodes are in use.\n");
    }
    // Nothing was written for the refused visits: no account, no node record.
    EXPECT_FALSE(host::AccountStore(data / "karvel.db").find("Quinn"));
    EXPECT_FALSE(fs::exists(data / "TAVREN.ON"));
}

TEST_F(Folder, PlayTakesTheLowestNodeNoLiveVisitHolds) {
    host::openDataFolder(data, true);
    auto first = host::NodeClaim::claim(data, 1);  // a serve node's visit, say
    ASSERT_TRUE(first);
    const std::string play = quoted(karvel) + " play --data " + quoted(data.string()) + " --user Rae";
    Tmux tmux(dir, "sh -c " + quoted(play + "; echo PLAY-OVER; sleep 600"));
    ASSERT_SHOWN(tmux, "Do you want to see the instructions [y,N]?");
    tmux.keys("Enter");
    ASSERT_SHOWN(tmux, "Quick Tutor");
    const std::string playing = fileText(data / "TAVREN.ON");
    ASSERT_GE(playing.size(), 62u);
    EXPECT_EQ(playing.substr(0, 31), std::string(31, '\0'));  // node 1 is not ours
    EXPECT_EQ(playing.substr(31, 17), std::string("Using Karvel 1.1\0", 17));
    // While the visit runs node 2 is held, and the caller's online mark too.
    EXPECT_FALSE(host::NodeClaim::claim(data, 2));
    EXPECT_FALSE(host::OnlineMarker::claim(data / host::onlineFolderName, "Rae"));
    tmux.keys("Escape");
    ASSERT_SHOWN(tmux, "PLAY-OVER");
    EXPECT_TRUE(host::NodeClaim::claim(data, 2));
}

TEST_F(Folder, PlayWarnsOfADataFolderOpenToOthers) {
    host::openDataFolder(data, true);
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const Result r =
        shell(quoted(karvel) + " play --data " + quoted(data.string()) + " --user Una </dev/null");
    EXPECT_EQ(r.output,
              "karvel: warning: " + data.string() +
                  ": the data folder is open to other users (mode 0755); \"chmod 700\" it, as it holds "
                  "the callers' password hashes\n"
                  "karvel: karvel play needs a terminal for its standard input and output\n");
}

TEST_F(Folder, PlayNeedsATerminal) {
    expectRefusal(shell(quoted(karvel) + " play --data " + quoted(data.string()) + " </dev/null"),
                  "karvel play needs a terminal for its standard input and output");
}

TEST_F(Folder, AccountsListShowSetAndReset) {
    {
        auto folder = host::openDataFolder(data, true);
        folder.store->create("Alice", 10, 0, host::today());
        folder.store->create("Bob", 20, 0, "2001-01-01");
        folder.store->saveCounters("Alice", UserAccount{10, 25, 300, 0}, host::today());
        folder.store->saveCounters("Bob", UserAccount{20, 99, 99, 0}, "2001-01-01");
        folder.store->create("Alice", 100, 0, host::today(), "DOORS");  // a door caller of the same name
        folder.store->saveCounters("Alice", UserAccount{100, 3, 4, 0}, host::today(), "DOORS");
    }
    const Result list = accounts("list");
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(std::regex_search(list.output, std::regex("Caller +From +Level +Min used +Kb used\n")))
        << list.output;
    EXPECT_TRUE(std::regex_search(list.output, std::regex("Alice +- +10 +25 +300\n"))) << list.output;
    EXPECT_TRUE(
        std::regex_search(list.output, std::regex("Bob +- +20 +0 +0\n")));  // an old day counts as new
    EXPECT_TRUE(std::regex_search(list.output, std::regex("Alice +DOORS +100 +3 +4\n"))) << list.output;
    EXPECT_NE(list.output.find("3 callers"), std::string::npos);

    // A door caller is named with the BBS's tag; our own caller of that name is untouched.
    const Result door = accounts("show Alice --from DOORS");
    EXPECT_NE(door.output.find("From:          DOORS (a door caller)"), std::string::npos) << door.output;
    EXPECT_NE(door.output.find("Time used:     3 minutes today"), std::string::npos) << door.output;
    EXPECT_EQ(accounts("reset Alice --from DOORS").status, 0);
    EXPECT_EQ(usedFigures("Alice"), std::make_pair(25, 300));
    expectRefusal(accounts("show Bob --from DOORS"), "there is no caller named \"Bob\" from DOORS");
    expectRefusal(shell(quoted(karvel) + " accounts --data " + quoted(data.string()) +
                        " password Alice --from DOORS </dev/null"),
                  "Alice is a door caller from DOORS: their BBS checks who they are, and they cannot log in "
                  "over karvel serve");

    const Result show = accounts("show alice");
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.output.find("Level:         10 (60 minutes and 1000 Kb a day)"), std::string::npos);
    EXPECT_NE(show.output.find("Time used:     25 minutes today, 35 left"), std::string::npos);

    EXPECT_EQ(accounts("set Alice --level 20").status, 0);
    EXPECT_NE(accounts("show Alice").output.find("Level:         20 (120 minutes"), std::string::npos);
    EXPECT_EQ(accounts("reset Alice").status, 0);
    EXPECT_EQ(usedFigures("Alice"), std::make_pair(0, 0));

    expectRefusal(accounts("show Nobody"), "there is no caller named \"Nobody\"");
    expectRefusal(accounts("reset Nobody"), "there is no caller named \"Nobody\"");
    expectRefusal(accounts("set Nobody --level 10"), "there is no caller named \"Nobody\"");
    expectRefusal(accounts("set Alice --level 7"),
                  "level 7 is below the lowest level of the level table of " +
                      (data / "karvel.toml").string() + " (levels: 10, 20, 100)");
    EXPECT_NE(accounts("set Alice --level ten").status, 0);
    EXPECT_NE(accounts("set Alice --level -1").status, 0);
    EXPECT_NE(accounts("frobnicate").status, 0);
    EXPECT_NE(accounts("show Alice").output.find("Level:         20"), std::string::npos);  // untouched
}

TEST_F(Folder, AccountsWithoutAFolderSaySo) {
    expectRefusal(accounts("list"), data.string() + ": no data folder here (karvel play makes one)");
    EXPECT_FALSE(fs::exists(data));
}

}  // namespace
}  // namespace karvel
