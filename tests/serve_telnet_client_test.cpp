// Debian's telnet client, driven in tmux, against karvel serve: a caller registers, plays a hand
// with the cursor keys and quits, and sees the table in UTF-8 glyphs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "support/serve_process.h"
#include "support/shell.h"
#include "support/tmux_session.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    return shell(command).output;
}

TEST(DebianTelnet, RegistersPlaysAHandWithCursorKeysAndQuits) {
    // `which` prints one path for each program it finds, so the count is 2 only when both are
    // installed; with one missing it is 1 and the test is skipped.
    if (run("which tmux telnet | wc -l").find('2') == std::string::npos)
        GTEST_SKIP() << "tmux or telnet missing";
    ServeProcess server("telnet-client");
    // The sleep keeps the tmux pane alive after telnet exits, so its closing message can still be
    // read from the screen at the end.
    Tmux t(std::filesystem::temp_directory_path(),
           "telnet 127.0.0.1 " + std::to_string(server.port()) + "; sleep 30");
    t.run("set-option status off");
    ASSERT_TRUE(t.waitFor("Your name:")) << t.screen();
    // The inner quotes keep the name and its space together as one argument, apart from the key
    // name Enter.
    t.keys("'Tess Telnet' Enter");
    ASSERT_TRUE(t.waitFor("(Y/N)?")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.waitFor("more):")) << t.screen();
    t.keys("telnet-pass Enter");
    ASSERT_TRUE(t.waitFor("again:")) << t.screen();
    t.keys("telnet-pass Enter");
    ASSERT_TRUE(t.waitFor("Boxes and shades: ┌──┐ ░▒▓█")) << t.screen();
    // This means something only after the wait above: both password entries have been answered by
    // then, so an echo would have had its chance to show.
    EXPECT_EQ(t.screen().find("telnet-pass"), std::string::npos) << "the password was echoed";
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("instructions")) << t.screen();
    t.keys("n");
    ASSERT_TRUE(t.waitFor("Quit")) << t.screen();
    t.keys("Right");  // Kb
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("gamble?")) << t.screen();
    t.keys("30 Enter");
    ASSERT_TRUE(t.waitFor("wish to hold.")) << t.screen();
    t.keys("Left");  // from the first card round to DEAL
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("play again")) << t.screen();
    // The screen is copied before the question is answered, while the table is still on it.
    const std::string table = t.screen();
    EXPECT_NE(table.find("▌DEAL▐"), std::string::npos) << table;
    EXPECT_NE(table.find("┌────────┐  ┌────────┐"), std::string::npos) << table;
    t.keys("n");
    EXPECT_TRUE(t.waitFor("Connection closed by foreign host.")) << t.screen();
    // The hand may go either way: a loss must be the whole 30 bet, while a win may be any amount.
    EXPECT_TRUE(std::regex_search(server.log(),
                                  std::regex("Tess Telnet  Karvel 1.1 : User (loses 30|wins [0-9]+) Kb")))
        << server.log();
}

}  // namespace
}  // namespace karvel::test
