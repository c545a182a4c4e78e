// Every way in at once against one karvel serve: a telnet caller, an SSH caller (Debian's OpenSSH
// client in tmux) and a linked BBS's rlogin caller share the node numbers of one node count, each
// on a number of its own, and a fourth caller finds every node busy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "data/account_store.h"
#include "data/credentials.h"
#include "server/server.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/tmux_session.h"

namespace karvel::test {
namespace {

// The node a caller's visit runs on, from its start line in the log; 0 while it has none.
int nodeOf(const ServeProcess& server, const std::string& caller) {
    std::smatch m;
    const std::string log = server.log();
    const std::regex start("node ([0-9]+)  " + caller + "  Karvel 1\\.1 - ");
    return std::regex_search(log, m, start) ? std::stoi(m[1]) : 0;
}

template <typename Check>
bool waitUntil(Check done) {
    for (int round = 0; round < 400; ++round) {
        if (done()) return true;
        ::usleep(50'000);
    }
    return false;
}

TEST(WaysIn, TelnetSshAndRloginCallersShareTheNodeNumbers) {
    if (shell("which tmux ssh sshpass | wc -l").output.find('3') == std::string::npos)
        GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ways-in", 3, "exempt_loopback = true",
                        {"--ssh", "127.0.0.1:0", "--rlogin", "127.0.0.1:0"});
    std::ofstream(server.dir() / "karvel.toml", std::ios::app)
        << "\n[[trusted_bbs]]\naddress = \"127.0.0.1\"\ntag = \"ALPHA\"\n";
    server.restart();
    ASSERT_NE(server.sshPort(), 0);
    ASSERT_NE(server.rloginPort(), 0);
    {
        host::AccountStore store(server.dir() / "karvel.db");
        store.create("Sue Shell", 10, 0, host::today());
        store.setPasswordHash("Sue Shell", host::hashPassword("sue-pass-1", host::PasswordCost::minimal()));
    }

    // SSH: to the main menu, and stays there.
    Tmux ssh(std::filesystem::temp_directory_path(),
             "sshpass -p sue-pass-1 ssh -F /dev/null -tt -o StrictHostKeyChecking=no -o "
             "UserKnownHostsFile=/dev/null "
             "-o LogLevel=ERROR -o PubkeyAuthentication=no -p " +
                 std::to_string(server.sshPort()) + " 'Sue Shell'@127.0.0.1; echo ssh-exit=$?; sleep 30");
    ASSERT_SHOWN(ssh, "Press Enter to go on, or C for");  // the character-set question
    ssh.keys("Enter");
    ASSERT_SHOWN(ssh, "instructions");
    ssh.keys("n");
    ASSERT_SHOWN(ssh, "Quit");

    // rlogin: the raw handshake, then to the main menu.
    TelnetClient rlogin(server.rloginPort(),
                        {.terminalType = "", .shows = host::Charset::Cp437, .telnet = false});
    rlogin.sendRaw(std::string("\0\0[ALPHA]Rob Remote\0ansi-bbs/38400\0", 35));
    ASSERT_TRUE(rlogin.waitFor("instructions")) << rlogin.plainSinceMark();
    rlogin.mark();
    rlogin.type("n");
    ASSERT_TRUE(rlogin.waitFor("Quit"));

    // telnet: registers, to the main menu.
    TelnetClient telnet(server.port(), {.terminalType = "xterm"});
    CallerScript script(telnet);
    ASSERT_TRUE(script.registerAs("Tim Telnet", "tim-pass-1")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;

    ASSERT_TRUE(waitUntil([&] {
        return nodeOf(server, "Sue Shell") != 0 && nodeOf(server, "\\[ALPHA\\]Rob Remote") != 0 &&
               nodeOf(server, "Tim Telnet") != 0;
    })) << server.log();
    const std::set<int> nodes{nodeOf(server, "Sue Shell"), nodeOf(server, "\\[ALPHA\\]Rob Remote"),
                              nodeOf(server, "Tim Telnet")};
    EXPECT_EQ(nodes, (std::set<int>{1, 2, 3})) << server.log();

    // A fourth caller, by any way in, finds the three nodes taken.
    TelnetClient fourth(server.rloginPort(), {.terminalType = "", .telnet = false});
    EXPECT_TRUE(fourth.waitForClose());
    EXPECT_NE(fourth.data.find(host::allNodesBusyText), std::string::npos) << fourth.data;

    // Each leaves; the node file ends empty.
    ssh.keys("Escape");
    ASSERT_SHOWN(ssh, "ssh-exit=0");
    rlogin.type("\x1b");
    EXPECT_TRUE(rlogin.waitForClose());
    telnet.type("\x1b");
    EXPECT_TRUE(telnet.waitForClose());
    EXPECT_TRUE(waitUntil([&] { return server.nodes().empty(); }));
    EXPECT_EQ(server.nodeFile().find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(server.log().find("node process"), std::string::npos) << server.log();
}

}  // namespace
}  // namespace karvel::test
